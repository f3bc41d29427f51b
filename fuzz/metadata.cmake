# Any bytes as a .mtd file loaded through the plug-in's metadata cache, and a walk over what
# the cache hands out.
acord_add_fuzzer(fuzz_metadata_load
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_metadata_load.cpp
  LIBS veskor_core)
# Any bytes as the three list files, read by the plug-in from its metadata directory, then
# metadata choices through them.
acord_add_fuzzer(fuzz_version_choice
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_version_choice.cpp
  LIBS veskor_core)
