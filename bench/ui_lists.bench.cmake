# bench/ui_lists: the right view's details and icon views over 100,000 fake found files,
# offscreen (Qt Widgets, so a program of its own with its own layer edges, bench/ui_lists).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(ui_lists ${CMAKE_CURRENT_LIST_DIR}/ui_lists/UiListsBench.cpp
               ${CMAKE_SOURCE_DIR}/tests/filesel/BrowserTestKit.cpp)
target_include_directories(ui_lists PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(ui_lists PRIVATE selvo_alloc_operators selvo_test_support Qt6::Widgets)
selvo_link_layers(ui_lists filesel/views filesel/preview filesel/model filesel/preview/format uikit/skin uikit/core
                  engine model storage platform)
selvo_own_code(ui_lists)
