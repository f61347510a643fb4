# The skin kit: Qt-free pieces and items without a QApplication, then widget tests offscreen.

find_package(Qt6 REQUIRED COMPONENTS Test)

selvo_add_gtest(skin_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/skin_core_test.cpp
  LAYERS ui/skin ui/core platform
  ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp)

selvo_add_gtest(skin_widget_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/support/QtTestMain.cpp
          ${CMAKE_CURRENT_LIST_DIR}/support/TestSkin.cpp
          ${CMAKE_CURRENT_LIST_DIR}/skin_resources_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/skin_dialog_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/skin_prompts_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/skin_buttons_test.cpp
  LAYERS ui/skin ui/core platform
  LIBS Qt6::Test
  ENV LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
add_dependencies(skin_widget_tests selvo_skin_data selvo-skingen)
target_compile_definitions(skin_widget_tests PRIVATE
  SELVO_SKINGEN_PATH="$<TARGET_FILE:selvo-skingen>"
  SELVO_SHIPPED_DIR="${SELVO_BIN_DIR}/"
  SELVO_SHOTS_DIR="${CMAKE_BINARY_DIR}/artifacts/shots/")
