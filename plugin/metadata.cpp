// The metadata directory, the three list files and the slot cache of loaded .mtd files.
#include "plugin/metadata.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "mtd/segment_lists.h"
#include "plugin/broker.h"

namespace veskor {
namespace {

constexpr uint8_t kFreeMarker = 0xBB;    // fills fileName of a free slot
constexpr uint8_t kFlushPending = 0x01;  // flags bit 0
constexpr int32_t kUseCounterLimit = 0x7FFFFFFA;
constexpr size_t kDirectoryCut = 254;  // characters of ACORDMETADIR kept
constexpr size_t kMaxFileName = kFileNameSize - 1;
constexpr int kSelectorItems = 20;  // items of a version selector examined
constexpr size_t kSelectorItemSize = 5;
// A file whose content does not fit the 32-bit offsets of its header cannot be valid.
constexpr int64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr const char* kDefaultDirectory = "C:\\acord";
#else
constexpr char kSeparator = '/';
constexpr const char* kDefaultDirectory = "/var/acord";
#endif

// A loaded .mtd file, decoded once when it is loaded and never changed afterwards.
struct MtdContent {
  std::vector<uint8_t> bytes;          // the file after its 32-byte header
  std::vector<mtd::MtdEntry> entries;  // maxVars entries
  std::vector<char16_t> unicodeNames;  // the Unicode names area, units aligned
  int32_t groupLength = 0;
  int64_t initStringAt = -1;  // index into bytes; -1: no init string
};

// A slot's fileName (kFileNameSize bytes: first byte 0: empty; all 0xBB: free), widened by
// bytes that are always 0 so that a lookup compares whole names in two word compares.
constexpr size_t kNameKeySize = 16;
static_assert(kNameKeySize >= size_t{kFileNameSize});
struct SlotName {
  std::array<uint8_t, kNameKeySize> bytes{};
  bool operator==(const SlotName& other) const {
    uint64_t a[2];
    uint64_t b[2];
    std::memcpy(a, bytes.data(), sizeof a);
    std::memcpy(b, other.bytes.data(), sizeof b);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
  }
};
static_assert(sizeof(SlotName) == 2 * sizeof(uint64_t));

// What changes with every acquisition and release. Each slot has a cache line of its own, so
// that threads working on different segments do not pass lines between them.
struct alignas(64) CacheSlot {
  // All of these are guarded by cacheLock.
  uint8_t flags = 0;
  int32_t useCount = 0;  // holders; the slot is busy while above 0
  int32_t lastUse = 0;
  // Replaced under cacheLock, and only while the slot is idle; holders read it unlocked.
  std::unique_ptr<const MtdContent> content;
};

// Loaded slots by name: open addressing with linear probing over more than twice as many
// buckets as slots. Only loaded slots are in it, and their names are distinct (a file is
// loaded only when no loaded slot has its name), so the slot it finds for a name is the one
// a scan from slot 0 would find.
constexpr int kIndexBuckets = 512;
static_assert(kIndexBuckets >= 2 * kCacheSlots && (kIndexBuckets & (kIndexBuckets - 1)) == 0);

int bucketOf(const SlotName& n) {
  uint64_t w[2];
  std::memcpy(w, n.bytes.data(), sizeof w);
  const uint64_t h = w[0] * 0x9E3779B97F4A7C15ULL ^ w[1] * 0xC2B2AE3D27D4EB4FULL;
  return static_cast<int>((h ^ (h >> 29)) & (kIndexBuckets - 1));
}

struct MetadataCache {
  // The slots' names apart from the slots: a lookup reads only these, and they change only
  // when a file is loaded or a slot is freed, so they stay in every core's cache. They are
  // changed only through setSlotName, which keeps index and usedSlots with them.
  std::array<SlotName, kCacheSlots> names;   // guarded by cacheLock
  std::array<int16_t, kIndexBuckets> index{};  // guarded by cacheLock; slot + 1, 0: none
  int usedSlots = 0;  // guarded by cacheLock; empty slots are the tail from here on
  std::array<CacheSlot, kCacheSlots> slots;  // guarded by cacheLock
  int32_t filesOpened = 0;                   // guarded by cacheLock
  int32_t filesRemoved = 0;                  // guarded by cacheLock
  int32_t filesMax = 0;                      // guarded by cacheLock
  mtd::SegmentList standards;                // guarded by cacheLock
  mtd::SegmentList defaults;                 // guarded by cacheLock
  mtd::SegmentList segmentNames;             // guarded by cacheLock
  std::string directory;                     // guarded by cacheLock; fixed by initMetadata
};

// The lock word on a line of its own, with the one counter that every acquisition writes:
// a holder then finds that counter in the line it already owns.
struct alignas(64) LockLine {
  CacheLock lock;
  int32_t useCounter = 0;  // guarded by lock
};
LockLine gLockLine;
CacheLock& gCacheLock = gLockLine.lock;
int32_t& gUseCounter = gLockLine.useCounter;

// How long a waiter spins before it sleeps, in pause instructions (a pause lasts some 30 ns
// on current x86 cores, so about 30 us in all): with eight threads queued behind sections
// of a few hundred nanoseconds each, the lock mostly comes free within that, and sleeping
// and being woken costs more. The looks at the lock word thin out to one every 128 pauses,
// so that a crowd of waiters does not keep its line from the holder.
constexpr int kLockSpins = 1000;
constexpr int kMaxBackoff = 128;

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

MetadataCache& theCache() {
  static MetadataCache cache;
  return cache;
}

// Counters wrap instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool isVersionCharacter(uint8_t c) { return c >= 0x21 && c <= 0x7F; }
bool isVersionDigit(uint8_t c) { return c >= 0x31 && c <= 0x7F; }

constexpr SlotName freeName() {
  SlotName n;
  for (int i = 0; i < kFileNameSize; ++i) n.bytes[i] = kFreeMarker;
  return n;
}
constexpr SlotName kFreeName = freeName();

bool isEmpty(const SlotName& n) { return n.bytes[0] == 0; }
bool isFree(const SlotName& n) { return n == kFreeName; }
bool isLoaded(const SlotName& n) { return !isEmpty(n) && !isFree(n); }

// name: at most kFileNameSize - 1 characters; the rest is zero-filled.
SlotName nameKey(std::string_view name) {
  SlotName n;
  std::memcpy(n.bytes.data(), name.data(), std::min(name.size(), kMaxFileName));
  return n;
}

// The loaded slot called key, or -1.
int indexedSlot(const MetadataCache& c, const SlotName& key) {
  for (int b = bucketOf(key);; b = (b + 1) & (kIndexBuckets - 1)) {
    const int entry = c.index[b];
    if (entry == 0) return -1;
    if (c.names[entry - 1] == key) return entry - 1;
  }
}

// Takes the loaded slot out of the index, moving back the entries after it in its probe run
// that may take its bucket, so that no probe run is broken.
void unindex(MetadataCache& c, int slot) {
  constexpr int kMask = kIndexBuckets - 1;
  int hole = bucketOf(c.names[slot]);
  while (c.index[hole] != slot + 1) hole = (hole + 1) & kMask;
  for (int next = (hole + 1) & kMask; c.index[next] != 0; next = (next + 1) & kMask) {
    const int home = bucketOf(c.names[c.index[next] - 1]);
    // The entry at next may fill the hole unless its home lies cyclically in (hole, next].
    const bool homeAfterHole = ((home - hole) & kMask) != 0 &&
                               ((home - hole) & kMask) <= ((next - hole) & kMask);
    if (!homeAfterHole) {
      c.index[hole] = c.index[next];
      hole = next;
    }
  }
  c.index[hole] = 0;
}

void setSlotName(MetadataCache& c, int slot, const SlotName& name) {
  const SlotName old = c.names[slot];
  if (isLoaded(old)) unindex(c, slot);
  c.names[slot] = name;
  if (isLoaded(name)) {
    int b = bucketOf(name);
    while (c.index[b] != 0) b = (b + 1) & (kIndexBuckets - 1);
    c.index[b] = static_cast<int16_t>(slot + 1);
  }
  if (isEmpty(old) && !isEmpty(name) && slot >= c.usedSlots) c.usedSlots = slot + 1;
}

void makeFree(MetadataCache& c, int slot) {
  setSlotName(c, slot, kFreeName);
  c.slots[slot].lastUse = 0;
}

std::string_view storedName(const SlotName& n) {
  const auto* p = reinterpret_cast<const char*>(n.bytes.data());
  return {p, strnlen(p, kFileNameSize)};
}

// Names come from the message (segment code, version characters): one that could leave the
// metadata directory, or that cannot be stored in a slot, is never opened.
bool isSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  for (char c : name) {
    if (c == '\0' || c == '/' || c == '\\') return false;
#ifdef _WIN32
    if (c == ':') return false;
#endif
  }
  return true;
}

// A name built from the code and up to two version characters, without allocating. A name
// too long for a slot keeps one character more than fits, so isSafeFileName refuses it.
class FileName {
 public:
  explicit FileName(std::string_view code) { append(code); }
  void append(std::string_view s) {
    for (char c : s) {
      if (length_ < sizeof(text_)) text_[length_++] = c;
    }
  }
  void append(char c) { append(std::string_view(&c, 1)); }
  std::string_view view() const { return {text_, length_}; }

 private:
  char text_[kMaxFileName + 1]{};
  size_t length_ = 0;
};

// ---- loading and checking a .mtd file -------------------------------------------------------

std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxFileSize) return std::nullopt;
  in.seekg(0, std::ios::beg);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

bool linkInRange(int32_t link, int32_t maxVars) { return link >= 0 && link < maxVars; }

// The structure a holder relies on: every walk over the entries stays inside the entry
// array and ends, every name ends inside its area, the init string covers the record.
// Offsets and lengths of fields are not checked here: the decoder guards its own reads.
bool hasSoundStructure(const mtd::MtdReader& file) {
  const mtd::MtdHeader& h = file.header();
  const auto size = static_cast<int64_t>(file.bytes().size());
  const int64_t entriesEnd = mtd::kHeaderSize + int64_t{mtd::kEntrySize} * h.maxVars;
  const int64_t initEnd = h.initStringOfs > 0 ? h.initStringOfs : size;
  // Areas in file order: header, entries, names, Unicode names, init string.
  if (!(entriesEnd <= h.namesOfs && h.namesOfs <= h.unicodeOfs && h.unicodeOfs <= initEnd &&
        initEnd <= size)) {
    return false;
  }
  if (h.groupLength < 0) return false;
  if (h.initStringOfs > 0 && size - h.initStringOfs < h.groupLength) return false;

  const uint8_t* bytes = file.bytes().data();
  const int64_t namesLength = h.unicodeOfs - h.namesOfs;
  const int64_t unicodeUnits = (initEnd - h.unicodeOfs) / 2;
  std::vector<int32_t> enclosing;  // last indexes of the group ranges that contain entry i
  for (int32_t i = 0; i < h.maxVars; ++i) {
    const mtd::MtdEntry e = file.entry(i);
    for (int32_t link : {e.parent, e.childFirst, e.childLast, e.siblingNext, e.siblingPrev}) {
      if (!linkInRange(link, h.maxVars)) return false;
    }
    if (e.depending >= 1 && !linkInRange(e.depending, h.maxVars)) return false;
    if (e.childFirst != 0 && (e.childFirst != i + 1 || e.childFirst > e.childLast)) return false;
    if (e.siblingNext != 0 && e.siblingNext <= i) return false;

    // Group ranges nest, and a next sibling lies beyond its entry's whole range but inside the
    // enclosing group's: a walk over members then meets each entry once, instead of taking
    // exponentially many paths through overlapping ranges.
    while (!enclosing.empty() && enclosing.back() < i) enclosing.pop_back();
    const int32_t end = e.childFirst != 0 ? e.childLast : i;
    const int32_t limit = enclosing.empty() ? h.maxVars - 1 : enclosing.back();
    if (end > limit) return false;
    if (e.siblingNext != 0 && (e.siblingNext <= end || e.siblingNext > limit)) return false;
    if (e.childFirst != 0) enclosing.push_back(end);

    if (e.nameOfs < 0 || e.nameOfs >= namesLength) return false;
    const uint8_t* name = bytes + h.namesOfs + e.nameOfs;
    if (std::memchr(name, 0, static_cast<size_t>(namesLength - e.nameOfs)) == nullptr) {
      return false;
    }
    bool terminated = false;
    for (int64_t u = e.unicodeNameOfs; u >= 0 && u < unicodeUnits; ++u) {
      if (mtd::getUint16(bytes + h.unicodeOfs + 2 * u) == 0) {
        terminated = true;
        break;
      }
    }
    if (!terminated) return false;
  }
  return true;
}

// The decoded content of a sound file, or nullptr for a missing, unreadable or damaged one.
std::unique_ptr<const MtdContent> loadMtdFile(const std::string& path) {
  try {
    std::optional<std::vector<uint8_t>> bytes = readWholeFile(path);
    if (!bytes) return nullptr;
    mtd::MtdReader file;
    if (!file.load(std::move(*bytes)) || !hasSoundStructure(file)) return nullptr;

    const mtd::MtdHeader& h = file.header();
    const std::vector<uint8_t>& all = file.bytes();
    auto content = std::make_unique<MtdContent>();
    content->bytes.assign(all.begin() + mtd::kHeaderSize, all.end());
    content->entries.reserve(static_cast<size_t>(h.maxVars));
    for (int32_t i = 0; i < h.maxVars; ++i) content->entries.push_back(file.entry(i));
    const int64_t initEnd = h.initStringOfs > 0 ? h.initStringOfs : int64_t(all.size());
    const int64_t units = (initEnd - h.unicodeOfs) / 2;
    content->unicodeNames.resize(static_cast<size_t>(units));
    for (int64_t u = 0; u < units; ++u) {
      content->unicodeNames[static_cast<size_t>(u)] =
          static_cast<char16_t>(mtd::getUint16(all.data() + h.unicodeOfs + 2 * u));
    }
    content->groupLength = h.groupLength;
    content->initStringAt = h.initStringOfs > 0 ? h.initStringOfs - mtd::kHeaderSize : -1;
    return content;
  } catch (const std::bad_alloc&) {
    return nullptr;  // a content that cannot be allocated counts as missing
  }
}

// ---- the cache ------------------------------------------------------------------------------

// The slot that receives a file when no slot is empty: the first free slot; without one, the
// idle loaded slot with the smallest lastUse, the lowest index winning a tie; -1 when every
// slot is held. The caller holds cacheLock.
int replacementCandidate(const MetadataCache& c) {
  int candidate = -1;
  for (int i = 0; i < kCacheSlots; ++i) {
    if (isFree(c.names[i])) return i;
    const CacheSlot& s = c.slots[i];
    if (s.useCount == 0 && (candidate < 0 || s.lastUse < c.slots[candidate].lastUse)) {
      candidate = i;
    }
  }
  return candidate;
}

// The slot of a loaded file called name, loading it when needed; -1 when the file cannot be
// used or no slot can receive it. The caller holds cacheLock.
int findOrLoad(MetadataCache& c, std::string_view name) {
  if (!isSafeFileName(name)) return -1;
  // name is at most 12 characters and holds no NUL, so a stored name equals it exactly when
  // the zero-filled keys are equal; the free marker fills one byte more than any name.
  const SlotName key = nameKey(name);
  const int found = indexedSlot(c, key);
  if (found >= 0) return found;
  // No loaded slot has the name: the first empty slot receives the file; only when none is
  // left are the use counts of the slots, which other threads keep changing, looked at.
  const int receiver = c.usedSlots < kCacheSlots ? c.usedSlots : -1;
  const int candidate = receiver < 0 ? replacementCandidate(c) : -1;
  if (receiver < 0 && candidate < 0) return -1;  // every slot is held: none may be reused

  // The file is read and checked before the receiving slot gives up anything, so a missing or
  // damaged file changes neither a slot nor a counter.
  std::unique_ptr<const MtdContent> content = loadMtdFile(c.directory + std::string(name) + ".mtd");
  if (!content) return -1;
  const int target = receiver >= 0 ? receiver : candidate;
  if (receiver < 0) {
    CacheSlot& old = c.slots[target];
    if (old.content) {
      old.content.reset();
      c.filesRemoved = wrapAdd(c.filesRemoved, 1);
      c.filesMax = wrapAdd(c.filesMax, -1);
    }
  }
  CacheSlot& s = c.slots[target];
  s.content = std::move(content);
  s.flags = 0;
  s.lastUse = 0;
  setSlotName(c, target, key);
  c.filesOpened = wrapAdd(c.filesOpened, 1);
  c.filesMax = wrapAdd(c.filesMax, 1);
  return target;
}

// The name selected by the version selector, without a version character. The caller holds
// cacheLock.
void appendSelectedVersion(const MetadataCache& c, const char* selector, std::string_view code,
                           FileName& name) {
  if (selector == nullptr || !c.standards.present()) return;
  const std::optional<std::string> standard = c.standards.findStandardNumber(code);
  if (!standard) return;
  const std::string_view text(selector);
  for (int item = 0; item < kSelectorItems; ++item) {
    // The item's five characters; those past the terminator read as 0.
    char chars[kSelectorItemSize] = {};
    const size_t at = item * kSelectorItemSize;
    for (size_t k = 0; k < kSelectorItemSize && at + k < text.size(); ++k) chars[k] = text[at + k];
    if (!isVersionCharacter(static_cast<uint8_t>(chars[0]))) return;
    if (std::string_view(chars, 3) != *standard) continue;
    const std::string_view version(chars + 3, 2);
    const std::optional<char> group = c.standards.findGroupVersion(*standard, version, code);
    if (group && isVersionDigit(static_cast<uint8_t>(*group))) {
      name.append(*group);
    } else if (isVersionDigit(static_cast<uint8_t>(version[0]))) {
      name.append(version);
    }
    return;
  }
}

void readListFiles(MetadataCache& c) {
  using Kind = mtd::SegmentList::Kind;
  c.standards = mtd::SegmentList::readFile(c.directory + mtd::kStandardsFile, Kind::kStandards);
  c.defaults = mtd::SegmentList::readFile(c.directory + mtd::kDefaultsFile, Kind::kDefaults);
  c.segmentNames =
      mtd::SegmentList::readFile(c.directory + mtd::kSegmentNameFile, Kind::kSegmentNames);
}

std::string directoryFromEnvironment() {
  const char* value = std::getenv("ACORDMETADIR");
  std::string dir = value != nullptr ? std::string(value).substr(0, kDirectoryCut)
                                     : std::string(kDefaultDirectory);
  if (!dir.empty() && dir.back() != kSeparator) dir.push_back(kSeparator);
  return dir;
}

}  // namespace

void CacheLock::lockContended() {
  // Each look is a read before a try, and the looks come less and less often.
  int pauses = 1;
  for (int spent = 0; spent < kLockSpins; spent += pauses) {
    for (int k = 0; k < pauses; ++k) spinPause();
    uint32_t expected = state_.load(std::memory_order_relaxed);
    if (expected == kUnlocked &&
        state_.compare_exchange_weak(expected, kLocked, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return;
    }
    if (pauses < kMaxBackoff) pauses *= 2;
  }
  // Sleep. The lock word says that a waiter may be asleep, so the holder's unlock wakes one;
  // a woken thread takes the lock in that same state, since others may still sleep.
  while (state_.exchange(kLockedWithWaiters, std::memory_order_acquire) != kUnlocked) {
    state_.wait(kLockedWithWaiters, std::memory_order_relaxed);
  }
}

CacheLock& cacheLock() { return gCacheLock; }

void initMetadata() {
  MetadataCache& c = theCache();
  std::lock_guard<CacheLock> lock(gCacheLock);
  c.directory = directoryFromEnvironment();
  readListFiles(c);
}

void reloadListFiles() {
  MetadataCache& c = theCache();
  c.standards = {};
  c.defaults = {};
  c.segmentNames = {};
  readListFiles(c);
}

int acquireMetadata(const char* selector, std::string_view code, char16_t versionCharacter) {
  // The version character is converted before the lock: conversion touches no shared state.
  bool hasVersionCharacter = versionCharacter > 0x30;
  char converted = 0;
  if (hasVersionCharacter) {
    int rc = 0;
    broker::toMbs(rc, &versionCharacter, &converted, 1, kCodePage437);
    if (rc != 0) converted = 0;
  }

  MetadataCache& c = theCache();
  std::lock_guard<CacheLock> lock(gCacheLock);
  FileName primary(code);
  if (hasVersionCharacter) {
    if (isVersionDigit(static_cast<uint8_t>(converted))) primary.append(converted);
  } else {
    appendSelectedVersion(c, selector, code, primary);
  }
  int r = findOrLoad(c, primary.view());
  if (r < 0) {
    FileName withDefault(code);
    withDefault.append(c.defaults.findDefaultVersion(code));
    r = findOrLoad(c, withDefault.view());
  }
  if (r < 0) r = findOrLoad(c, FileName(code).view());
  if (r < 0) return -1;

  gUseCounter = wrapAdd(gUseCounter, 1);
  if (gUseCounter > kUseCounterLimit) {
    for (CacheSlot& s : c.slots) s.lastUse = 0;
    gUseCounter = 1;
  }
  CacheSlot& s = c.slots[r];
  s.lastUse = gUseCounter;
  s.useCount += 1;
  return r;
}

SlotView slotView(int slot) {
  if (slot < 0 || slot >= kCacheSlots) return {};
  // The holder's acquisition made the content visible; it stays until the release.
  const MtdContent* content = theCache().slots[slot].content.get();
  if (content == nullptr) return {};
  SlotView v;
  v.maxVars = static_cast<int32_t>(content->entries.size());
  v.groupLength = content->groupLength;
  v.entries = content->entries.data();
  v.unicodeNames = content->unicodeNames.data();
  v.unicodeNamesUnits = static_cast<int32_t>(content->unicodeNames.size());
  if (content->initStringAt >= 0) {
    v.initString = content->bytes.data() + content->initStringAt;
    v.initStringLength = static_cast<int32_t>(content->bytes.size() - content->initStringAt);
  }
  return v;
}

void releaseMetadata(int slot) {
  if (slot < 0 || slot >= kCacheSlots) return;
  std::lock_guard<CacheLock> lock(gCacheLock);
  MetadataCache& c = theCache();
  CacheSlot& s = c.slots[slot];
  if (s.useCount <= 0) return;
  s.useCount -= 1;
  if (s.useCount == 0 && (s.flags & kFlushPending) != 0) {
    s.flags = 0;
    makeFree(c, slot);
  }
}

std::string findSegmentCode(std::string_view name) {
  std::lock_guard<CacheLock> lock(gCacheLock);
  return theCache().segmentNames.findSegmentCode(name);
}

namespace {
void flushSlot(MetadataCache& c, int slot) {
  CacheSlot& s = c.slots[slot];
  if (s.useCount == 0) {
    makeFree(c, slot);
  } else {
    s.flags |= kFlushPending;
    s.lastUse = 0;
  }
}
}  // namespace

void flushMetadata(std::string_view prefix) {
  std::lock_guard<CacheLock> lock(gCacheLock);
  if (prefix.size() > kFileNameSize) return;  // longer than any stored name
  MetadataCache& c = theCache();
  for (int i = 0; i < kCacheSlots; ++i) {
    if (prefix.empty() || std::memcmp(c.names[i].bytes.data(), prefix.data(), prefix.size()) == 0) {
      flushSlot(c, i);
    }
  }
}

void flushAllMetadata() {
  std::lock_guard<CacheLock> lock(gCacheLock);
  MetadataCache& c = theCache();
  for (int i = 0; i < kCacheSlots; ++i) flushSlot(c, i);
  reloadListFiles();
}

std::string versionMetadata() {
  return "metadata V1.0 Release version (" __DATE__ " " __TIME__ ")";
}

void copyCacheStatus(CacheStatus& out) {
  out.count = 0;
  std::lock_guard<CacheLock> lock(gCacheLock);
  const MetadataCache& c = theCache();
  for (int i = 0; i < kCacheSlots; ++i) {
    const CacheSlot& s = c.slots[i];
    if (!isLoaded(c.names[i])) continue;
    CacheEntryStatus& e = out.entries[out.count++];
    e.index = i;
    std::memcpy(e.fileName.data(), c.names[i].bytes.data(), kFileNameSize);
    e.fileName[kFileNameSize - 1] = '\0';
    e.groupLength = s.content ? s.content->groupLength : 0;
    e.useCount = s.useCount;
    e.flags = s.flags;
  }
}

CacheCounters cacheCounters() {
  std::lock_guard<CacheLock> lock(gCacheLock);
  const MetadataCache& c = theCache();
  return {c.filesOpened, c.filesRemoved, c.filesMax, gUseCounter};
}

std::string metadataDirectory() {
  std::lock_guard<CacheLock> lock(gCacheLock);
  return theCache().directory;
}

SlotDebug slotDebugForTesting(int slot) {
  SlotDebug d;
  if (slot < 0 || slot >= kCacheSlots) return d;
  std::lock_guard<CacheLock> lock(gCacheLock);
  const MetadataCache& c = theCache();
  const CacheSlot& s = c.slots[slot];
  const SlotName& n = c.names[slot];
  d.state = isEmpty(n) ? SlotState::kEmpty : isFree(n) ? SlotState::kFree : SlotState::kLoaded;
  if (d.state == SlotState::kLoaded) d.fileName = std::string(storedName(n));
  d.useCount = s.useCount;
  d.flags = s.flags;
  d.lastUse = s.lastUse;
  d.hasContent = s.content != nullptr;
  return d;
}

void resetMetadataForTesting() {
  MetadataCache& c = theCache();
  {
    std::lock_guard<CacheLock> lock(gCacheLock);
    for (CacheSlot& s : c.slots) s = CacheSlot{};
    c.names = {};
    c.index = {};
    c.usedSlots = 0;
    c.filesOpened = c.filesRemoved = c.filesMax = gUseCounter = 0;
    c.standards = {};
    c.defaults = {};
    c.segmentNames = {};
  }
  initMetadata();
}

void setUseCounterForTesting(int32_t value) {
  std::lock_guard<CacheLock> lock(gCacheLock);
  gUseCounter = std::clamp(value, 0, kUseCounterLimit);
}

}  // namespace veskor
