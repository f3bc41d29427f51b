# The converter's three inputs: ASC files, REPEAT.DAT and defnames.dat, each through the
# real reading code and a whole conversion in memory.
foreach(target fuzz_asc fuzz_repeat_dat fuzz_defnames)
  acord_add_fuzzer(${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    LIBS talmek_core)
endforeach()
