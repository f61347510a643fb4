# NTFS record parsing, readers and properties, over byte arrays, built records and the committed
# images of tests/fixtures/ntfs (decompressed with xz at run time).
set(_ntfs_support
  ${CMAKE_CURRENT_LIST_DIR}/NtfsImages.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/NtfsRecordBuilder.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/TruthJson.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp)
set(_ntfs_layers fs/ntfs model storage platform)

selvo_add_gtest(ntfs_tests
  SOURCES ${_ntfs_support}
          ${CMAKE_CURRENT_LIST_DIR}/BootSectorTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/MftRecordTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/AttributeListTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PropertiesTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FixtureImageTest.cpp
  LAYERS ${_ntfs_layers})
target_compile_definitions(ntfs_tests PRIVATE NTFS_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs")

foreach(_fuzz boot record file)
  selvo_add_fuzz_replay(ntfs_fuzz_${_fuzz}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/Fuzz_${_fuzz}.cpp ${CMAKE_SOURCE_DIR}/tests/support/MemDevice.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/${_fuzz}
    LAYERS ${_ntfs_layers})
endforeach()
# Under the sanitizers no input may make an allocation above 1 MiB.
if(SELVO_SANITIZE)
  foreach(_fuzz boot record file)
    set_tests_properties(ntfs_fuzz_${_fuzz} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=max_allocation_size_mb=1")
  endforeach()
endif()
