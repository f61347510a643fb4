add_test(NAME layering_check
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_layering_test.sh
          ${CMAKE_SOURCE_DIR}/tools/check-layering ${CMAKE_BINARY_DIR}/layers.txt ${CMAKE_SOURCE_DIR})
set_tests_properties(layering_check PROPERTIES TIMEOUT 120)
