# The host's tree building and code page conversion, beside plain ICU in the same run.
find_package(ICU REQUIRED COMPONENTS uc data)
acord_add_bench(bench_host SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/host_bench.cpp
  LIBS acord_host ICU::uc ICU::data)
if(TARGET testplugin)
  # The host's own share of a parse, over the small test plug-in of tests/host.
  add_dependencies(bench_host testplugin)
  target_compile_definitions(bench_host PRIVATE
    HOST_TEST_PLUGIN="$<TARGET_FILE:testplugin>")
endif()
