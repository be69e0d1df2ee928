# Changing a logging project's log format against opening, loading and saving it.
quillon_add_benchmark(dv_change_log_format_bench dv_change_log_format_bench.cpp LIBS quillon_drevant SQLite::SQLite3)
