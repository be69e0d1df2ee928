# Duplicate removal over data-marker and lookup-table containers of thousands of repeated names.
quillon_add_benchmark(lf_duplicates_bench lf_duplicates_bench.cpp LIBS quillon_logformat)
