// The metadata directory, its three list files and the process-wide cache of loaded .mtd
// files, shared by every parser context on every broker thread.
//
// Contract (hold / release, as in a reference-counted cache):
//   - acquireMetadata finds or loads the .mtd file of one segment and hands out a hold on
//     the slot that keeps it; slotView gives what the holder may read; releaseMetadata gives
//     the hold back. A slot is never cleared or reused while it is held, so what slotView
//     returned stays valid, unlocked, until the matching release.
//   - flushMetadata / flushAllMetadata only mark slots: a held slot keeps serving until its
//     last release, then becomes free. Memory is released when a free slot is reused.
//   - One lock, cacheLock(), guards the slots, the four cache counters and the lists. It is
//     never re-entered and no other lock is taken while it is held; no broker call is made
//     under it.
#ifndef ACORD_PLUGIN_METADATA_H_
#define ACORD_PLUGIN_METADATA_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "mtd/mtd_format.h"

namespace veskor {

inline constexpr int kCacheSlots = 200;
// A slot's fileName: at most 12 characters and a terminator.
inline constexpr int kFileNameSize = 13;

// Creates the cache (all slots empty, counters 0), fixes the metadata directory from
// ACORDMETADIR and reads the three list files. Called once, before any other operation.
void initMetadata();

// The metadata of one segment. selector: nullptr or NUL-terminated code page 437 text read as
// 5-character items (standard number, standard version); code: the 4-byte segment code;
// versionCharacter: the segment's version character as one UTF-16 unit (<= 0x30 means none).
// Tries the selected name, then code + default version, then the bare code.
// Returns the held slot (0..kCacheSlots-1) or -1 when no usable file exists; -1 changes no
// counter. Takes cacheLock.
int acquireMetadata(const char* selector, std::string_view code, char16_t versionCharacter);

// What the holder of a slot may read, valid until it releases the slot.
struct SlotView {
  int32_t maxVars = 0;
  int32_t groupLength = 0;
  const mtd::MtdEntry* entries = nullptr;  // maxVars decoded entries
  const char16_t* unicodeNames = nullptr;  // the Unicode names area, decoded (aligned)
  int32_t unicodeNamesUnits = 0;           // units in unicodeNames
  const uint8_t* initString = nullptr;     // nullptr when the file has none
  int32_t initStringLength = 0;            // bytes from initStringOfs to the end of the file
};
// slot must be held by the caller. What a loaded file guarantees (a file that breaks any of
// it is treated as missing): every link index of an entry lies in 0..maxVars-1; a group's
// childFirst is its own index + 1 and at most its childLast; group ranges nest, and a
// siblingNext is 0 or lies after its entry's whole range and inside the enclosing group's,
// so a walk over members meets each entry once; every unicodeNameOfs and its name's
// terminator lie inside unicodeNames; groupLength is not negative and initStringLength is at
// least groupLength when initString is set. Offsets and lengths of fields are not checked.
SlotView slotView(int slot);

// Gives up one hold. A slot index that is out of range or not held is ignored.
void releaseMetadata(int slot);

// The code of the first SEGNAME.MTE line whose name equals name; "" when none does or the
// list is absent. Takes cacheLock.
std::string findSegmentCode(std::string_view name);

// Flushes every slot whose fileName starts with prefix (an empty prefix matches every slot):
// an idle slot becomes free, a held one is freed at its last release. Takes cacheLock.
void flushMetadata(std::string_view prefix);
// Flushes every slot, then reloads the list files. Takes cacheLock.
void flushAllMetadata();
// Discards the three lists and reads them again. The caller holds cacheLock.
void reloadListFiles();

// A mutual-exclusion lock for short critical sections: a waiter spins briefly on the lock
// word before it sleeps, because the sections it guards (a slot lookup, a use-count change)
// last far less than putting a thread to sleep and waking it costs. Not re-entrant.
// Usable with std::lock_guard.
class CacheLock {
 public:
  void lock() {
    uint32_t expected = kUnlocked;
    if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      lockContended();
    }
  }
  void unlock() {
    if (state_.exchange(kUnlocked, std::memory_order_release) == kLockedWithWaiters) {
      state_.notify_one();
    }
  }

 private:
  static constexpr uint32_t kUnlocked = 0;
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kLockedWithWaiters = 2;  // an unlock must wake a sleeper
  void lockContended();
  std::atomic<uint32_t> state_{kUnlocked};
};
// The one lock of the plug-in.
CacheLock& cacheLock();

// "metadata V1.0 Release version (" build date and time ")".
std::string versionMetadata();

// For the management replies: the loaded slots, copied under cacheLock (no allocation).
struct CacheEntryStatus {
  int32_t index = 0;
  std::array<char, kFileNameSize> fileName{};  // zero-terminated
  int32_t groupLength = 0;
  int32_t useCount = 0;
  uint8_t flags = 0;  // bit 0: flush pending
};
struct CacheStatus {
  int count = 0;  // entries[0..count-1] are the loaded slots
  std::array<CacheEntryStatus, kCacheSlots> entries{};
};
// Takes cacheLock.
void copyCacheStatus(CacheStatus& out);

struct CacheCounters {
  int32_t filesOpened = 0;   // .mtd files loaded since start
  int32_t filesRemoved = 0;  // loaded contents released to make room for another file
  int32_t filesMax = 0;      // slots holding file content
  int32_t useCounter = 0;    // successful acquisitions (wraps to 1)
  bool operator==(const CacheCounters&) const = default;
};
// Takes cacheLock.
CacheCounters cacheCounters();

// The metadata directory in use: "" or ending in the platform's separator.
std::string metadataDirectory();

// ---- For tests only -------------------------------------------------------------------------
// Every slot's state as the cache sees it.
enum class SlotState { kEmpty, kLoaded, kFree };
struct SlotDebug {
  SlotState state = SlotState::kEmpty;
  std::string fileName;  // as stored, when loaded
  int32_t useCount = 0;
  uint8_t flags = 0;
  int32_t lastUse = 0;
  bool hasContent = false;
};
SlotDebug slotDebugForTesting(int slot);
// Drops every slot and list, zeroes the counters and runs initMetadata again (the environment
// is read anew). No slot may be held.
void resetMetadataForTesting();
// Sets useCounter, to reach its wrap without two billion acquisitions.
void setUseCounterForTesting(int32_t value);

}  // namespace veskor

#endif  // ACORD_PLUGIN_METADATA_H_
