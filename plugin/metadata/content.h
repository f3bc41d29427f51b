// A loaded .mtd file: read from the directory, checked, and decoded once into what a holder
// reads (entries, names, the decoder's walk as steps).
//
// Contract: loadMtdFile reads and checks a file without any lock (never call it under
// cacheLock) and returns nullptr for anything that cannot be used, which the cache then
// remembers as missing. A returned content is never changed afterwards, except for the
// host's ids of its names and its prepared run (ForTable, which makes its own publication
// safe), so holders read it without a lock for as long as they hold its slot.
#ifndef ACORD_PLUGIN_METADATA_CONTENT_H_
#define ACORD_PLUGIN_METADATA_CONTENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mtd/mtd_format.h"
#include "plugin/metadata.h"

namespace veskor::metadata {

// A loaded .mtd file, decoded once when it is loaded and never changed afterwards, except
// for the host's ids of its step names, filled in once by a holder.
struct MtdContent {
  std::vector<uint8_t> bytes;          // the file after its 32-byte header
  std::vector<mtd::MtdEntry> entries;  // maxVars entries
  std::vector<char16_t> unicodeNames;  // the Unicode names area, units aligned
  std::vector<uint32_t> nameLengths;   // units of each entry's Unicode name
  std::vector<FieldStep> steps;        // the decoder's walk; empty with stepsUsable false
  bool stepsUsable = false;
  bool stepsWritable = false;  // see SlotView
  int64_t stepsReach = 0;      // see SlotView
  int64_t elementCount = 0;    // see SlotView
  // Made by a holder after loading; the only part of a loaded file that changes.
  mutable NameIds stepNameIds;
  mutable ForTable<PreparedRun> preparedRun;
  mutable NameIds entryNameIds;
  int32_t groupLength = 0;
  int64_t initStringAt = -1;  // index into bytes; -1: no init string
};

// The decoded content of a sound file, or nullptr for a missing, unreadable or damaged one;
// absent tells a name that is not in the directory at all (see readRegularFile).
std::unique_ptr<const MtdContent> loadMtdFile(const std::string& path, bool& absent);

}  // namespace veskor::metadata

#endif  // ACORD_PLUGIN_METADATA_CONTENT_H_
