# The recovery writer: names, LZNT1 units, EFS streams, trees built in code on a memory device,
# and whole NTFS fixture volumes recovered from their records.
selvo_add_gtest(recover_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SafeNameTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Lznt1Test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FileRecovererTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RecoverImageTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/fs/ntfs/NtfsImages.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/NtfsRecordBuilder.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TruthJson.cpp
  LAYERS engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage platform
  LIBS selvo_test_storage_support)
target_compile_definitions(recover_tests PRIVATE NTFS_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs")

selvo_add_fuzz_replay(recover_fuzz_lznt1
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Lznt1Fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/lznt1_corpus
  LAYERS fs/ntfs platform)
if(SELVO_SANITIZE)
  set_tests_properties(recover_fuzz_lznt1 PROPERTIES ENVIRONMENT "ASAN_OPTIONS=max_allocation_size_mb=1")
endif()

# selvo-bench's scan subcommand as a program of its own, run end to end over the fixture images.
add_executable(selvo_bench_scan ${CMAKE_SOURCE_DIR}/bench/ScanBench.cpp ${CMAKE_SOURCE_DIR}/bench/BenchSupport.cpp
               ${CMAKE_CURRENT_LIST_DIR}/BenchScanMain.cpp)
selvo_own_code(selvo_bench_scan)
target_include_directories(selvo_bench_scan PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(selvo_bench_scan PRIVATE selvo_alloc_operators)
selvo_link_layers(selvo_bench_scan engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage platform)
add_test(NAME recover_bench_scan_e2e
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bench_scan_e2e.py $<TARGET_FILE:selvo_bench_scan>
          ${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs)
set_tests_properties(recover_bench_scan_e2e PROPERTIES TIMEOUT 600)
