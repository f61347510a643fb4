selvo_add_gtest(model_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MappingPairsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DataRunListTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FilePropertiesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FileNodeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SearchedPartitionInfoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FoundFileIndexTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TestDoublesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BlockPoolTest.cpp
  LAYERS fs/ntfs model storage platform)

selvo_add_fuzz_replay(model_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelFuzz.cpp
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fixtures/fuzz/model
  LAYERS fs/ntfs model storage platform)
