// REPEAT.DAT text: loaded, every row looked up with a line made from its own key, and a
// fixed ASC set converted with the table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/talmek_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  talmek::RepeatTable repeats = talmek::RepeatTable::fromText(text);
  if (repeats.rows().size() > talmek::RepeatTable::kMaxRows) std::abort();
  for (const talmek::RepeatRow& row : repeats.rows()) {
    if (row.groupName.size() > talmek::RepeatRow::kMaxGroupName) std::abort();
    std::string line(talmek::kAscLineSize, ' ');
    line.replace(talmek::kSegmentCodeOfs, 4, row.key.data(), 4);
    line.replace(talmek::kElementIdOfs, 5, row.key.data() + 4, 5);
    talmek::RepeatMatch m = repeats.find(talmek::AscLine::fromText(line));
    if (m.count < 1) std::abort();
  }
  talmek::SegmentNameTable names = talmek::SegmentNameTable::fromBytes(talmek_fuzz::kNameText);
  talmek_fuzz::convertInMemory(talmek_fuzz::kAscText, repeats, names, "");
  return 0;
}
