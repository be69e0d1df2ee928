# One radio with 5,000 and 50,000 listeners: connecting, one broadcast and freeing.
quillon_add_benchmark(radio_bench radio_bench.cpp LIBS quillon_core)
