// Any bytes as a segment's .mtd file in the metadata directory, loaded through the cache.
// What the cache hands out must be walkable without leaving it: every link in range, every
// walk over the members ending, every name ending inside the names area, the init string
// covering the record.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/metadata.h"

namespace {

std::string gPath;

void setUpOnce() {
  if (!gPath.empty()) return;
  std::string dir = (std::filesystem::temp_directory_path() / "fuzz-mtd-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) abort();
  setenv("ACORDMETADIR", dir.c_str(), 1);
  veskor::resetMetadataForTesting();
  gPath = dir + "/FUZZ.mtd";
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Walks the whole tree from the root by childFirst / siblingNext, as the decoder does, with
// each walk kept inside its group's range: every entry must be met at most once.
void walkOnce(const veskor::SlotView& v) {
  std::vector<bool> seen(static_cast<size_t>(v.maxVars), false);
  struct Level {
    int32_t next;  // the member to visit next, 0 when the group is done
    int32_t last;  // the group's childLast
  };
  std::vector<Level> stack;
  seen[0] = true;
  if (v.entries[0].childFirst != 0)
    stack.push_back({v.entries[0].childFirst, v.entries[0].childLast});
  while (!stack.empty()) {
    Level& top = stack.back();
    const int32_t m = top.next;
    if (m == 0 || m > top.last) {
      stack.pop_back();
      continue;
    }
    check(m > 0 && m < v.maxVars && !seen[static_cast<size_t>(m)]);
    seen[static_cast<size_t>(m)] = true;
    const mtd::MtdEntry& e = v.entries[m];
    top.next = e.siblingNext;
    if (e.childFirst != 0) stack.push_back({e.childFirst, e.childLast});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpOnce();
  std::FILE* f = std::fopen(gPath.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  // The previous input's file is cached under the same name: flush it so this one is read.
  veskor::flushAllMetadata();

  const int slot = veskor::acquireMetadata(nullptr, "FUZZ", 0);
  if (slot < 0) return 0;
  const veskor::SlotView v = veskor::slotView(slot);
  check(v.maxVars >= 0 && v.groupLength >= 0);
  unsigned sum = 0;
  for (int32_t i = 0; i < v.maxVars; ++i) {
    const mtd::MtdEntry& e = v.entries[i];
    for (int32_t link : {e.parent, e.childFirst, e.childLast, e.siblingNext, e.siblingPrev}) {
      check(link >= 0 && link < v.maxVars);
    }
    int32_t u = e.unicodeNameOfs;
    check(u >= 0);
    while (true) {
      check(u < v.unicodeNamesUnits);
      if (v.unicodeNames[u] == 0) break;
      sum += v.unicodeNames[u++];
    }
  }
  if (v.maxVars > 0) walkOnce(v);
  if (v.initString != nullptr) {
    check(v.initStringLength >= v.groupLength);
    for (int32_t i = 0; i < v.initStringLength; ++i) sum += v.initString[i];
  }
  veskor::releaseMetadata(slot);
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
