# selvo-bench scan end to end over the partitioned images (MBR and GPT, NTFS + FAT32), with the
# scan program built beside the recovery tests (selvo_bench_scan).
add_test(NAME bench_scan_partitioned_e2e
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bench_scan_partitioned_e2e.py $<TARGET_FILE:selvo_bench_scan>
          ${CMAKE_SOURCE_DIR}/tests/fixtures/partitioned)
set_tests_properties(bench_scan_partitioned_e2e PROPERTIES TIMEOUT 600)
