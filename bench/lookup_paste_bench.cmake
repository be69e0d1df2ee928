# A paste of spreadsheet rows into a lookup table, bare and shown in its card.
quillon_add_benchmark(lookup_paste_bench ${CMAKE_CURRENT_LIST_DIR}/lookup_paste_bench.cpp
  LIBS quillon_editor)
