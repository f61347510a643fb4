# The Qt-free preview readers: RTF, compound files, hex and text pages. Documents from real
# writers are in tests/fixtures/preview (made by its make_documents.sh).
set(_pf_layers filesel/preview/format platform)

selvo_add_gtest(preview_format_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RtfFileTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/RtfReaderTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CompoundFileTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/FilePreviewPagesTest.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/CompoundFileWriter.cpp
  LAYERS ${_pf_layers})
target_compile_definitions(preview_format_tests PRIVATE PREVIEW_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/preview")

foreach(_fuzz rtf cfb pages)
  selvo_add_fuzz_replay(preview_format_fuzz_${_fuzz}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/Fuzz_${_fuzz}.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/${_fuzz}
    LAYERS ${_pf_layers})
  # Under the sanitizers no input may make an allocation above 1 MiB.
  if(SELVO_SANITIZE)
    set_tests_properties(preview_format_fuzz_${_fuzz} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=max_allocation_size_mb=1")
  endif()
endforeach()
