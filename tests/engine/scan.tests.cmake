# The scan driver, the recovery controllers and the NTFS quick search.
selvo_add_gtest(scan_controller_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeletedRecoveryControllerTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp
  LAYERS engine fs/ntfs engine/model storage platform)

selvo_add_gtest(scan_driver_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecoveryGraphTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp
  LAYERS engine fs/ntfs engine/model storage platform)
