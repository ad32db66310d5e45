# The Debian package: `cpack --preset deb` after a build (scripts/package.sh).
# Dependencies come from dpkg-shlibdeps, so they follow the libraries the
# binaries actually link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Corvane developers <dev@corvane.example>")
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "console trading client for DXtrade and Interactive Brokers")
set(CPACK_PACKAGE_DESCRIPTION
  "corvane-cli shows account status, positions, orders, order history, symbol
lookups, quotes and market data streams, and handles short locates, on a
DXtrade web trading platform or on Interactive Brokers Trader Workstation or
IB Gateway (TWS API). Each run does one thing and exits, for scripts and cron
jobs alike; results come as tables, CSV or JSON.
The package also carries corvane-sim, a simulator of both platforms on
loopback for tests and demonstrations.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Secret Service store is the default; its daemon comes with a desktop.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

# Debian's own files: the copyright in every install, the changelog only in
# the package (its own component, left out of a plain `cmake --install`).
set(CORVANE_DEBIAN_VERSION "${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(debian_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${debian_changelog}
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  VERBATIM)
add_custom_target(corvane-debian-changelog ALL DEPENDS ${debian_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${CORVANE_DOC_DIR})
install(FILES ${debian_changelog} DESTINATION ${CORVANE_DOC_DIR}
  COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};corvane;ALL;/" "${CMAKE_BINARY_DIR};corvane;debian;/")

include(CPack)
