# The metadata cache's acquire/release pair over 1 to 16 threads, beside an uncontended
# std::mutex lock/unlock pair in the same run.
acord_add_bench(bench_metadata SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/metadata_bench.cpp
  LIBS veskor_core)
