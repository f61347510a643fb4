# `cmake --install BUILD [--prefix DIR]` lays Selvo out as Debian lays out a program:
#   bin/selvo                        starts the launcher as root (pkexec) from a menu or a shell
#   lib/selvo/Selvo, SelvoLoader,    the programs, which find each other side by side
#     SelvoPictureHelper
#   share/selvo/                     every data file they read (the program folder for reading)
#   share/applications, share/icons/hicolor/scalable/apps, share/polkit-1/actions, share/doc/selvo
# The programs find share/selvo/ from their own folder, so a prefix can be moved as a whole; what
# they write goes to the user's XDG folders (platform/Paths.h). The files that name the prefix
# (the start script, the menu entry and the polkit action) are written at install time, for the
# prefix the install is made into.

set(SELVO_INSTALL_PROGRAM_DIR lib/selvo)
set(SELVO_INSTALL_DATA_DIR share/selvo)

install(TARGETS Selvo SelvoLoader SelvoPictureHelper RUNTIME DESTINATION ${SELVO_INSTALL_PROGRAM_DIR})

# Every language the menu offers: its texts here, its browser texts and pictures in Resource/<language>.
list(TRANSFORM SELVO_LANGUAGE_FILES PREPEND ${SELVO_BIN_DIR}/ OUTPUT_VARIABLE _language_files)
install(FILES ${SELVO_BIN_DIR}/Resource.xml ${_language_files} ${SELVO_BIN_DIR}/FileFilter.xml
        DESTINATION ${SELVO_INSTALL_DATA_DIR})
foreach(f IN LISTS SELVO_LAUNCHER_LANGUAGE_FILES)
  get_filename_component(name ${f} NAME)
  install(FILES ${SELVO_BIN_DIR}/${name} DESTINATION ${SELVO_INSTALL_DATA_DIR})
endforeach()
# Only what the build made: a settings or log file left there by a run in place stays behind.
install(DIRECTORY ${SELVO_BIN_DIR}/Resource ${SELVO_BIN_DIR}/skin DESTINATION ${SELVO_INSTALL_DATA_DIR}
        PATTERN "*.ini" EXCLUDE PATTERN "*.log" EXCLUDE)

install(FILES ${CMAKE_SOURCE_DIR}/dist/selvo.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION share/doc/selvo)

# configure_file at install time sees the prefix given to `cmake --install --prefix`.
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(SELVO_LOADER_PATH \"\${_prefix}/${SELVO_INSTALL_PROGRAM_DIR}/SelvoLoader\")
  set(SELVO_START_PATH \"\${_prefix}/bin/selvo\")
  set(_stage \"${CMAKE_BINARY_DIR}/install-stage\")
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/selvo.in\" \"\${_stage}/selvo\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/selvo.desktop.in\" \"\${_stage}/selvo.desktop\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/org.selvo.loader.policy.in\" \"\${_stage}/org.selvo.loader.policy\" @ONLY)
  file(INSTALL \"\${_stage}/selvo\" DESTINATION \"\${_prefix}/bin\"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(INSTALL \"\${_stage}/selvo.desktop\" DESTINATION \"\${_prefix}/share/applications\")
  file(INSTALL \"\${_stage}/org.selvo.loader.policy\" DESTINATION \"\${_prefix}/share/polkit-1/actions\")
")
