// The slot cache: loading a file into a slot, the use counter, the lock, and the operations
// of plugin/metadata.h that work on the whole cache (see cache.h).
#include "plugin/metadata/cache.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "plugin/metadata/lists.h"
#include "plugin/metadata/requests.h"

namespace veskor {
namespace metadata {
namespace {

constexpr uint8_t kFlushPending = 0x01;  // flags bit 0

// The lock word on a line of its own; useCounter, which every acquisition changes, on
// another.
struct alignas(64) LockLine {
  CacheLock lock;
};
LockLine gLockLine;
// useCounter is kept as the count of all acquisitions (see useCounterOf).
struct alignas(64) UseCounterLine {
  std::atomic<uint64_t> value{0};
};
UseCounterLine gUseCounterLine;
std::atomic<uint64_t>& gAcquisitions = gUseCounterLine.value;

// How long a waiter spins before it sleeps, in pause instructions (a pause lasts some 30 ns
// on current x86 cores, so about 30 us in all). The looks at the lock word thin out to one
// every 128 pauses, so that a crowd of waiters does not keep its line from the holder.
constexpr int kLockSpins = 1000;
constexpr int kMaxBackoff = 128;

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Counters wrap instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Claims the slot that receives a file when no slot is empty: the first free slot; without
// one, the idle loaded slot with the smallest lastUse, the lowest index winning a tie; -1
// when every slot is held. The caller holds cacheLock.
int claimReplacement(MetadataCache& c) {
  // A claim fails only when a hold came in since the look (a lookup without the lock may
  // hold a slot for a moment before it finds that the slot changed): that slot is passed
  // over and the look made again.
  std::array<bool, kCacheSlots> passedOver{};
  while (true) {
    int candidate = -1;
    int32_t oldest = 0;
    for (int i = 0; i < kCacheSlots; ++i) {
      if (passedOver[i]) continue;
      const bool idle = heldCount(c, i) == 0;
      if (isFree(c.names[i].load()) && idle) {
        candidate = i;
        break;
      }
      const int32_t lastUse = c.uses[i].lastUse.load(std::memory_order_relaxed);
      if (idle && !isFree(c.names[i].load()) && (candidate < 0 || lastUse < oldest)) {
        candidate = i;
        oldest = lastUse;
      }
    }
    if (candidate < 0) return -1;
    if (claimIdle(c, candidate)) return candidate;
    passedOver[candidate] = true;
  }
}

// Puts content into a slot for the file called key and gives the caller one hold on it, in
// `shard`; -1 when no slot can receive it (every slot held). The caller holds cacheLock and
// has made sure that no loaded slot has the name.
int fillSlot(MetadataCache& c, const SlotName& key, std::unique_ptr<const MtdContent> content,
             int shard) {
  int target = -1;
  if (c.usedSlots < kCacheSlots) {
    target = c.usedSlots;
    if (!claimIdle(c, target)) return -1;
  } else {
    target = claimReplacement(c);
    if (target < 0) return -1;
  }
  if (c.contents[target]) {
    c.contents[target].reset();
    c.filesRemoved = wrapAdd(c.filesRemoved, 1);
    c.filesMax = wrapAdd(c.filesMax, -1);
  }
  c.contents[target] = std::move(content);
  c.uses[target].lastUse.store(0, std::memory_order_relaxed);
  setSlotName(c, target, key);
  if (missingEntry(c, key) != nullptr) forgetMissing(c, storedName(key));
  c.filesOpened = wrapAdd(c.filesOpened, 1);
  c.filesMax = wrapAdd(c.filesMax, 1);
  unclaim(c, target, 1, shard);
  return target;
}

// useCounter as the count of every acquisition so far gives it: 0 for none, else wrapped
// into 1..kUseCounterLimit.
int32_t useCounterOf(uint64_t acquisitions) {
  if (acquisitions == 0) return 0;
  return static_cast<int32_t>(1 + (acquisitions - 1) % kUseCounterLimit);
}

// Puts the lists in place; every name remembered as missing is forgotten, and a file read
// before now is read again. The caller holds cacheLock.
void installLists(MetadataCache& c, std::unique_ptr<const ListSet> lists) {
  replaceLists(std::move(lists));
  forgetMissing(c, "");
  c.flushGeneration += 1;
}

}  // namespace

CacheLock& gCacheLock = gLockLine.lock;

int holdByKey(MetadataCache& c, const SlotName& key, int64_t now, int shard) {
  int slot = -1;
  switch (quickLookup(c, key, now, slot)) {
    case Quick::kLoaded:
      if (tryHold(c, slot, shard)) {
        // Held now, the slot cannot change; it may have changed before the hold.
        if (c.names[slot].load() == key) return slot;
        releaseOwnHold(c, slot, shard);
      }
      break;
    case Quick::kMissing:
      return -1;
    case Quick::kUnknown:
      break;
  }

  std::unique_ptr<const MtdContent> content;
  bool haveRead = false;
  bool absent = false;
  uint64_t readGeneration = 0;
  DirectoryStamp stamp;
  std::string directory;
  while (true) {
    DirectoryStamp agedStamp;  // of a remembered failure that aged: still true?
    {
      std::lock_guard<CacheLock> lock(gCacheLock);
      const int found = indexedSlot(c, key);
      if (found >= 0) return tryHold(c, found, shard) ? found : -1;
      if (haveRead && c.flushGeneration == readGeneration) {
        if (content) return fillSlot(c, key, std::move(content), shard);
        // Only an absence is still true while the directory is unchanged: a file that is
        // there but could not be used can be mended in place (or a link's target made)
        // without the directory moving, so it is remembered without a stamp and looked at
        // again once the memory ages.
        rememberMissing(c, key, monotonicNow() + kMissingLifetime,
                        absent ? stamp : DirectoryStamp{});
        return -1;
      }
      // Nothing read yet, or read before a flush that may have been meant for this very
      // file: look (again).
      if (const MissingEntry* m = missingEntry(c, key); m != nullptr && !haveRead) {
        if (monotonicNow() < m->until.load(std::memory_order_relaxed)) return -1;
        agedStamp = m->stamp;
      }
      readGeneration = c.flushGeneration;
      directory = c.directory;
    }
    if (agedStamp.modified != 0 && directoryStamp(directory) == agedStamp) {
      // The directory is as it was when the file was missed: still missing, without a look.
      std::lock_guard<CacheLock> lock(gCacheLock);
      const MissingEntry* m = missingEntry(c, key);
      if (c.flushGeneration == readGeneration && m != nullptr && m->stamp == agedStamp) {
        rememberMissing(c, key, monotonicNow() + kMissingLifetime, agedStamp);
        return -1;
      }
      continue;
    }
    // The stamp is taken before the look, so that a file added after it changes the stamp.
    stamp = directoryStamp(directory);
    content = loadMtdFile(directory + std::string(storedName(key)) + ".mtd", absent);
    haveRead = true;
  }
}

int32_t advancedUseCounter(int32_t value, int64_t steps, bool& wrapped) {
  const int64_t v = int64_t{value} + steps;
  wrapped = v > kUseCounterLimit;
  if (!wrapped) return static_cast<int32_t>(v);
  return static_cast<int32_t>(1 + (v - kUseCounterLimit - 1) % kUseCounterLimit);
}

// One atomic add however many threads add at once (a loop of compare-and-swap retries while
// others add).
int32_t addUses(int32_t n, bool& wrapped) {
  const uint64_t before =
      gAcquisitions.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  const int32_t value = useCounterOf(before);
  wrapped = int64_t{value} + n > kUseCounterLimit;  // as advancedUseCounter tells it
  return value;
}

void clearAllLastUse(MetadataCache& c) {
  for (SlotUse& u : c.uses) u.lastUse.store(0, std::memory_order_relaxed);
}

}  // namespace metadata

// The operations of plugin/metadata.h kept here, written over the parts above.
using metadata::addUses;
using metadata::advancedUseCounter;
using metadata::AtomicName;
using metadata::CacheSlot;
using metadata::CandidateNames;
using metadata::clearAllLastUse;
using metadata::directoryFromEnvironment;
using metadata::flushSlot;
using metadata::forgetMissing;
using metadata::gAcquisitions;
using metadata::gCacheLock;
using metadata::heldCount;
using metadata::holdByKey;
using metadata::HoldShard;
using metadata::IndexChange;
using metadata::installLists;
using metadata::isEmpty;
using metadata::isFree;
using metadata::isLoaded;
using metadata::kFlushPending;
using metadata::kLockSpins;
using metadata::kMaxBackoff;
using metadata::kPendingBit;
using metadata::kUseCounterLimit;
using metadata::ListSet;
using metadata::MetadataCache;
using metadata::monotonicNow;
using metadata::MtdContent;
using metadata::readListSet;
using metadata::replaceLists;
using metadata::RequestNames;
using metadata::resetMissingClock;
using metadata::SlotName;
using metadata::SlotUse;
using metadata::spinPause;
using metadata::storedName;
using metadata::theCache;
using metadata::threadShard;
using metadata::useCounterOf;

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
  std::string directory;
  {
    std::lock_guard<CacheLock> lock(gCacheLock);
    c.directory = directoryFromEnvironment();
    directory = c.directory;
  }
  std::unique_ptr<const ListSet> lists = readListSet(directory);
  std::lock_guard<CacheLock> lock(gCacheLock);
  installLists(c, std::move(lists));
}

void reloadListFiles() {
  MetadataCache& c = theCache();
  installLists(c, readListSet(c.directory));
}

void reloadListFilesUnlocked() {
  MetadataCache& c = theCache();
  std::string directory;
  {
    std::lock_guard<CacheLock> lock(gCacheLock);
    directory = c.directory;
  }
  std::unique_ptr<const ListSet> lists = readListSet(directory);
  std::lock_guard<CacheLock> lock(gCacheLock);
  installLists(c, std::move(lists));
}

int acquireMetadata(const char* selector, std::string_view code, char16_t versionCharacter) {
  MetadataCache& c = theCache();
  RequestNames names(selector, code, versionCharacter);
  const int64_t now = monotonicNow();
  const int shard = threadShard();
  int r = -1;
  for (int i = 0; i < CandidateNames::kCount && r < 0; ++i) {
    SlotName key;
    if (names.key(i, key)) r = holdByKey(c, key, now, shard);
  }
  if (r < 0) return -1;

  bool wrapped = false;
  const int32_t before = addUses(1, wrapped);
  if (wrapped) clearAllLastUse(c);
  c.uses[r].lastUse.store(advancedUseCounter(before, 1, wrapped), std::memory_order_relaxed);
  return r;
}

SlotView slotView(int slot) {
  if (slot < 0 || slot >= kCacheSlots) return {};
  // The holder's acquisition made the content visible; it stays until the release.
  const MtdContent* content = theCache().contents[slot].get();
  if (content == nullptr) return {};
  SlotView v;
  v.maxVars = static_cast<int32_t>(content->entries.size());
  v.groupLength = content->groupLength;
  v.entries = content->entries.data();
  v.unicodeNames = content->unicodeNames.data();
  v.unicodeNamesUnits = static_cast<int32_t>(content->unicodeNames.size());
  v.nameLengths = content->nameLengths.data();
  v.entryNameIds = &content->entryNameIds;
  v.elementCount = content->elementCount;
  if (content->initStringAt >= 0) {
    v.initString = content->bytes.data() + content->initStringAt;
    v.initStringLength = static_cast<int32_t>(content->bytes.size() - content->initStringAt);
  }
  if (content->stepsUsable) {
    v.steps = content->steps.data();
    v.stepCount = static_cast<int32_t>(content->steps.size());
    v.stepNameIds = &content->stepNameIds;
    v.stepsWritable = content->stepsWritable;
    v.stepsReach = content->stepsReach;
    v.preparedRun = &content->preparedRun;
  }
  return v;
}

void flushMetadata(std::string_view prefix) {
  std::lock_guard<CacheLock> lock(gCacheLock);
  if (prefix.size() > kFileNameSize) return;  // longer than any stored name
  MetadataCache& c = theCache();
  for (int i = 0; i < kCacheSlots; ++i) {
    if (prefix.empty() ||
        std::memcmp(c.names[i].load().bytes.data(), prefix.data(), prefix.size()) == 0) {
      flushSlot(c, i);
    }
  }
  forgetMissing(c, prefix);
  c.flushGeneration += 1;
}

void flushAllMetadata() {
  MetadataCache& c = theCache();
  std::string directory;
  {
    std::lock_guard<CacheLock> lock(gCacheLock);
    for (int i = 0; i < kCacheSlots; ++i) flushSlot(c, i);
    forgetMissing(c, "");
    c.flushGeneration += 1;
    directory = c.directory;
  }
  std::unique_ptr<const ListSet> lists = readListSet(directory);
  std::lock_guard<CacheLock> lock(gCacheLock);
  installLists(c, std::move(lists));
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
    const SlotName name = c.names[i].load();
    if (!isLoaded(name)) continue;
    const uint32_t state = s.state.load(std::memory_order_relaxed);
    const int64_t held = heldCount(c, i);
    CacheEntryStatus& e = out.entries[out.count++];
    e.index = i;
    std::memcpy(e.fileName.data(), name.bytes.data(), kFileNameSize);
    e.fileName[kFileNameSize - 1] = '\0';
    e.groupLength = c.contents[i] ? c.contents[i]->groupLength : 0;
    e.useCount = static_cast<int32_t>(std::clamp<int64_t>(held, 0, INT32_MAX));
    e.flags = (state & kPendingBit) != 0 ? kFlushPending : 0;
  }
}

CacheCounters cacheCounters() {
  std::lock_guard<CacheLock> lock(gCacheLock);
  const MetadataCache& c = theCache();
  return {c.filesOpened, c.filesRemoved, c.filesMax,
          useCounterOf(gAcquisitions.load(std::memory_order_relaxed))};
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
  const SlotName n = c.names[slot].load();
  d.state = isEmpty(n) ? SlotState::kEmpty : isFree(n) ? SlotState::kFree : SlotState::kLoaded;
  if (d.state == SlotState::kLoaded) d.fileName = std::string(storedName(n));
  const uint32_t state = s.state.load(std::memory_order_relaxed);
  d.useCount = static_cast<int32_t>(std::clamp<int64_t>(heldCount(c, slot), 0, INT32_MAX));
  d.flags = (state & kPendingBit) != 0 ? kFlushPending : 0;
  d.lastUse = c.uses[slot].lastUse.load(std::memory_order_relaxed);
  d.hasContent = c.contents[slot] != nullptr;
  return d;
}

void resetMetadataForTesting() {
  MetadataCache& c = theCache();
  {
    std::lock_guard<CacheLock> lock(gCacheLock);
    {
      IndexChange change(c);
      for (AtomicName& n : c.names) n.store(SlotName{});
      for (std::atomic<int16_t>& b : c.index) b.store(0, std::memory_order_release);
    }
    forgetMissing(c, "");
    for (CacheSlot& s : c.slots) s.state.store(0, std::memory_order_relaxed);
    for (SlotUse& u : c.uses) u.lastUse.store(0, std::memory_order_relaxed);
    for (HoldShard& shard : c.shards) {
      for (std::atomic<int32_t>& n : shard.counts) n.store(0, std::memory_order_relaxed);
    }
    for (std::unique_ptr<const MtdContent>& content : c.contents) content.reset();
    c.usedSlots = 0;
    c.filesOpened = c.filesRemoved = c.filesMax = 0;
    gAcquisitions.store(0, std::memory_order_relaxed);
    replaceLists(nullptr);
    c.flushGeneration += 1;
  }
  resetMissingClock();
  initMetadata();
}

void setUseCounterForTesting(int32_t value) {
  gAcquisitions.store(static_cast<uint64_t>(std::clamp(value, 0, kUseCounterLimit)),
                      std::memory_order_relaxed);
}

}  // namespace veskor
