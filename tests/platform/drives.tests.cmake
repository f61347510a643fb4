selvo_add_gtest(platform_drive_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DriveTableTest.cpp
  LIBS selvo_test_storage_support
  LAYERS platform)
