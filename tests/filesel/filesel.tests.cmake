# The browser's model (filesel/model): plain GoogleTest, no Qt.
selvo_add_gtest(filesel_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrowserTestKit.cpp
          ${CMAKE_CURRENT_LIST_DIR}/NodeManagerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SearchFilterTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LocationFilterTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FileListDataTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/FakeMountTable.cpp
  LAYERS filesel/model engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage ui/core platform)
target_sources(filesel_model_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FileSelCtrlConfigTest.cpp)
target_compile_definitions(filesel_model_test PRIVATE SELVO_SHIPPED_RESOURCE="${SELVO_BIN_DIR}/Resource/")

# The thread contract; the stress test also runs in the ThreadSanitizer tree (label tsan).
selvo_add_gtest(filesel_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrowserTestKit.cpp
          ${CMAKE_CURRENT_LIST_DIR}/LockRulesTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/FakeMountTable.cpp
  LAYERS filesel/model engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage ui/core platform
  LABELS tsan)

# Quick scans of the NTFS test images through the scan driver into the model.
selvo_add_gtest(filesel_end_to_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrowserTestKit.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BrowserEndToEndTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/fs/ntfs/NtfsImages.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/TruthJson.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/FakeMountTable.cpp
  LAYERS filesel/model engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage ui/core platform)
target_compile_definitions(filesel_end_to_end_test PRIVATE NTFS_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs")
