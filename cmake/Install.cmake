# `cmake --install`: the two programs in bin, the assets in share/velmora. Nothing of the
# build folder is needed afterwards (the JavaScript bundles are compiled in).
install(TARGETS velmora velmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/assets/
  DESTINATION ${VELMORA_INSTALL_ASSETS_DIR}
  PATTERN "KEYS.txt" EXCLUDE)

# Desktop integration: the launcher entry, the software-centre metadata and the icon theme.
set(VELMORA_APPSTREAM_ID app.velmora.Velmora)
configure_file(${CMAKE_SOURCE_DIR}/dist/velmora.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/dist/${VELMORA_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/dist/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/dist/${VELMORA_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_SOURCE_DIR}/assets/icons/velmora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages, compressed as Debian installs them.
foreach(page velmora velmora-cli)
  configure_file(${CMAKE_SOURCE_DIR}/dist/man/${page}.1.in ${CMAKE_BINARY_DIR}/dist/man/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/dist/man/${page}.1.gz
    COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/dist/man/${page}.1
    DEPENDS ${CMAKE_BINARY_DIR}/dist/man/${page}.1
    VERBATIM)
  list(APPEND _velmora_man_pages ${CMAKE_BINARY_DIR}/dist/man/${page}.1.gz)
endforeach()
add_custom_target(velmora_man_pages ALL DEPENDS ${_velmora_man_pages})
install(FILES ${_velmora_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The package's copyright and change log, where Debian keeps them (a native package's
# change log is changelog.gz).
execute_process(COMMAND date -u -R -d "${VELMORA_RELEASE_DATE}" OUTPUT_VARIABLE _velmora_changelog_date
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/dist/changelog.in ${CMAKE_BINARY_DIR}/dist/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/dist/changelog.gz
  COMMAND gzip -9 -n -f -k ${CMAKE_BINARY_DIR}/dist/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/dist/changelog
  VERBATIM)
add_custom_target(velmora_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/dist/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright ${CMAKE_BINARY_DIR}/dist/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)
