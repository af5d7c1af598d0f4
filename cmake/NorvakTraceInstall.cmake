# The provider API as a package for the sibling programs: the headers a provider needs, the
# static libraries behind them and a pkg-config file (norvak-trace). Consumers compile with
# C++20: `c++ -std=c++20 app.cc $(pkg-config --cflags --libs norvak-trace)`.
include(GNUInstallDirs)

set(NORVAK_TRACE_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/norvak)
install(FILES platform/trace/provider.h platform/trace/event_types.h
              platform/trace/inline_bytes.h
        DESTINATION ${NORVAK_TRACE_INCLUDE_DIR}/platform/trace)
install(FILES platform/types/guid.h platform/types/time.h platform/types/error.h
        DESTINATION ${NORVAK_TRACE_INCLUDE_DIR}/platform/types)
install(TARGETS norvak_platform_trace norvak_platform_sync norvak_platform_root
                norvak_platform_fs norvak_platform_types
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The pkg-config file finds the prefix from its own place, so `cmake --install --prefix` anywhere
# gives a working package.
file(RELATIVE_PATH NORVAK_TRACE_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(platform/trace/norvak-trace.pc.in ${CMAKE_BINARY_DIR}/norvak-trace.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/norvak-trace.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
