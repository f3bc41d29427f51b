# The host's intake: archives (ZIP, gzip, tar inside gzip) expanded under a limit, and the
# include/exclude patterns that choose a directory's files.
acord_add_fuzzer(fuzz_archive
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_archive.cpp
  LIBS acord_host)
acord_add_fuzzer(fuzz_patterns
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_patterns.cpp
  LIBS acord_host)
