pkg_check_modules(SELVO_LIBLZMA REQUIRED IMPORTED_TARGET liblzma)

set(_targets_support
  ${CMAKE_CURRENT_LIST_DIR}/PartitionTestKit.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeVolumeAnalyzers.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/FakeMountTable.cpp)

selvo_add_gtest(targets_partition_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PartitionTableTest.cpp ${_targets_support}
  LAYERS storage platform
  LIBS PkgConfig::SELVO_LIBLZMA)
target_compile_definitions(targets_partition_test PRIVATE
  SELVO_PARTITION_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/partitions")

selvo_add_gtest(targets_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScanTargetTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MountPointsTest.cpp
          ${_targets_support}
  LAYERS storage platform
  LIBS PkgConfig::SELVO_LIBLZMA)
target_compile_definitions(targets_records_test PRIVATE
  SELVO_PARTITION_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/partitions")

selvo_add_fuzz_replay(targets_partition_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PartitionFuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/PartitionTestKit.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/partitions
  LAYERS storage platform
  LIBS PkgConfig::SELVO_LIBLZMA selvo_test_support)
target_compile_definitions(targets_partition_fuzz PRIVATE
  SELVO_PARTITION_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/partitions")

selvo_add_gtest(targets_collection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TargetCollectionTest.cpp ${_targets_support}
  LAYERS storage platform
  LIBS selvo_test_storage_support PkgConfig::SELVO_LIBLZMA)
target_compile_definitions(targets_collection_test PRIVATE
  SELVO_PARTITION_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/partitions")
