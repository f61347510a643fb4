# Data files the programs read from their own folder are copied beside them into build/bin.
# The launcher's language files hold its messages in the languages other than English.
set(SELVO_LAUNCHER_LANGUAGE_FILES "")
foreach(language Deutsch Japanese French Spanish BrazilianPortuguese)
  list(APPEND SELVO_LAUNCHER_LANGUAGE_FILES ${CMAKE_SOURCE_DIR}/launcher/lang/SelvoLoader.${language}.ini)
endforeach()
set(SELVO_DATA_FILES
  ${CMAKE_SOURCE_DIR}/data/FileFilter.xml
  ${SELVO_LAUNCHER_LANGUAGE_FILES})
foreach(f IN LISTS SELVO_DATA_FILES)
  get_filename_component(name ${f} NAME)
  configure_file(${f} ${SELVO_BIN_DIR}/${name} COPYONLY)
endforeach()
