selvo_add_gtest(model_ntfs_runlist_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NTFSRunListTest.cpp
  LAYERS fs/ntfs model storage platform)
