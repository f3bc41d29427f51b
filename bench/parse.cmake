# The plug-in's parse and write throughput through the host with the real Veskor.lil, beside
# one plain ICU conversion of the same bytes in the same run.
find_package(ICU REQUIRED COMPONENTS uc data)
acord_add_bench(bench_parse SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/parse_bench.cpp
  LIBS acord_host acord_mtd ICU::uc ICU::data)
add_dependencies(bench_parse Veskor)
target_compile_definitions(bench_parse PRIVATE VESKOR_LIL="$<TARGET_FILE:Veskor>")
