# The NTFS quick search over the committed images and over volumes built record by record.
selvo_add_gtest(scan_ntfs_quick_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NTFSQuickSearchTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/NtfsImages.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/NtfsRecordBuilder.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TruthJson.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp
  LAYERS fs/ntfs model storage platform)
target_compile_definitions(scan_ntfs_quick_test PRIVATE NTFS_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs")
