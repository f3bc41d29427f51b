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
//   - A file already loaded is served without any lock: a hold is one atomic add to the
//     slot's count in the calling thread's shard of counts (threads of other shards never
//     write its line), and the name index and the lists are read without the lock.
//     cacheLock() is taken only to load a file, to flush, to replace a slot, to free a
//     flushed one and to reload the lists. It is never re-entered and no other lock is
//     taken while it is held; no broker call is made and no file is opened or read under
//     it: a new file is read and checked first, and its slot filled afterwards under the
//     lock.
//   - A name whose file could not be used (missing, not a regular file, too large,
//     damaged) is remembered as missing, so that later segments do not try it again. The
//     memory lasts at most one second; after that the name is tried again, unless the
//     metadata directory has not changed since the failure (which one successful stat of
//     the directory tells). FLUSH, FLUSHALL and every reload of the lists forget it at once.
//   - Only regular files are read (opened without blocking, then checked), .mtd files up
//     to kMaxMtdFileSize bytes and list files up to kMaxListFileSize bytes; anything else
//     counts as missing.
//
// Implemented in plugin/metadata/, one source and header per concern: names (the directory
// and the names of its files), lists (the list files, their set and serial), index (the
// slots' names, the index by name and its sequence counter), missing (the memory of missing
// names), holds (the sharded holds and claims, MetadataHolds), content (loading and checking
// a .mtd file), requests (the names a request tries, the per-thread memories) and cache (the
// slot cache, loading into it, the lock, the use counter). The memory-ordering rules of the
// cache's lock-free parts open the header that owns each (ForTable's stay with it below).
// Only this header is for the rest of the plug-in, the tests, the benchmarks and the fuzz
// targets.
#ifndef ACORD_PLUGIN_METADATA_H_
#define ACORD_PLUGIN_METADATA_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/include/plugin_api.h"
#include "mtd/mtd_format.h"

namespace veskor {

inline constexpr int kCacheSlots = 200;
// A slot's fileName: at most 12 characters and a terminator.
inline constexpr int kFileNameSize = 13;
// Largest files read from the metadata directory. A .mtd file holds at most a few thousand
// 56-byte entries and their names; the lists grow by one short record per segment and run.
inline constexpr int64_t kMaxMtdFileSize = int64_t{16} << 20;
inline constexpr int64_t kMaxListFileSize = int64_t{16} << 20;
// How long a name whose file could not be used is remembered as missing, in nanoseconds.
inline constexpr int64_t kMissingLifetime = 1000000000;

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

// One step of the decoder's walk over a segment, in tree order: every occurrence of every
// field and group laid out once when the file is loaded, so that a segment is built by
// going down one list instead of following the entry links per field.
struct FieldStep {
  enum Kind : uint8_t { kField, kOpenGroup, kCloseGroup };
  Kind kind = kField;
  bool filler = false;            // kField: the entry has the filler flag
  bool numeric = false;           // kField: the entry has the numeric flag
  // kField: the entry's leng. kOpenGroup: the steps from this one to its kCloseGroup, so
  // that a walk can pass over the whole occurrence at once.
  int32_t length = 0;
  // kField: first character, from the segment's start. kOpenGroup: the first character of
  // the group's occurrence (its ofs plus the occurrences before it).
  int64_t column = 0;
  const char16_t* name = nullptr;  // kField, kOpenGroup: the entry's Unicode name
  int32_t entry = 0;               // kField, kOpenGroup: the entry's index
};
// The name of the element that keeps the characters of a segment beyond its metadata's length
// when lengths are tolerated (ACORD_TOLERANT_LENGTHS): "Extra" and U+2026. The names of a
// .mtd file are its single-byte names widened unit by unit, so none holds a unit above 0xFF;
// a file that names an entry so all the same is refused when it is loaded (as missing).
inline constexpr char16_t kExtraElementName[] = u"Extra\u2026";
inline constexpr size_t kExtraElementNameLength = sizeof kExtraElementName / sizeof(char16_t) - 1;
// Group entries nest a handful of levels deep in any real layout; the walks stop descending
// below this depth, which only a damaged file reaches.
inline constexpr int kMaxGroupNesting = 64;
// Segments whose walk would take more steps than this keep only their entries.
inline constexpr int32_t kMaxFieldSteps = 1 << 16;

// What a loaded file keeps for one set of the host's names: made once, by the first holder
// that claims the making, then read by every holder without a lock; it lives as long as the
// loaded file. NameIds: the host's ids of the file's names (of its steps, one per step in step
// order and 0 for a close step; or of its entries, one per entry).
template <class T>
class ForTable {
 public:
  using Item = std::remove_extent_t<T>;
  // What was made for `table`; nullptr while nobody made it, while it is being made, when it
  // was made for another set and when it could not be made.
  const Item* forTable(uint64_t table) const {
    return table_.load(std::memory_order_acquire) == table ? made_.get() : nullptr;
  }
  // True for one caller only, the first: it makes the thing and then calls publish or abandon.
  bool claim() {
    uint64_t expected = kUnclaimed;
    return table_.compare_exchange_strong(expected, kBusy, std::memory_order_relaxed);
  }
  // table: never 0 and below kBusy.
  void publish(uint64_t table, std::unique_ptr<T> made) {
    made_ = std::move(made);
    table_.store(table, std::memory_order_release);
  }
  void abandon() { table_.store(kNone, std::memory_order_relaxed); }
  // Whether things made for the set `table` can be kept here: 0 and the two markers below
  // cannot.
  static bool usableTable(uint64_t table) { return table != kUnclaimed && table < kNone; }

 private:
  static constexpr uint64_t kUnclaimed = 0;
  static constexpr uint64_t kNone = ~uint64_t{1};
  static constexpr uint64_t kBusy = ~uint64_t{0};
  std::atomic<uint64_t> table_{kUnclaimed};
  std::unique_ptr<T> made_;
};
using NameIds = ForTable<uint32_t[]>;

// A segment's steps as the host's run call takes them when the whole segment lies in the
// working copy: every field's value at its column from the segment's start. Made once per
// loaded file and set of names (from the steps and their ids), for every segment of the file.
struct PreparedRun {
  struct FreeLayout {
    void operator()(CpiRunLayout* layout) const;  // broker::freeRun
  };
  std::unique_ptr<CpiElementStepAt[]> steps;
  int32_t count = 0;
  // The host's layout of the steps, where it offers prepared runs and could make one.
  std::unique_ptr<CpiRunLayout, FreeLayout> layout;
  bool hasFiller = false;  // a field has the filler flag
};

// What the holder of a slot may read, valid until it releases the slot.
struct SlotView {
  int32_t maxVars = 0;
  int32_t groupLength = 0;
  const mtd::MtdEntry* entries = nullptr;  // maxVars decoded entries
  const char16_t* unicodeNames = nullptr;  // the Unicode names area, decoded (aligned)
  int32_t unicodeNamesUnits = 0;           // units in unicodeNames
  const uint32_t* nameLengths = nullptr;   // maxVars: units of each entry's name
  const uint8_t* initString = nullptr;     // nullptr when the file has none
  int32_t initStringLength = 0;            // bytes from initStringOfs to the end of the file
  // The decoder's walk over entries [0, maxVars), columns from the segment's start; nullptr
  // when it would take more than kMaxFieldSteps steps.
  const FieldStep* steps = nullptr;
  int32_t stepCount = 0;
  NameIds* stepNameIds = nullptr;   // with steps: the host's ids of their names
  // The steps also lay out what the writer places, in its order: they open the segment's own
  // entry 0 first and close it last, and every entry on the way has at least one occurrence.
  bool stepsWritable = false;
  // With steps: the end of the field that ends last, from the segment's start; past any
  // image when a field has a negative column or length. A segment whose fields all lie in the
  // working copy (parsing) or the image (writing) needs no check per field.
  int64_t stepsReach = 0;
  ForTable<PreparedRun>* preparedRun = nullptr;  // with steps: the run made from them
  NameIds* entryNameIds = nullptr;  // the host's ids of the entries' names
  // The elements the decoder makes for one segment of this file: one per occurrence of every
  // field and group, fillers included (at most 2^40: more counts as 2^40).
  int64_t elementCount = 0;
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

// The holds of one callback (one navigation callback, one writeBuffer): each distinct file is
// acquired once however many segments use it, and every hold is given back when the set is
// destroyed, also when an exception unwinds through its owner. Each acquire() still counts as
// one acquisition: useCounter and lastUse end up as if every segment had acquired and
// released its file itself (they are brought up to date when the holds are given back). At
// most kMaxHeld files are held at once; a further one first gives back the others.
class MetadataHolds {
 public:
  static constexpr int kMaxHeld = 16;
  MetadataHolds() = default;
  MetadataHolds(const MetadataHolds&) = delete;
  MetadataHolds& operator=(const MetadataHolds&) = delete;
  ~MetadataHolds() { releaseAll(); }
  // As acquireMetadata; the slot stays held until releaseAll (no releaseMetadata for it).
  int acquire(const char* selector, std::string_view code, char16_t versionCharacter);
  // Counts the uses and gives back every hold.
  void releaseAll();

 private:
  struct Held {
    int slot = -1;
    int32_t lastUseAt = 0;  // 1-based position of the slot's last use among uses_
    std::array<uint64_t, 2> key{};  // the name it was found by (its slot keeps it while held)
  };
  std::array<Held, kMaxHeld> held_{};
  int count_ = 0;
  int32_t uses_ = 0;
  int shard_ = -1;  // where the holds are counted: the thread's shard, asked for once
};

// Which list files are installed: a number that every reload of them changes.
uint64_t listsSerial();

// The code of the first SEGNAME.MTE line whose name equals name; "" when none does or the
// list is absent. Takes cacheLock.
std::string findSegmentCode(std::string_view name);

// Flushes every slot whose fileName starts with prefix (an empty prefix matches every slot):
// an idle slot becomes free, a held one is freed at its last release. Takes cacheLock.
void flushMetadata(std::string_view prefix);
// Flushes every slot, then reloads the list files. Takes cacheLock.
void flushAllMetadata();
// Discards the three lists and reads them again; names remembered as missing are
// forgotten. The caller holds cacheLock (the files are then read under it; the management
// commands use reloadListFilesUnlocked).
void reloadListFiles();
// The same, reading the files before it takes cacheLock to put the new lists in place.
// The caller does not hold cacheLock.
void reloadListFilesUnlocked();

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
// Moves the clock that ages names remembered as missing forward by nanoseconds.
void advanceMissingClockForTesting(int64_t nanoseconds);
// Files (.mtd and list files) the cache has tried to open since the process started.
int64_t openAttemptsForTesting();
// Whether name is remembered as missing now.
bool isRememberedMissingForTesting(std::string_view name);

}  // namespace veskor

#endif  // ACORD_PLUGIN_METADATA_H_
