selvo_add_gtest(targets_enumerator_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EnumCollectPartitionTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/storage/PartitionTestKit.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/FakeVolumeAnalyzers.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/FakeMountTable.cpp
  LAYERS engine storage platform
  LIBS selvo_test_storage_support PkgConfig::SELVO_LIBLZMA)
target_compile_definitions(targets_enumerator_test PRIVATE
  SELVO_PARTITION_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/partitions")
