selvo_add_gtest(fat_parsers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatParsersTest.cpp
  LAYERS fs/fat raw engine/model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
