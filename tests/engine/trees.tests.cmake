# Tree builder, tree assembly, evaluation, lost-files folders, file samples and recycle-bin pairing.
selvo_add_gtest(trees_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/trees/SamplesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trees/RecycleBinTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trees/EvaluationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trees/LostFilesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trees/FileSystemTreeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trees/QuickScanTreeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/trees/DirectoryTreeBuilderTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/NtfsRecordBuilder.cpp
  LIBS selvo_test_storage_support
  LAYERS engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage platform)
