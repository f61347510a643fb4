selvo_add_gtest(rsf_filehandle_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileHandle.test.cpp
  LAYERS platform)
