// Which file a held cache slot serves, read from the content itself: the test files name their
// root after the file.
#ifndef ACORD_TESTS_PLUGIN_METADATA_SLOT_NAME_H_
#define ACORD_TESTS_PLUGIN_METADATA_SLOT_NAME_H_

#include <string>

#include "plugin/metadata.h"

namespace metadata_test {

inline std::string servedName(int slot) {
  const veskor::SlotView v = veskor::slotView(slot);
  if (v.entries == nullptr || v.maxVars < 1) return "";
  std::string out;
  for (const char16_t* p = v.unicodeNames + v.entries[0].unicodeNameOfs; *p != 0; ++p) {
    out.push_back(static_cast<char>(*p));
  }
  return out;
}

}  // namespace metadata_test

#endif  // ACORD_TESTS_PLUGIN_METADATA_SLOT_NAME_H_
