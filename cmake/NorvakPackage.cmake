# The Debian package of the service (cpack -G DEB in the build directory): both programs, the
# provider package, the environment file as a conffile and the maintainer scripts that register
# the service on install and remove it on removal. Configure with -DCMAKE_INSTALL_PREFIX=/usr for
# a package laid out as Debian expects; the scripts name the programs by their installed paths.
include(GNUInstallDirs)

set(NORVAK_PACKAGE_SCRIPTS_DIR ${CMAKE_BINARY_DIR}/packaging/debian)
foreach(script postinst prerm postrm)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/${script}.in
                   ${NORVAK_PACKAGE_SCRIPTS_DIR}/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
endforeach()
file(WRITE ${NORVAK_PACKAGE_SCRIPTS_DIR}/conffiles
     "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/norvak-analytics-service\n")

set(CPACK_PACKAGE_NAME norvak-analytics-service)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Background service collecting usage and network-activity events and uploading them")
set(CPACK_PACKAGE_CONTACT "Norvak Analytics Service maintainers <root@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${NORVAK_PACKAGE_SCRIPTS_DIR}/postinst ${NORVAK_PACKAGE_SCRIPTS_DIR}/prerm
    ${NORVAK_PACKAGE_SCRIPTS_DIR}/postrm ${NORVAK_PACKAGE_SCRIPTS_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
