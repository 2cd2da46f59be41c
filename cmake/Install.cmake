# What `cmake --install` lays out, and the Debian packages CPack makes of it (./run package).
# Destinations are below the install prefix, which stands for the root of a system: "/" unless
# given (cmake --install build --prefix /tmp/root lays the same tree out below /tmp/root).
#   client  /opt/ksclient/: updater, srvlink.so, libdeskbridge.so and ks-shell.jar,
#           Vkt2Clnt.ini -> /etc/ksclient/Vkt2Clnt.ini (kept over upgrades), the desktop entry
#           and the manual page of updater
#   server  /usr/bin/: the reference server appserver, the stand-in client ClientHost and the
#           publisher's signing tool ksclient-sign, with their manual pages
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Root of the system the installation is laid out in" FORCE)
endif()
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(KS_CLIENT_DIR opt/ksclient)
set(KS_CONFIG_DIR etc/ksclient)
set(KS_PACKAGE_MAINTAINER "Client tooling team <client-tooling@ksclient.example.org>"
    CACHE STRING "Maintainer of the Debian packages")
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(staged ${PROJECT_BINARY_DIR}/packaging)
set(library_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# ---- client
install(TARGETS updater RUNTIME DESTINATION ${KS_CLIENT_DIR} COMPONENT client)
install(TARGETS srvlink LIBRARY DESTINATION ${KS_CLIENT_DIR} PERMISSIONS ${library_mode} COMPONENT client)
install(TARGETS deskbridge_library LIBRARY DESTINATION ${KS_CLIENT_DIR} PERMISSIONS ${library_mode} COMPONENT client)
install_jar(ks_shell DESTINATION ${KS_CLIENT_DIR} COMPONENT client)
install(FILES ${packaging}/Vkt2Clnt.ini DESTINATION ${KS_CONFIG_DIR} COMPONENT client)
# The program reads the settings beside itself; the administrator edits them where Debian keeps
# configuration. An absolute link, as between two top folders of a system.
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KS_CLIENT_DIR}\")
  file(CREATE_LINK /${KS_CONFIG_DIR}/Vkt2Clnt.ini \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KS_CLIENT_DIR}/Vkt2Clnt.ini\" SYMBOLIC)"
  COMPONENT client)
install(FILES ${packaging}/ksclient-updater.desktop DESTINATION usr/share/applications COMPONENT client)

# Manual pages and Debian changelogs, compressed as Debian ships them (gzip -9n: no name or time).
set(gz_files)
function(ks_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${source} ${output}
    DEPENDS ${source} VERBATIM)
  set(gz_files ${gz_files} ${output} PARENT_SCOPE)
endfunction()
set(KS_PACKAGE_VERSION ${KS_FILE_VERSION})
configure_file(${packaging}/debian/changelog.in ${staged}/changelog @ONLY)
ks_gzip(${packaging}/man/updater.1 ${staged}/updater.1.gz)
ks_gzip(${packaging}/man/updater.ru.1 ${staged}/updater.ru.1.gz)
ks_gzip(${packaging}/man/appserver.1 ${staged}/appserver.1.gz)
ks_gzip(${packaging}/man/ClientHost.1 ${staged}/ClientHost.1.gz)
ks_gzip(${packaging}/man/ksclient-sign.1 ${staged}/ksclient-sign.1.gz)
ks_gzip(${staged}/changelog ${staged}/changelog.gz)
add_custom_target(ks_install_files ALL DEPENDS ${gz_files})

install(FILES ${staged}/updater.1.gz DESTINATION usr/share/man/man1 COMPONENT client)
install(FILES ${staged}/updater.ru.1.gz DESTINATION usr/share/man/ru/man1 RENAME updater.1.gz COMPONENT client)

# ---- server: the reference server and the stand-in client, for trying the client out
install(TARGETS appserver ClientHost ksclient-sign RUNTIME DESTINATION usr/bin COMPONENT server)
install(FILES ${staged}/appserver.1.gz ${staged}/ClientHost.1.gz ${staged}/ksclient-sign.1.gz DESTINATION usr/share/man/man1 COMPONENT server)

# ---- Debian's files of each package: copyright, changelog, lintian's overrides
foreach(pair IN ITEMS client:ksclient server:ksclient-appserver)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${packaging}/debian/copyright ${staged}/changelog.gz
          DESTINATION usr/share/doc/${package} COMPONENT ${component})
endforeach()
install(FILES ${packaging}/debian/client.lintian-overrides DESTINATION usr/share/lintian/overrides
        RENAME ksclient COMPONENT client)

# ---- CPack: one .deb per component, dependencies from the binaries, debug symbols apart (-dbgsym)
foreach(script postinst postrm conffiles)
  configure_file(${packaging}/debian/client.${script} ${staged}/client/${script} COPYONLY)
endforeach()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ksclient)
set(CPACK_PACKAGE_VENDOR "Client tooling team")
set(CPACK_PACKAGE_VERSION ${KS_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KS_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME ksclient)
# The maintainer scripts' own tool (addgroup); the libraries' packages come from shlibdeps.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA
    ${staged}/client/postinst ${staged}/client/postrm ${staged}/client/conffiles)
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "client updater of the budget-accounting application
The client side of the budget-accounting application in /opt/ksclient: the
updater, which keeps the installation in step with what the application
server publishes (over HTTP or CORBA) and starts the client program again,
and the CORBA client component srvlink.so. The client settings are
/etc/ksclient/Vkt2Clnt.ini; members of group ksclient may run updates.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME ksclient-appserver)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "reference application server for trying the accounting client
A development and try-out server that answers the client's tasks over HTTP
and IIOP and publishes a folder as the client image the updater brings over,
with the stand-in client program ClientHost that starts the updater the way
the real client does, and ksclient-sign, which signs a client image so that
clients install only the publisher's files. Not a production application
server.")
include(CPack)

# Everything the packages hold, without the tests (./run package builds only this).
add_custom_target(ks_installable DEPENDS updater srvlink deskbridge_library ks_shell appserver ClientHost ksclient-sign ks_install_files)

# The proof that an installation works from its own files: laid out below a temporary root from
# this build, then updated end to end against the installed reference server. A sanitizer build
# is never installed (its programs name their sources for the reports).
if(NOT KS_SANITIZE)
  add_test(NAME install_proof COMMAND bash ${packaging}/install-test.sh --install ${PROJECT_BINARY_DIR})
  set_tests_properties(install_proof PROPERTIES TIMEOUT 300)
endif()
