# Split, compressed disk images: the writer that makes them for tests and benchmarks (also a
# small program for scripts), the device tests, and the fuzz entry point over its file seam.
add_library(selvo_test_image_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/SplitImageWriter.cpp)
target_include_directories(selvo_test_image_support PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(selvo_test_image_support PUBLIC selvo_storage selvo_platform)
selvo_own_code(selvo_test_image_support)

add_executable(split_image_writer ${CMAKE_SOURCE_DIR}/tests/support/SplitImageWriterMain.cpp)
target_link_libraries(split_image_writer PRIVATE selvo_alloc_operators selvo_test_image_support)
selvo_link_layers(split_image_writer storage platform)
selvo_own_code(split_image_writer)

# Every allocation above 16 MiB fails the test: a chunk's stored length or an LZMA header's
# dictionary must never size a buffer.
selvo_add_gtest(image_device_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageFileDeviceTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ImageFixtureTest.cpp
  LIBS selvo_test_storage_support selvo_test_image_support
  LAYERS storage platform
  ENV ASAN_OPTIONS=max_allocation_size_mb=16)
target_compile_definitions(image_device_tests PRIVATE SELVO_IMAGE_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/image")

# Writes the committed fuzz corpus (run by hand: image_corpus_gen tests/storage/image_corpus).
add_executable(image_corpus_gen ${CMAKE_CURRENT_LIST_DIR}/ImageCorpusGen.cpp)
target_link_libraries(image_corpus_gen PRIVATE selvo_alloc_operators selvo_test_image_support)
selvo_link_layers(image_corpus_gen storage platform)
selvo_own_code(image_corpus_gen)

selvo_add_fuzz_replay(image_fuzz_replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ImageFileFuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/image_corpus
  LAYERS storage platform)
if(SELVO_SANITIZE)
  set_tests_properties(image_fuzz_replay PROPERTIES ENVIRONMENT "ASAN_OPTIONS=max_allocation_size_mb=16")
endif()

# The NTFS fixture images cut into three-part split images and scanned end to end through
# selvo-bench scan --split (the program is defined with the recovery tests).
add_test(NAME image_split_scan_e2e
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/split_scan_e2e.py $<TARGET_FILE:selvo_bench_scan>
          $<TARGET_FILE:split_image_writer> ${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs)
# Compressing 96 MiB with the sanitized LZMA and bzip2 encoders is most of its time.
set_tests_properties(image_split_scan_e2e PROPERTIES TIMEOUT 1200)
