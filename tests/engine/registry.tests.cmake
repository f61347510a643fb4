# The file-system registry seen from the engine, and the writer over volumes of their own.
selvo_add_gtest(engine_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriterGeometryTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FileSystemRegistryTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PartialRecoveryTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/fs/ntfs/NtfsImages.cpp
          ${CMAKE_SOURCE_DIR}/tests/fs/fat/FatWalkSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TruthJson.cpp
  LAYERS engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(engine_registry_test PRIVATE NTFS_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs"
  FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")
