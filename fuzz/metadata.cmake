# Any bytes as a .mtd file loaded through the plug-in's metadata cache, and a walk over what
# the cache hands out.
acord_add_fuzzer(fuzz_metadata_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_metadata_load.cpp
  LIBS veskor_core)
