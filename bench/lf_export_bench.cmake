# Exporting a large log format to a workbook, against the workbook library alone.
quillon_add_benchmark(lf_export_bench ${CMAKE_CURRENT_LIST_DIR}/lf_export_bench.cpp
  LIBS quillon_logformat)
