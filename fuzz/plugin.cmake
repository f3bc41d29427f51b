# The parser plug-in as the broker drives it: any bytes parsed (and written back when they
# parse), any tree written (built from bytes, or read from XML/JSON text), management
# requests, and concatenated messages split by the host's splitter against each message
# parsed alone; by the real Veskor.lil loaded through the host over the end-to-end tests'
# metadata directory.
foreach(target fuzz_parse fuzz_write fuzz_write_text fuzz_mgmt fuzz_split_parse)
  acord_add_fuzzer(${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    LIBS acord_host acord_mtd)
  add_dependencies(${target} Veskor)
  target_compile_definitions(${target} PRIVATE VESKOR_LIL="$<TARGET_FILE:Veskor>")
endforeach()
# clang leaves the sanitizer runtime out of shared libraries: the plug-in finds it in the
# fuzzer executable that loads it, so its link may not insist on resolving everything.
target_link_options(Veskor PRIVATE -Wl,-z,undefs)
