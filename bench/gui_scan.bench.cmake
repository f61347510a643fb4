# bench/gui_scan: the GUI thread's longest stalls while a scan fills the real main window
# (offscreen). Its smoke test checks the JSON line only, on the small NTFS fixture.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(gui_scan ${CMAKE_CURRENT_LIST_DIR}/gui_scan.cpp)
selvo_own_code(gui_scan)
target_include_directories(gui_scan PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(gui_scan PRIVATE selvo_alloc_operators selvo_test_support Qt6::Widgets)
selvo_link_layers(gui_scan ui/app ui/pages filesel/views filesel/preview filesel/model
                  filesel/preview/format ui/dialogs ui/skin ui/core engine fs/volume model storage
                  platform)
target_compile_definitions(gui_scan PRIVATE SELVO_SHIPPED_DIR="${SELVO_BIN_DIR}/"
  SELVO_SHOTS_DIR="${CMAKE_BINARY_DIR}/artifacts/shots/")
add_dependencies(gui_scan selvo_skin_data)
if(SELVO_TESTS)
  add_test(NAME bench_gui_scan_smoke
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/bench/GuiScanSmokeTest.py $<TARGET_FILE:gui_scan>
            $<TARGET_FILE:selvo-bench> ${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs)
  set_tests_properties(bench_gui_scan_smoke PROPERTIES TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
endif()
