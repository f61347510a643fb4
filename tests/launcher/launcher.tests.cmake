# The launcher core against fakes, and its texts.
selvo_add_gtest(launcher_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LauncherCoreTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LauncherTextsTest.cpp
  LAYERS launcher platform)

# The stand-ins for Selvo and SelvoReport under a real launcher.
add_executable(selvo-test-child ${CMAKE_CURRENT_LIST_DIR}/TestChild.cpp)
selvo_own_code(selvo-test-child)
target_link_libraries(selvo-test-child PRIVATE selvo_alloc_operators)
selvo_link_layers(selvo-test-child launcher storage platform)
add_executable(selvo-test-reporter ${CMAKE_CURRENT_LIST_DIR}/TestReporter.cpp)
selvo_own_code(selvo-test-reporter)
selvo_link_layers(selvo-test-reporter platform)

# The real SelvoLoader in a temporary program folder. The names it uses are fixed (shared log,
# LoaderMutex), so these tests take one lock; they run without a display.
if(TARGET SelvoLoader)
  add_executable(launcher_e2e_test ${CMAKE_CURRENT_LIST_DIR}/LauncherEndToEndTest.cpp)
  selvo_own_code(launcher_e2e_test)
  target_link_libraries(launcher_e2e_test PRIVATE selvo_alloc_operators selvo_test_support
                        GTest::gtest GTest::gtest_main)
  selvo_link_layers(launcher_e2e_test platform)
  target_compile_definitions(launcher_e2e_test PRIVATE
    SELVO_LOADER="$<TARGET_FILE:SelvoLoader>"
    SELVO_TEST_CHILD="$<TARGET_FILE:selvo-test-child>"
    SELVO_TEST_REPORTER="$<TARGET_FILE:selvo-test-reporter>")
  add_dependencies(launcher_e2e_test SelvoLoader selvo-test-child selvo-test-reporter)
  gtest_discover_tests(launcher_e2e_test
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 RESOURCE_LOCK selvo_launcher_names
               ENVIRONMENT "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:allocator_may_return_null=1")
endif()
