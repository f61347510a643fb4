selvo_add_gtest(compress_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Compressor.test.cpp
  LAYERS storage platform
  LIBS ZLIB::ZLIB)
