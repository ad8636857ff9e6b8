# Adds the benchmarks to a build of the tree without a line in the tree's
# own CMake files: given as CMAKE_PROJECT_kelo_tal_INCLUDE (bench/run.sh does
# so), it runs right after project() and defers the benchmark targets to the
# end of the top-level file, when every library target exists. (A deferred
# call reads its variables when it runs, hence the variable of our own.)
set(KELO_BENCH_DIR ${CMAKE_CURRENT_LIST_DIR})
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${KELO_BENCH_DIR}/targets.cmake)
