selvo_add_gtest(rsf_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RSDataEx.test.cpp
  LAYERS engine storage platform
  LIBS ZLIB::ZLIB)

# Writes the committed fuzz corpus (run by hand: rsf_corpus_gen tests/engine/rsf_corpus).
add_executable(rsf_corpus_gen ${CMAKE_CURRENT_LIST_DIR}/rsf_corpus_gen.cpp)
selvo_own_code(rsf_corpus_gen)
target_link_libraries(rsf_corpus_gen PRIVATE selvo_alloc_operators)
selvo_link_layers(rsf_corpus_gen engine storage platform)

selvo_add_fuzz_replay(rsf_fuzz_replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rsf_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/rsf_corpus
  LAYERS engine storage platform)
