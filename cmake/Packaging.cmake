# The installed application and its Debian package (`make package`). Everything of the application
# lives in /opt/vesklar (the window and the server in bin/, the server's resources in share/vesklar,
# where the window looks for them); the system's entry points sit where the desktop finds them: the
# command in /usr/bin, the menu entry, the icon and the PGN file type.
set(VESKLAR_INSTALL_DIR opt/vesklar)

install(TARGETS vesklar vesklar-server RUNTIME DESTINATION ${VESKLAR_INSTALL_DIR}/bin)
install(FILES "${PROJECT_SOURCE_DIR}/server/schema/schema-full.sql" DESTINATION ${VESKLAR_INSTALL_DIR}/share/vesklar)
install(FILES "${PROJECT_SOURCE_DIR}/host/resources/desktop-local" DESTINATION ${VESKLAR_INSTALL_DIR}/share/vesklar/server)

# Relative, so the command also works from a package unpacked somewhere else (dpkg -x).
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/packaging")
file(CREATE_LINK ../../${VESKLAR_INSTALL_DIR}/bin/vesklar "${CMAKE_BINARY_DIR}/packaging/vesklar" SYMBOLIC)
install(FILES "${CMAKE_BINARY_DIR}/packaging/vesklar" DESTINATION usr/bin)
set(VESKLAR_LINUX_RESOURCES "${PROJECT_SOURCE_DIR}/host/resources/linux")
install(FILES "${VESKLAR_LINUX_RESOURCES}/vesklar.desktop" DESTINATION usr/share/applications)
install(FILES "${VESKLAR_LINUX_RESOURCES}/vesklar.svg" DESTINATION usr/share/icons/hicolor/scalable/apps)
install(FILES "${VESKLAR_LINUX_RESOURCES}/vesklar-pgn.xml" DESTINATION usr/share/mime/packages)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vesklar)
set(CPACK_PACKAGE_VENDOR Vesklar)
set(CPACK_PACKAGE_CONTACT "Vesklar <hola@vesklar.cat>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chess games, analysis and training")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The libraries the two programs link come from dpkg-shlibdeps. Beside them: PostgreSQL 15's own
# programs, which the server runs for its database, and what the window loads at run time (the web
# engine's helper process, the windowing plugins).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "postgresql-15, libqt6webenginecore6-bin, qt6-qpa-plugins")
# No maintainer scripts: the menu, icon and MIME caches are refreshed by the desktop's own dpkg
# triggers. gzip packs the stripped programs several times faster than xz, for little size.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
