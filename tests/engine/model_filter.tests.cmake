selvo_add_gtest(model_filter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecoveryFilterTest.cpp
  LAYERS engine fs/ntfs model storage platform)
# Paths as compile definitions: selvo_add_gtest's ENV passes only its first variable through
# gtest_discover_tests.
target_compile_definitions(model_filter_test PRIVATE
  FILEFILTER_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures/filefilter"
  SHIPPED_FILEFILTER="${SELVO_BIN_DIR}/FileFilter.xml")
