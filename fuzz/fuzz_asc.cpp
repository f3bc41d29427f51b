// ASC standard files through the whole conversion, in memory. An input holding "@@@@" is
// REPEAT.DAT text before it and the ASC file after it; otherwise all of it is the ASC file
// and the repetition table is a fixed one. Inputs of odd length start from a STDFILE.MTE
// that ends in a partial record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/talmek_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view repeatText = talmek_fuzz::kRepeatText;
  std::string_view asc = input;
  size_t marker = input.find("@@@@");
  if (marker != std::string_view::npos) {
    repeatText = input.substr(0, marker);
    asc = input.substr(marker + 4);
  }
  talmek::RepeatTable repeats = talmek::RepeatTable::fromText(repeatText);
  talmek::SegmentNameTable names = talmek::SegmentNameTable::fromBytes(talmek_fuzz::kNameText);
  // A STDFILE.MTE cut inside a record now and then: new records must still start on a
  // record boundary.
  std::string_view snapshot = size % 2 == 0 ? "910011MHG2" : "910011MHG2910";
  talmek_fuzz::convertInMemory(std::string(asc), repeats, names, snapshot);
  return 0;
}
