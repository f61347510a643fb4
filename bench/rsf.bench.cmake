selvo_bench_layers(engine storage platform)
selvo_bench_libs(ZLIB::ZLIB)
