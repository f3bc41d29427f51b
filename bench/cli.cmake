# The host's renderers and message splitter, each beside a plain pass over the same data in
# the same run (nlohmann's own dump and parse of the same JSON; a byte count over the file).
find_package(nlohmann_json REQUIRED)
acord_add_bench(bench_render SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp
  LIBS acord_host nlohmann_json::nlohmann_json)
