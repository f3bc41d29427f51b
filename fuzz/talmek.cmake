# The converter's inputs: ASC files, REPEAT.DAT, defnames.dat and CODES.DAT, each through the
# real reading code and a whole conversion in memory.
foreach(target fuzz_asc fuzz_repeat_dat fuzz_defnames fuzz_codes_dat)
  acord_add_fuzzer(${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    LIBS talmek_core)
endforeach()
