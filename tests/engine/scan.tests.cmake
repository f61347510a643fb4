# The scan driver, the recovery controllers and the NTFS quick search.
selvo_add_gtest(scan_controller_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeletedRecoveryControllerTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp
  LAYERS engine fs/ntfs model storage platform)

selvo_add_gtest(scan_driver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecoveryGraphTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp
  LAYERS engine fs/ntfs model storage platform)

selvo_add_gtest(scan_end_to_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScanEndToEndTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/fs/ntfs/NtfsImages.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TruthJson.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp
  LAYERS engine fs/ntfs model storage platform)
target_compile_definitions(scan_end_to_end_test PRIVATE NTFS_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs")
