# The crash road (forked children), the launcher's event pipes and the shared log.
selvo_add_gtest(crash_handler_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CrashHandlerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SharedLogTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SafeFormatTest.cpp
  LAYERS platform)
