selvo_add_gtest(fat_volume_analyzers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VolumeAnalyzersTest.cpp ${CMAKE_SOURCE_DIR}/tests/fs/fat/FatWalkSupport.cpp
  LAYERS fs/volume fs/ntfs fs/fat raw model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(fat_volume_analyzers_test PRIVATE NTFS_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs"
  FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")

selvo_add_gtest(fat_targets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatTargetsTest.cpp ${CMAKE_SOURCE_DIR}/tests/fs/fat/FatWalkSupport.cpp
  LAYERS engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(fat_targets_test PRIVATE FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")
