selvo_add_gtest(fat_parsers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatParsersTest.cpp
  LAYERS fs/fat raw engine/model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)

selvo_add_gtest(fat_walk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatQuickSearchTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FatWalkSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp ${CMAKE_SOURCE_DIR}/tests/support/Files.cpp
  LAYERS fs/fat raw engine/model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(fat_walk_test PRIVATE FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")

selvo_add_gtest(fat_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatHostileTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FatWalkSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp ${CMAKE_SOURCE_DIR}/tests/support/Files.cpp
  LAYERS fs/fat raw engine/model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(fat_hostile_test PRIVATE FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")

selvo_add_gtest(fat_repair_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatRepairTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FatWalkSupport.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp ${CMAKE_SOURCE_DIR}/tests/support/Files.cpp
  LAYERS fs/fat raw engine/model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(fat_repair_test PRIVATE FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")
