# bench/preview_stall: the GUI thread's longest stalls while found files are previewed in the
# real main window (offscreen). Its smoke test checks the JSON line only, on the preview fixture.
selvo_main_window_bench(preview_stall SMOKE PreviewStallSmokeTest.py
  ARGS ${CMAKE_SOURCE_DIR}/tests/fixtures/preview)
