# Helpers that give every target of the project the same language level, warnings and include root.

# norvak_warnings(target): our own code builds warning-free.
function(norvak_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    # GCC 12 reports -Wrestrict inside libstdc++'s own string concatenation at -O3 (GCC bug
    # 105329), a false positive in the standard headers rather than in our code.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
endfunction()

# norvak_library(name SOURCES ... [DEPENDS ...]): a static library of one folder.
function(norvak_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    norvak_warnings(${name})
endfunction()

# norvak_test(name SOURCES ... [DEPENDS ...]): a GoogleTest program registered with ctest.
# Each test binary runs from the build tree and finds the built executables through
# NORVAK_BIN_DIR.
function(norvak_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} norvak_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    norvak_warnings(${name})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name}
        PROPERTIES ENVIRONMENT "NORVAK_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
        DISCOVERY_TIMEOUT 60)
endfunction()
