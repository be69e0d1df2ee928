# Opening, loading and saving a logging project file against the sqlite3 C API floor.
quillon_add_benchmark(dv_project_bench dv_project_bench.cpp LIBS quillon_drevant SQLite::SQLite3)
