# Removing many segments (and a photograph with them) of a logging project, and a core-block
# merge that fails at its last row.
quillon_add_benchmark(dv_removal_bench dv_removal_bench.cpp LIBS quillon_drevant SQLite::SQLite3)
