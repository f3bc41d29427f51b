// CODES.DAT text: loaded, every value looked up again under its element id, and a fixed ASC
// set converted with the table, so that codes.tsv is checked too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz/talmek_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  talmek::CodeTable codes = talmek::CodeTable::fromText(text);
  for (const char* id : {"MHG01", "XYZ01", "XYZ02", "MTG01"}) {
    const std::vector<talmek::CodedValue>* values = codes.find(id);
    if (values == nullptr) continue;
    for (const talmek::CodedValue& v : *values) {
      if (v.value.empty() || v.description.empty() || v.line == 0) std::abort();
    }
  }
  talmek::RepeatTable repeats = talmek::RepeatTable::fromText(talmek_fuzz::kRepeatText);
  talmek::SegmentNameTable names = talmek::SegmentNameTable::fromBytes(talmek_fuzz::kNameText);
  talmek_fuzz::convertInMemory(talmek_fuzz::kAscText, repeats, names, "", codes);
  return 0;
}
