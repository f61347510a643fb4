selvo_add_gtest(fat_parsers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatParsersTest.cpp
  LAYERS fs/fat raw model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)

selvo_add_gtest(fat_walk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatQuickSearchTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FatWalkSupport.cpp
  LAYERS fs/fat raw model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(fat_walk_test PRIVATE FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")

selvo_add_gtest(fat_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatHostileTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FatWalkSupport.cpp
  LAYERS fs/fat raw model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(fat_hostile_test PRIVATE FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")

selvo_add_gtest(fat_repair_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatRepairTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FatWalkSupport.cpp
  LAYERS fs/fat raw model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(fat_repair_test PRIVATE FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")

# Fuzz entry points replayed over their corpora (seeds from tests/fs/fat/fuzz/make_corpus.sh).
foreach(_fuzz boot table directory search)
  selvo_add_fuzz_replay(fat_fuzz_${_fuzz}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/Fuzz_${_fuzz}.cpp ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp
            ${CMAKE_CURRENT_LIST_DIR}/FatWalkSupport.cpp ${CMAKE_SOURCE_DIR}/tests/support/TempDir.cpp
            ${CMAKE_SOURCE_DIR}/tests/support/Files.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/${_fuzz}
    LAYERS fs/fat raw model storage platform)
  target_compile_definitions(fat_fuzz_${_fuzz} PRIVATE FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")
endforeach()
# Under the sanitizers no input may make an allocation above 4 MiB.
if(SELVO_SANITIZE)
  foreach(_fuzz boot table directory search)
    set_tests_properties(fat_fuzz_${_fuzz} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=max_allocation_size_mb=4")
  endforeach()
endif()

selvo_add_gtest(fat_model_branches_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatModelBranchesTest.cpp
  LAYERS engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage platform)

# Whole scans through the scan driver and recovery through the writer.
selvo_add_gtest(fat_end_to_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FatEndToEndTest.cpp ${CMAKE_CURRENT_LIST_DIR}/FatWalkSupport.cpp
  LAYERS engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage platform
  LIBS selvo_test_storage_support
  ENV TZ=UTC)
target_compile_definitions(fat_end_to_end_test PRIVATE FAT_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/fat")
