# The fields view: the typing of one field from arbitrary entries and characters, and the
# CSV and workbook renderers fed views built from arbitrary fields.
foreach(target fuzz_views_typing fuzz_views_csv fuzz_views_xlsx)
  acord_add_fuzzer(${target}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp
    LIBS acord_host)
endforeach()
# The plug-in's statistics record with arbitrary counter values, on its static core.
acord_add_fuzzer(fuzz_statistics
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_statistics.cpp
  LIBS veskor_core)
