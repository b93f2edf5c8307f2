# The Debian package l1-node_<version>_amd64.deb: the three executables, the
# systemd service with its settings file, and the Grafana dashboard. Built
# by the `deb` target (scripts/package.sh), which needs only the three
# executables, not the whole build.

set(L1_PACKAGE_VERSION "0.1.0" CACHE STRING "Version of the Debian package")

# `install` (and so cpack) must not build every target first: `deb` depends
# on what the package holds.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS l1-node l1-contract l1-load RUNTIME DESTINATION bin)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/l1-node-service DESTINATION lib/l1-node)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/l1-node.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/l1-node.env DESTINATION /etc/l1-node)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/grafana-dashboard.json DESTINATION share/l1-node)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME l1-node)
set(CPACK_PACKAGE_VERSION ${L1_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "l1-node developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Node of a small proof-of-stake blockchain with post-quantum signatures")
set(CPACK_PACKAGE_DESCRIPTION
    "l1-node runs one node of the chain as a systemd service (l1-node.service), with the contract tool l1-contract and the load generator l1-load.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "l1-node developers <l1-node@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
include(CPack)

add_custom_target(deb
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  DEPENDS l1-node l1-contract l1-load
  COMMENT "Debian package in ${PROJECT_BINARY_DIR}/package")
