# The skin's data beside the programs: Resource.xml and the six language files copied from uikit/skin/data,
# and every picture drawn by selvo-skingen into build/bin/skin at build time.

selvo_find_qt()
add_executable(selvo-skingen ${CMAKE_SOURCE_DIR}/programs/skingen_main.cpp
               ${CMAKE_SOURCE_DIR}/programs/skingen_browser.cpp)
target_include_directories(selvo-skingen PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(selvo-skingen PRIVATE Qt6::Gui)
selvo_own_code(selvo-skingen)

set(_skin_data_in ${CMAKE_SOURCE_DIR}/uikit/skin/data)
# The language files, in the order of the language menu; the install takes the same list.
set(SELVO_LANGUAGE_FILES English.dat Japanese.dat Deutsch.dat French.dat Spanish.dat "Portuguesa(Br).dat")
set(_skin_outputs "")
foreach(f Resource.xml ${SELVO_LANGUAGE_FILES})
  add_custom_command(OUTPUT "${SELVO_BIN_DIR}/${f}"
    COMMAND ${CMAKE_COMMAND} -E copy "${_skin_data_in}/${f}" "${SELVO_BIN_DIR}/${f}"
    DEPENDS "${_skin_data_in}/${f}"
    COMMENT "Copying ${f}"
    VERBATIM)
  list(APPEND _skin_outputs "${SELVO_BIN_DIR}/${f}")
endforeach()

# Offscreen and without leak reports from Qt's own start-up (the generator is a build step).
add_custom_command(OUTPUT ${SELVO_BIN_DIR}/skin/manifest.tsv
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp"
          $<TARGET_FILE:selvo-skingen> ${SELVO_BIN_DIR}
  BYPRODUCTS ${SELVO_BIN_DIR}/Resource/Eng/CheckState.bmp
             ${SELVO_BIN_DIR}/Resource/Eng/icon_type.bmp ${SELVO_BIN_DIR}/Resource/Eng/icon_type_32.bmp
             ${SELVO_BIN_DIR}/Resource/Eng/icon_time.bmp ${SELVO_BIN_DIR}/Resource/Eng/icon_time_32.bmp
  DEPENDS selvo-skingen
  COMMENT "Drawing the skin pictures")
list(APPEND _skin_outputs ${SELVO_BIN_DIR}/skin/manifest.tsv)

add_custom_target(selvo_skin_data ALL DEPENDS ${_skin_outputs})
