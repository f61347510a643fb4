# bench/preview_stall: the GUI thread's longest stalls while found files are previewed in the
# real main window (offscreen). Its smoke test checks the JSON line only, on the preview fixture.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(preview_stall ${CMAKE_CURRENT_LIST_DIR}/preview_stall.cpp)
selvo_own_code(preview_stall)
target_include_directories(preview_stall PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(preview_stall PRIVATE selvo_alloc_operators selvo_test_support Qt6::Widgets)
selvo_link_layers(preview_stall ui/app ui/pages filesel/views filesel/preview filesel/model
                  filesel/preview/format ui/dialogs ui/skin ui/core engine fs/volume model storage
                  platform)
target_compile_definitions(preview_stall PRIVATE SELVO_SHIPPED_DIR="${SELVO_BIN_DIR}/"
  SELVO_SHOTS_DIR="${CMAKE_BINARY_DIR}/artifacts/shots/")
add_dependencies(preview_stall selvo_skin_data)
if(SELVO_TESTS)
  add_test(NAME bench_preview_stall_smoke
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/bench/PreviewStallSmokeTest.py
            $<TARGET_FILE:preview_stall> ${CMAKE_SOURCE_DIR}/tests/fixtures/preview)
  set_tests_properties(bench_preview_stall_smoke PROPERTIES TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/ui/lsan.supp")
endif()
