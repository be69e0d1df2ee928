# Opening, loading and saving a ".LogFormats" file against the raw SQLite floor.
quillon_add_benchmark(lf_file_bench lf_file_bench.cpp LIBS quillon_logformat SQLite::SQLite3)
