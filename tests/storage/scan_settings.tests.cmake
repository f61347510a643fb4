selvo_add_gtest(scan_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScanSettingsTest.cpp
  LAYERS storage platform)
