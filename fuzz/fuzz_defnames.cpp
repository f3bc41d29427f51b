// defnames.dat bytes: loaded, looked up by every entry's code, written as SEGNAME.MTE, and
// used to name the segments of a fixed ASC set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/talmek_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  talmek::SegmentNameTable names = talmek::SegmentNameTable::fromBytes(bytes);
  size_t lineEnds = 0;
  for (char c : names.segmentNameFile()) lineEnds += c == '\n';
  if (lineEnds != names.entries().size()) std::abort();
  for (const std::string& entry : names.entries()) {
    if (entry.empty()) std::abort();
    names.find(std::string_view(entry).substr(0, 4));
  }
  talmek::RepeatTable repeats = talmek::RepeatTable::fromText(talmek_fuzz::kRepeatText);
  talmek_fuzz::convertInMemory(talmek_fuzz::kAscText, repeats, names, "");
  return 0;
}
