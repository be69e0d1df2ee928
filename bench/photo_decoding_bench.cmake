# Reading a 24-megapixel photograph, sequential and progressive, against libjpeg-turbo alone.
quillon_add_benchmark(photo_decoding_bench photo_decoding_bench.cpp
  LIBS quillon_drevant JPEG::JPEG)
