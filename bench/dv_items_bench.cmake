# Placing continuous-interval end points along a depth range against the raw SQLite floor.
quillon_add_benchmark(dv_items_bench dv_items_bench.cpp LIBS quillon_drevant SQLite::SQLite3)
