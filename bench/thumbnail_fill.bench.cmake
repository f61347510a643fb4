# bench/thumbnail_fill: the icon view filling with thumbnails of 1,000 metafiles (drawn by the
# picture helper) and of 1,000 JPEGs, offscreen, with the GUI thread's lateness meanwhile.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(thumbnail_fill ${CMAKE_CURRENT_LIST_DIR}/thumbnail_fill.cpp ${CMAKE_SOURCE_DIR}/tests/filesel/BrowserTestKit.cpp)
target_include_directories(thumbnail_fill PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(thumbnail_fill PRIVATE SELVO_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
target_link_libraries(thumbnail_fill PRIVATE selvo_alloc_operators selvo_test_support Qt6::Widgets)
selvo_link_layers(thumbnail_fill filesel/views filesel/preview filesel/model filesel/preview/format uikit/skin uikit/core
                  engine model storage platform)
add_dependencies(thumbnail_fill SelvoPictureHelper)
selvo_own_code(thumbnail_fill)
