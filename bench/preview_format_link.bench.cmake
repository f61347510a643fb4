# preview-format (PreviewFormatBench.cpp) reads through the Qt-free preview readers and writes its
# compound files with the tests' writer (in the test toolkit that selvo-bench links).
selvo_link_layers(selvo-bench filesel/preview/format)
