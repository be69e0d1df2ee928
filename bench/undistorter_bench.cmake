# Time the user-interface thread spends on each image the undistorter works through.
quillon_add_benchmark(undistorter_bench undistorter_bench.cpp LIBS quillon_drevant)
