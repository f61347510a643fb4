# selvo-bench split-image writes its images with the test writer (tests/support), which is not
# built when the tests are off.
target_sources(selvo-bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/SplitImageWriter.cpp)
