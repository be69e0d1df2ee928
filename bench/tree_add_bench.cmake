# Adding one log format to the tree editor of a file with 100 and with 1000 log formats.
quillon_add_benchmark(tree_add_bench tree_add_bench.cpp LIBS quillon_editor)
