set(_platform_tests ${CMAKE_CURRENT_LIST_DIR})

selvo_add_gtest(platform_tests
  SOURCES ${_platform_tests}/LogTests.cpp ${_platform_tests}/IniFileTests.cpp
          ${_platform_tests}/TextTests.cpp ${_platform_tests}/TimeTests.cpp
          ${_platform_tests}/ByteReaderTests.cpp
  LAYERS platform)

# The out-of-memory death tests need malloc to answer null instead of ASan aborting first.
selvo_add_gtest(platform_alloc_tests
  SOURCES ${_platform_tests}/AllocTests.cpp
  LAYERS platform
  ENV ASAN_OPTIONS=allocator_may_return_null=1)

# The sanitizers must end a faulty program: these two must fail, and say why.
if(SELVO_SANITIZE)
  add_executable(guard_heap_overflow ${_platform_tests}/guards/HeapOverflow.cpp)
  target_link_libraries(guard_heap_overflow PRIVATE selvo_alloc_operators)
  selvo_link_layers(guard_heap_overflow platform)
  selvo_own_code(guard_heap_overflow)
  add_executable(guard_signed_overflow ${_platform_tests}/guards/SignedOverflow.cpp)
  selvo_own_code(guard_signed_overflow)

  add_test(NAME guards.heap_overflow_fails COMMAND guard_heap_overflow)
  add_test(NAME guards.signed_overflow_fails COMMAND guard_signed_overflow)
  set_tests_properties(guards.heap_overflow_fails guards.signed_overflow_fails
                       PROPERTIES WILL_FAIL TRUE TIMEOUT 60)
  add_test(NAME guards.heap_overflow_reported COMMAND guard_heap_overflow)
  set_tests_properties(guards.heap_overflow_reported PROPERTIES
                       PASS_REGULAR_EXPRESSION "heap-buffer-overflow" TIMEOUT 60)
  add_test(NAME guards.signed_overflow_reported COMMAND guard_signed_overflow)
  set_tests_properties(guards.signed_overflow_reported PROPERTIES
                       PASS_REGULAR_EXPRESSION "signed integer overflow" TIMEOUT 60)
endif()
