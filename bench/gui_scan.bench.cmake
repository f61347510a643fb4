# bench/gui_scan: the GUI thread's longest stalls while a scan fills the real main window
# (offscreen). Its smoke test checks the JSON line only, on the small NTFS fixture.
selvo_main_window_bench(gui_scan SMOKE GuiScanSmokeTest.py
  ARGS $<TARGET_FILE:selvo-bench> ${CMAKE_SOURCE_DIR}/tests/fixtures/ntfs)
