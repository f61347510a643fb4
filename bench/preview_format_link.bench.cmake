# preview-format (PreviewFormatBench.cpp) reads through the Qt-free preview readers and writes its
# compound files with the tests' writer.
target_sources(selvo-bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/CompoundFileWriter.cpp)
selvo_link_layers(selvo-bench filesel/preview/format)
