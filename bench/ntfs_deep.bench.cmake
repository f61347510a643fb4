# bench/ntfs_deep: the end of a deep scan over scattered evidence.
add_executable(ntfs_deep ${CMAKE_CURRENT_LIST_DIR}/ntfs_deep.cpp)
target_include_directories(ntfs_deep PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(ntfs_deep PRIVATE selvo_alloc_operators selvo_test_support benchmark::benchmark benchmark::benchmark_main)
selvo_link_layers(ntfs_deep fs/ntfs model storage platform)
selvo_own_code(ntfs_deep)
