// Any bytes as a .mtd file: the reader must keep to the bytes it holds, whatever the header
// claims, and the printer must format whatever the reader gives.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "mtd/mtd_format.h"
#include "tools/nubrel/nubrel.h"

namespace {
// Reads every byte of a view so that an out-of-bounds view shows under the sanitizer.
template <typename View>
unsigned touch(const View& v) {
  unsigned sum = 0;
  for (auto c : v) sum += static_cast<unsigned>(c);
  return sum;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mtd::MtdReader reader;
  const bool sound = reader.load(std::vector<uint8_t>(data, data + size));
  if (sound != reader.problem().ok()) __builtin_trap();
  if (!sound && reader.problem().what.empty()) __builtin_trap();

  const mtd::MtdHeader& h = reader.header();
  if (size >= static_cast<size_t>(mtd::kHeaderSize)) {
    // The header decodes and encodes back to the same 32 bytes.
    uint8_t again[mtd::kHeaderSize];
    h.encodeTo(again);
    for (int i = 0; i < mtd::kHeaderSize; ++i) {
      if (again[i] != data[i]) __builtin_trap();
    }
  }
  if (reader.entryCount() < 0 || (h.maxVars >= 0 && reader.entryCount() > h.maxVars)) {
    __builtin_trap();
  }

  volatile unsigned sink = 0;
  for (int32_t i = -1; i <= reader.entryCount(); ++i) {
    const mtd::MtdEntry e = reader.entry(i);
    sink = sink + static_cast<unsigned>(e.ofs) + static_cast<unsigned>(e.leng) +
           static_cast<unsigned>(e.depending);
    sink = sink + touch(reader.name(i)) + touch(reader.nameAtComputedArea(i)) +
           touch(reader.unicodeName(i));
  }
  if (const auto init = reader.initString()) sink = sink + touch(*init);

  std::ostringstream report;
  nubrel::writeReport(reader, report);
  return 0;
}
