# bench/ntfs_records: validation plus properties over 100,000 in-memory FILE records.
add_executable(ntfs_records ${CMAKE_CURRENT_LIST_DIR}/ntfs_records.cpp)
target_include_directories(ntfs_records PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(ntfs_records PRIVATE selvo_alloc_operators selvo_test_support benchmark::benchmark benchmark::benchmark_main)
selvo_link_layers(ntfs_records fs/ntfs model storage platform)
selvo_own_code(ntfs_records)
