// ASC standard files through the whole conversion, in memory. An input holding "@@@@" is
// REPEAT.DAT text before it and the ASC file after it; otherwise all of it is the ASC file
// and the repetition table is a fixed one.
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
  talmek_fuzz::convertInMemory(std::string(asc), repeats, names, "910011MHG2");
  return 0;
}
