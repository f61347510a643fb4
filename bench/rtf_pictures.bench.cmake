# bench/rtf_pictures: the program's peak memory while the RTF window shows a document of many
# pictures (bench/make_picture_rtf.py), offscreen, with the shipped skin and languages.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_executable(rtf_pictures ${CMAKE_CURRENT_LIST_DIR}/rtf_pictures.cpp)
target_include_directories(rtf_pictures PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(rtf_pictures PRIVATE selvo_alloc_operators selvo_test_support Qt6::Widgets)
selvo_link_layers(rtf_pictures filesel/preview filesel/model filesel/preview/format uikit/skin uikit/core engine model
                  storage platform)
target_compile_definitions(rtf_pictures PRIVATE SELVO_SHIPPED_DIR="${SELVO_BIN_DIR}/"
  SELVO_SHOTS_DIR="${CMAKE_BINARY_DIR}/artifacts/shots/")
add_dependencies(rtf_pictures SelvoPictureHelper selvo_skin_data)
selvo_own_code(rtf_pictures)
