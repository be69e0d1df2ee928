# The core's full calculation on projects of two sizes, and one broadcast of the core to
# many listeners against plain function calls.
quillon_add_benchmark(dv_core_bench dv_core_bench.cpp LIBS quillon_drevant)
