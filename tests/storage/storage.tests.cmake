# Test doubles for everything that reads sectors: a memory device, a fake drive for the drive
# table, and a fake sysfs tree. Later tests link it with LIBS selvo_test_storage_support.
add_library(selvo_test_storage_support STATIC
  ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeDrive.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeSysfs.cpp)
target_include_directories(selvo_test_storage_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(selvo_test_storage_support PUBLIC selvo_test_support selvo_storage selvo_platform)
selvo_own_code(selvo_test_storage_support)

selvo_add_gtest(storage_device_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DiskDeviceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BadSectorMapTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PartitionViewTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CacheTest.cpp
  LIBS selvo_test_storage_support ZLIB::ZLIB
  LAYERS storage platform
  ENV SELVO_FIXTURES=${CMAKE_SOURCE_DIR}/tests/fixtures)
