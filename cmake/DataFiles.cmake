# Data files the programs read from their own folder are copied beside them into build/bin.
set(SELVO_DATA_FILES
  ${CMAKE_SOURCE_DIR}/data/FileFilter.xml)
foreach(f IN LISTS SELVO_DATA_FILES)
  get_filename_component(name ${f} NAME)
  configure_file(${f} ${SELVO_BIN_DIR}/${name} COPYONLY)
endforeach()
