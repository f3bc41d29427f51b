# The host's tree readers (XML and JSON, with a round trip through both writers) and the
# message splitter.
acord_add_fuzzer(fuzz_tree
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tree.cpp
  LIBS acord_host)
acord_add_fuzzer(fuzz_split
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_split.cpp
  LIBS acord_host)
