# Evaluating, integrating and searching path surveys, and the separations of many holes.
quillon_add_benchmark(survey_bench ${CMAKE_CURRENT_LIST_DIR}/survey_bench.cpp
  LIBS quillon_drevant)
