// The metadata directory and the names of its files: the directory taken from the
// environment, what it looked like (its stamp), the names a slot stores and compares, the
// check that keeps a name inside the directory, and the one reader of files from it.
//
// Contract: everything here is plain data and pure functions, safe from any thread, except
// that readRegularFile opens and reads a file (never call it under cacheLock). A SlotName is
// the key every other part of the cache compares; a name is only ever opened when
// isSafeFileName accepts it.
#ifndef ACORD_PLUGIN_METADATA_NAMES_H_
#define ACORD_PLUGIN_METADATA_NAMES_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/metadata.h"

namespace veskor::metadata {

constexpr uint8_t kFreeMarker = 0xBB;  // fills fileName of a free slot
constexpr size_t kMaxFileName = kFileNameSize - 1;

// A slot's fileName (kFileNameSize bytes: first byte 0: empty; all 0xBB: free), widened by
// bytes that are always 0 so that a lookup compares whole names in two word compares.
constexpr size_t kNameKeySize = 16;
static_assert(kNameKeySize >= size_t{kFileNameSize});
struct SlotName {
  std::array<uint8_t, kNameKeySize> bytes{};
  uint64_t word(int k) const {
    uint64_t w;
    std::memcpy(&w, bytes.data() + 8 * k, sizeof w);
    return w;
  }
  static SlotName fromWords(uint64_t a, uint64_t b) {
    SlotName n;
    std::memcpy(n.bytes.data(), &a, sizeof a);
    std::memcpy(n.bytes.data() + 8, &b, sizeof b);
    return n;
  }
  bool operator==(const SlotName& other) const {
    return ((word(0) ^ other.word(0)) | (word(1) ^ other.word(1))) == 0;
  }
};
static_assert(sizeof(SlotName) == 2 * sizeof(uint64_t));

inline uint64_t hashOf(const SlotName& n) {
  const uint64_t h = n.word(0) * 0x9E3779B97F4A7C15ULL ^ n.word(1) * 0xC2B2AE3D27D4EB4FULL;
  return h ^ (h >> 29);
}

constexpr SlotName freeName() {
  SlotName n;
  for (int i = 0; i < kFileNameSize; ++i) n.bytes[i] = kFreeMarker;
  return n;
}
inline constexpr SlotName kFreeName = freeName();

inline bool isEmpty(const SlotName& n) { return n.bytes[0] == 0; }
inline bool isFree(const SlotName& n) { return n == kFreeName; }
inline bool isLoaded(const SlotName& n) { return !isEmpty(n) && !isFree(n); }

// name: at most kFileNameSize - 1 characters; the rest is zero-filled.
inline SlotName nameKey(std::string_view name) {
  SlotName n;
  std::memcpy(n.bytes.data(), name.data(), std::min(name.size(), kMaxFileName));
  return n;
}

std::string_view storedName(const SlotName& n);

// Names come from the message (segment code, version characters): one that could leave the
// metadata directory, or that cannot be stored in a slot, is never opened.
bool isSafeFileName(std::string_view name);

// A name built from the code and up to two version characters, without allocating. A name
// too long for a slot keeps one character more than fits, so isSafeFileName refuses it.
class FileName {
 public:
  explicit FileName(std::string_view code) { append(code); }
  void append(std::string_view s) {
    const size_t n = std::min(s.size(), sizeof(text_) - length_);
    if (n > 0) std::memcpy(text_ + length_, s.data(), n);
    length_ += n;
  }
  void append(char c) {
    if (length_ < sizeof(text_)) text_[length_++] = c;
  }
  std::string_view view() const { return {text_, length_}; }

 private:
  char text_[kMaxFileName + 1];  // only the first length_ are ever read
  size_t length_ = 0;
};

// The directory named by ACORDMETADIR (cut to its first 254 characters), or the default
// one; "" or ending in the platform's separator.
std::string directoryFromEnvironment();

// What the metadata directory looked like: a failure recorded with a stamp is still a
// failure while the directory shows the same stamp (no file was added, renamed or removed).
struct DirectoryStamp {
  int64_t modified = 0;  // ns since 1970; 0: unknown, proves nothing
  int64_t changed = 0;
  uint64_t inode = 0;
  bool operator==(const DirectoryStamp&) const = default;
};

// The directory's stamp; a directory modified within kDirectorySettled before now gives the
// unknown stamp, since it might change again within the same tick of the file system's clock
// without its modification time moving. (Its change time is compared, not required to be
// settled: a file added later moves both.)
DirectoryStamp directoryStamp(const std::string& directory);

// The whole content of path when it is a regular file of at most limit bytes. The file is
// opened without blocking, so that a FIFO or device named like a metadata file cannot stop
// the thread, and checked before anything is read from it. absent, when given, tells whether
// the name is in the directory under no form at all: not even a link whose target is missing.
std::optional<std::vector<uint8_t>> readRegularFile(const std::string& path, int64_t limit,
                                                    bool* absent = nullptr);

}  // namespace veskor::metadata

#endif  // ACORD_PLUGIN_METADATA_NAMES_H_
