# cmake --install: the binary, the desktop entry that registers the "quillora-desktop" URL
# scheme, the autostart entry, the metainfo and the hicolor icons.
include(GNUInstallDirs)
if(TARGET quillora-vumo)
  install(TARGETS quillora-vumo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(QL_INSTALL_BINARY "${CMAKE_INSTALL_FULL_BINDIR}/quillora-vumo")
  configure_file(${CMAKE_SOURCE_DIR}/packaging/com.quillora.client.desktop.in
                 ${CMAKE_BINARY_DIR}/packaging/com.quillora.client.desktop @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/com.quillora.client.autostart.desktop.in
                 ${CMAKE_BINARY_DIR}/packaging/autostart/com.quillora.client.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/com.quillora.client.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The full form: with the prefix /usr it is /etc, where the session looks for autostart entries.
  install(FILES ${CMAKE_BINARY_DIR}/packaging/autostart/com.quillora.client.desktop
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.quillora.client.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 32 128 256)
    set(icon ${CMAKE_SOURCE_DIR}/packaging/icons/hicolor/${size}x${size}/com.quillora.client.png)
    if(EXISTS ${icon})
      install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endif()
  endforeach()
endif()
