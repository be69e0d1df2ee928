# The fuzzing build: clang with libFuzzer's coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer over the libraries the harnesses read with; the
# harnesses themselves link libFuzzer's driver (tests/fuzz).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUILLON_FUZZ needs clang (cmake -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -O1 -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
