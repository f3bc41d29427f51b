// Any bytes as the three list files the plug-in reads (STDFILE.MTE, DEFFILE.MTE,
// SEGNAME.MTE), then a few segments whose metadata is chosen through them: every choice
// must end at a file that exists and belongs to the segment, or at none, and leave no hold.
//
// Input: STDFILE bytes 0xFF DEFFILE bytes 0xFF SEGNAME bytes 0xFF, then choices of 10 bytes
// each: segment code (4), version character (1), a version selector item (5).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/metadata.h"
#include "tests/plugin/metadata_slot_name.h"
#include "tests/plugin/metadata_test_files.h"

namespace {

// Files present: the code with no, one and two version characters.
const char* const kFiles[] = {"2TRG",  "2TRG1", "2TRGA", "2TRG10", "1MHG",
                              "1MHG3", "5PIN3", "5DRV",  "5DRV05", "3MTG1"};
std::string gDir;

void setUpOnce() {
  if (!gDir.empty()) return;
  std::string dir = (std::filesystem::temp_directory_path() / "fuzz-lists-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) abort();
  gDir = dir;
  for (const char* f : kFiles) {
    const std::vector<uint8_t> bytes = metadata_test::recordFile(f);
    std::FILE* out = std::fopen((gDir + "/" + f + ".mtd").c_str(), "wb");
    if (out == nullptr) abort();
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  setenv("ACORDMETADIR", gDir.c_str(), 1);
  veskor::resetMetadataForTesting();
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void writeList(const char* name, std::string_view bytes) {
  std::FILE* out = std::fopen((gDir + "/" + name).c_str(), "wb");
  if (out == nullptr) abort();
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

// A served file belongs to the code and is one of the files present.
void checkServed(int slot, std::string_view code) {
  if (slot < 0) return;
  check(slot < veskor::kCacheSlots);
  const std::string name = metadata_test::servedName(slot);
  check(name.compare(0, 4, code) == 0 && name.size() <= 6);
  bool known = false;
  for (const char* f : kFiles) known = known || name == f;
  check(known);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpOnce();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[4];
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t end = input.find('\xFF', at);
    if (end == std::string_view::npos) {
      parts[i] = input.substr(at);
      at = input.size();
    } else {
      parts[i] = input.substr(at, end - at);
      at = end + 1;
    }
  }
  parts[3] = input.substr(at);
  writeList("STDFILE.MTE", parts[0]);
  writeList("DEFFILE.MTE", parts[1]);
  writeList("SEGNAME.MTE", parts[2]);
  veskor::flushAllMetadata();  // reads the lists

  const std::string_view choices = parts[3];
  veskor::MetadataHolds holds;
  for (size_t c = 0; c + 10 <= choices.size() && c < 80; c += 10) {
    const std::string_view code = choices.substr(c, 4);
    const char16_t version = static_cast<unsigned char>(choices[c + 4]);
    // The selector as the context holds it: NUL-terminated single-byte text.
    std::string selector(choices.substr(c + 5, 5));
    selector.push_back('\0');
    const int slot = veskor::acquireMetadata(selector.c_str(), code, version);
    checkServed(slot, code);
    veskor::releaseMetadata(slot);
    const int held = holds.acquire(selector.c_str(), code, version);
    check(held == slot);
    const std::string found = veskor::findSegmentCode(choices.substr(c, 10));
    check(found.empty() || found.size() == 4);
  }
  holds.releaseAll();
  for (int s = 0; s < veskor::kCacheSlots; ++s) {
    check(veskor::slotDebugForTesting(s).useCount == 0);
  }
  return 0;
}
