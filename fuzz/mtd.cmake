# The .mtd reader (with the printer's report over whatever it read) and the three list files.
acord_add_fuzzer(fuzz_mtd_reader
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mtd_reader.cpp
  LIBS acord_mtd nubrel_core)
acord_add_fuzzer(fuzz_list_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_list_files.cpp
  LIBS acord_mtd)
