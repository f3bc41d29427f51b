# The plug-in over talmek's metadata from samples/standard and realistic messages, parse,
# write and round trip on 1 and 8 threads beside an ICU pass of the same bytes (a plain
# program: it prints its own ratios).
find_package(ICU REQUIRED COMPONENTS uc data)
add_executable(bench_realistic ${CMAKE_CURRENT_SOURCE_DIR}/realistic_bench.cpp)
target_link_libraries(bench_realistic PRIVATE acord_host ICU::uc ICU::data)
add_dependencies(bench_realistic Veskor talmek korvath)
target_compile_definitions(bench_realistic PRIVATE
  VESKOR_LIL="$<TARGET_FILE:Veskor>"
  TALMEK_EXE="$<TARGET_FILE:talmek>"
  KORVATH_EXE="$<TARGET_FILE:korvath>"
  ACORD_SAMPLES="${CMAKE_SOURCE_DIR}/samples")
