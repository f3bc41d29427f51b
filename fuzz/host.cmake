# The host's support API: element operations driven by the input (links, values, bounded
# reads, flags), and the code page conversions of arbitrary bytes and UTF-16 units.
acord_add_fuzzer(fuzz_host_api
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_host_api.cpp
  LIBS acord_host)
acord_add_fuzzer(fuzz_host_codepage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_host_codepage.cpp
  LIBS acord_host)
