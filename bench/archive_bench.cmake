# Archiving a project folder against libzip alone and against the zip command.
quillon_add_benchmark(archive_bench archive_bench.cpp LIBS quillon_core PkgConfig::LIBZIP)
