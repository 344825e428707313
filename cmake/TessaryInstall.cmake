# The installed program, laid out as a Linux program is (cmake --install build --prefix P):
#   P/bin/tessary, P/bin/llama-server          the executable and its companion program beside it
#   P/share/tessary/extractor/ts-extractor     the resource directory: the document extractor
#   P/share/tessary/ocr/{ita,eng}.traineddata  and its OCR data
#   P/share/applications/app.tessary.local.desktop
#   P/share/icons/hicolor/<size>/apps/app.tessary.local.png
# The program finds llama-server beside itself and its resource directory at ../share/tessary, so
# the folders are fixed here rather than taken from GNUInstallDirs.

install(TARGETS tessary RUNTIME DESTINATION bin)
install(PROGRAMS ${TESSARY_OUT_DIR}/bin/llama-server DESTINATION bin)
install(TARGETS ts-extractor RUNTIME DESTINATION share/tessary/extractor)

# The OCR data themselves: the build tree only links to them (extractor/CMakeLists.txt).
foreach(_lang ita eng)
  if(EXISTS ${TESSARY_OUT_DIR}/share/ocr/${_lang}.traineddata)
    get_filename_component(_data ${TESSARY_OUT_DIR}/share/ocr/${_lang}.traineddata REALPATH)
    install(FILES ${_data} DESTINATION share/tessary/ocr RENAME ${_lang}.traineddata)
  endif()
endforeach()

# The bundle's icons, each in the theme folder of its size.
foreach(_icon 32x32.png:32x32 128x128.png:128x128 128x128@2x.png:256x256 icon.png:512x512)
  string(REPLACE ":" ";" _icon ${_icon})
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${_file} DESTINATION share/icons/hicolor/${_size}/apps
    RENAME app.tessary.local.png)
endforeach()

# The desktop entry, written when installing: it names the executable by its absolute path, which
# only the install step knows (--prefix).
install(CODE "set(TESSARY_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/config/app.tessary.local.desktop.in\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install-desktop-entry.cmake)
