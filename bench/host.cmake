# The host's tree building and code page conversion, beside plain ICU in the same run.
find_package(ICU REQUIRED COMPONENTS uc data)
acord_add_bench(bench_host SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host_bench.cpp
  LIBS acord_host ICU::uc ICU::data)
