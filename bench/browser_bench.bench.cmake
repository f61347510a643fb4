# bench/browser_bench: the browser model's measurements as a program of its own,
# selvo-bench-browser. The browser model links Boost.Regex and with it ICU, whose libraries cost
# every process that loads them some MiB of resident memory at start: the engine's commands in
# selvo-bench, whose peak memory is what they measure, must not carry them. `selvo-bench browser`
# runs this program (bench/BrowserCommand.cpp).
add_executable(selvo-bench-browser ${CMAKE_CURRENT_LIST_DIR}/browser_bench.cpp
               ${CMAKE_CURRENT_LIST_DIR}/BenchSupport.cpp ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
selvo_own_code(selvo-bench-browser)
target_include_directories(selvo-bench-browser PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(selvo-bench-browser PRIVATE selvo_alloc_operators benchmark::benchmark)
selvo_link_layers(selvo-bench-browser filesel/model uikit/core engine model storage platform)
add_dependencies(selvo-bench selvo-bench-browser)
