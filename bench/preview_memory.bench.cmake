# bench/preview_memory: the program's own peak memory while the picture helper reads a hostile
# TIFF and the RTF fuzz corpus for the preview.
find_package(Qt6 REQUIRED COMPONENTS Gui)
add_executable(preview_memory ${CMAKE_CURRENT_LIST_DIR}/preview_memory.cpp)
target_include_directories(preview_memory PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(preview_memory PRIVATE selvo_alloc_operators Qt6::Gui ZLIB::ZLIB)
selvo_link_layers(preview_memory filesel/preview filesel/model filesel/preview/format uikit/skin uikit/core engine model
                  storage platform)
add_dependencies(preview_memory SelvoPictureHelper)
selvo_own_code(preview_memory)
