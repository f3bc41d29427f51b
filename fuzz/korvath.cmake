# Copybook text through the whole compiler: statements, layout, entries, image, .mtd bytes.
acord_add_fuzzer(fuzz_copybook
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_copybook.cpp
  LIBS korvath_core)
