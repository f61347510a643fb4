# The browser's model (filesel/model): plain GoogleTest, no Qt.
selvo_add_gtest(filesel_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BrowserTestKit.cpp
          ${CMAKE_CURRENT_LIST_DIR}/NodeManagerTest.cpp
  LAYERS filesel/model engine fs/volume fs/ntfs fs/fat fs/exfat fs/ext2 raw model storage ui/core platform)
