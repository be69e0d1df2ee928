# Rows of a logging project's images and free items against the raw SQLite floor, and the
# core's registers of elements.
quillon_add_benchmark(dv_images_bench dv_images_bench.cpp LIBS quillon_drevant SQLite::SQLite3)
