// The metadata directory, the three list files and the slot cache of loaded .mtd files.
#include "plugin/metadata.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <thread>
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
// A directory whose last change lies this close before a look at it may change again within
// the same tick of the file system's clock without its time moving: it proves nothing.
constexpr int64_t kDirectorySettled = 2000000000;

// A loaded .mtd file, decoded once when it is loaded and never changed afterwards, except
// for the host's ids of its step names, filled in once by a holder.
struct MtdContent {
  std::vector<uint8_t> bytes;          // the file after its 32-byte header
  std::vector<mtd::MtdEntry> entries;  // maxVars entries
  std::vector<char16_t> unicodeNames;  // the Unicode names area, units aligned
  std::vector<uint32_t> nameLengths;   // units of each entry's Unicode name
  std::vector<FieldStep> steps;        // the decoder's walk; empty with stepsUsable false
  bool stepsUsable = false;
  bool stepsWritable = false;          // see SlotView
  int64_t stepsReach = 0;              // see SlotView
  // Made by a holder after loading; the only part of a loaded file that changes.
  mutable NameIds stepNameIds;
  mutable ForTable<PreparedRun> preparedRun;
  mutable NameIds entryNameIds;
  int32_t groupLength = 0;
  int64_t initStringAt = -1;  // index into bytes; -1: no init string
};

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

// A name that readers without the lock load while the lock holder may store it: two words,
// each loaded and stored whole. A reader that met a store half done finds out by the index's
// sequence number, or by checking the name again once it holds the slot.
struct AtomicName {
  std::atomic<uint64_t> w0{0};
  std::atomic<uint64_t> w1{0};
  SlotName load() const {
    return SlotName::fromWords(w0.load(std::memory_order_acquire),
                               w1.load(std::memory_order_acquire));
  }
  void store(const SlotName& n) {
    w0.store(n.word(0), std::memory_order_release);
    w1.store(n.word(1), std::memory_order_release);
  }
};

// A slot's state word: the flush-pending bit, and the claim bit that the lock holder sets
// while it changes the slot (only an idle slot stays claimed, and no hold can be taken on a
// claimed one). Only the lock holder writes it; holders read it.
constexpr uint32_t kClaimed = 1u << 31;
constexpr uint32_t kPendingBit = 1u << 30;
// Holds of one shard on one slot (what a 16-bit signed use count can show).
constexpr int32_t kMaxHolders = 0x7FFF;

// A slot's state, and apart from it its lastUse (which every release of a callback's holds
// writes), each on a cache line of its own: threads working on different segments do not pass
// lines between them, and holders, who only read the state, keep its line in their caches.
struct alignas(64) CacheSlot {
  std::atomic<uint32_t> state{0};
};
struct alignas(64) SlotUse {
  std::atomic<int32_t> lastUse{0};
};

// Holds are counted per shard of threads: a thread adds its holds to, and takes them back
// from, its shard's count of the slot, lines that threads of other shards never write, so
// that threads parsing the same segments do not pass the line of a slot between them at
// every hold and release. A slot is held while the sum over the shards is above zero. To
// claim a slot the lock holder sets the claim bit first and then sums the counts, while a
// holder adds first and then reads the bit (all sequentially consistent): one of the two
// always sees the other, and a holder that sees the claim takes its hold back.
constexpr int kHoldShards = 16;
struct alignas(64) HoldShard {
  std::array<std::atomic<int32_t>, kCacheSlots> counts{};
};

// Loaded slots by name: open addressing with linear probing over more than twice as many
// buckets as slots. Only loaded slots are in it, and their names are distinct (a file is
// loaded only when no loaded slot has its name), so the slot it finds for a name is the one
// a scan from slot 0 would find.
constexpr int kIndexBuckets = 512;
static_assert(kIndexBuckets >= 2 * kCacheSlots && (kIndexBuckets & (kIndexBuckets - 1)) == 0);
// Names remembered as missing: one entry per bucket, a newer name taking the bucket of an
// older one (forgetting a name only costs one more look at the directory).
constexpr int kMissingBuckets = 256;
static_assert((kMissingBuckets & (kMissingBuckets - 1)) == 0);

uint64_t hashOf(const SlotName& n) {
  const uint64_t h = n.word(0) * 0x9E3779B97F4A7C15ULL ^ n.word(1) * 0xC2B2AE3D27D4EB4FULL;
  return h ^ (h >> 29);
}
int bucketOf(const SlotName& n) { return static_cast<int>(hashOf(n) & (kIndexBuckets - 1)); }
int missingBucketOf(const SlotName& n) {
  return static_cast<int>((hashOf(n) >> 17) & (kMissingBuckets - 1));
}

// What the metadata directory looked like: a failure recorded with a stamp is still a
// failure while the directory shows the same stamp (no file was added, renamed or removed).
struct DirectoryStamp {
  int64_t modified = 0;  // ns since 1970; 0: unknown, proves nothing
  int64_t changed = 0;
  uint64_t inode = 0;
  bool operator==(const DirectoryStamp&) const = default;
};

struct MissingEntry {
  std::atomic<uint64_t> w0{0};
  std::atomic<uint64_t> w1{0};
  std::atomic<int64_t> until{0};  // monotonic ns; 0: the bucket is empty
  // Guarded by cacheLock.
  DirectoryStamp stamp;
};

// The three lists, read together and replaced together. Readers without the lock announce
// themselves (ListReaders) before they load the pointer; a replaced set is deleted only once
// no reader can still be looking at it.
struct ListSet {
  mtd::SegmentList standards;
  mtd::SegmentList defaults;
  mtd::SegmentList segmentNames;
  uint64_t serial = 0;  // unique among the sets a process reads (never 0)
};

std::atomic<uint64_t> gListSetSerial{0};

struct MetadataCache {
  // Changed by the lock holder around every change of names, index or missing: odd while a
  // change is under way. A reader without the lock trusts what it found only when the number
  // was even and the same before and after its look.
  std::atomic<uint32_t> sequence{0};
  // The slots' names apart from the slots: a lookup reads only these, and they change only
  // when a file is loaded or a slot is freed, so they stay in every core's cache. They are
  // changed only through setSlotName, which keeps index and usedSlots with them.
  std::array<AtomicName, kCacheSlots> names;
  std::array<std::atomic<int16_t>, kIndexBuckets> index{};  // slot + 1, 0: none
  std::array<MissingEntry, kMissingBuckets> missing;
  int usedSlots = 0;  // guarded by cacheLock; empty slots are the tail from here on
  std::array<CacheSlot, kCacheSlots> slots;
  std::array<SlotUse, kCacheSlots> uses;
  std::array<HoldShard, kHoldShards> shards;
  // Each slot's file, apart from the lines that every hold and release writes, so that a
  // holder reading it does not wait for another thread's hold. Replaced only while the slot
  // is claimed, under cacheLock; holders read it unlocked.
  std::array<std::unique_ptr<const MtdContent>, kCacheSlots> contents;
  int32_t filesOpened = 0;   // guarded by cacheLock
  int32_t filesRemoved = 0;  // guarded by cacheLock
  int32_t filesMax = 0;      // guarded by cacheLock
  // Guarded by cacheLock: + 1 by every flush and list reload, so that a file read before
  // one of them is not put into a slot after it.
  uint64_t flushGeneration = 0;
  std::atomic<const ListSet*> lists{nullptr};  // replaced under cacheLock
  std::atomic<uint64_t> listsSerial{0};        // its serial, stored after it
  std::string directory;                       // guarded by cacheLock; fixed by initMetadata
  // When the plug-in is unloaded no reader is left.
  ~MetadataCache() { delete lists.load(std::memory_order_acquire); }
};

// The lock word on a line of its own; useCounter, which every acquisition changes, on
// another.
struct alignas(64) LockLine {
  CacheLock lock;
};
LockLine gLockLine;
CacheLock& gCacheLock = gLockLine.lock;
// useCounter is kept as the count of all acquisitions (see useCounterOf).
struct alignas(64) UseCounterLine {
  std::atomic<uint64_t> value{0};
};
UseCounterLine gUseCounterLine;
std::atomic<uint64_t>& gAcquisitions = gUseCounterLine.value;

// Test hooks: added to the clock that ages missing names; files the cache tried to open.
std::atomic<int64_t> gMissingClockOffset{0};
std::atomic<int64_t> gOpenAttempts{0};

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

MetadataCache& theCache() {
  static MetadataCache cache;
  return cache;
}

// ---- readers of the lists without the lock -----------------------------------------------

// Each thread announces its reads on a line chosen by its thread handle (threads that meet
// on one line only share its counter, which costs them speed, not correctness). A list set
// that was replaced is deleted once every line has been seen at 0 after the replacement. No
// thread-local storage: the plug-in is loaded at run time, where it costs more than this.
constexpr int kReaderLines = 64;
struct alignas(64) ReaderLine {
  std::atomic<uint32_t> active{0};
};
ReaderLine gReaders[kReaderLines];

ReaderLine& myReaderLine() {
  const auto self = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pthread_self()));
  // Thread handles lie pages apart: the multiplication spreads the bits that differ.
  return gReaders[((self >> 12) * 0x9E3779B97F4A7C15ULL) >> 58];
}

// The current lists for as long as it lives; never blocks.
class ListReader {
 public:
  ListReader() : line_(myReaderLine()) {
    line_.active.fetch_add(1, std::memory_order_seq_cst);
    lists_ = theCache().lists.load(std::memory_order_seq_cst);
  }
  ~ListReader() { line_.active.fetch_sub(1, std::memory_order_release); }
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;
  const ListSet* lists() const { return lists_; }

 private:
  ReaderLine& line_;
  const ListSet* lists_ = nullptr;
};

// Puts next in place and deletes the set it replaces once no reader can see it. The caller
// holds cacheLock, which readers never wait for while they read, so the wait ends.
void replaceLists(MetadataCache& c, std::unique_ptr<const ListSet> next) {
  const uint64_t serial = next != nullptr ? next->serial : 0;
  const ListSet* old = c.lists.exchange(next.release(), std::memory_order_seq_cst);
  c.listsSerial.store(serial, std::memory_order_release);
  if (old == nullptr) return;
  for (ReaderLine& r : gReaders) {
    // Sequentially consistent, as the reader's announcement: either the reader announced
    // itself first and is waited for, or it loads the new set.
    while (r.active.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  delete old;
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
const SlotName kFreeName = freeName();

bool isEmpty(const SlotName& n) { return n.bytes[0] == 0; }
bool isFree(const SlotName& n) { return n == kFreeName; }
bool isLoaded(const SlotName& n) { return !isEmpty(n) && !isFree(n); }

// name: at most kFileNameSize - 1 characters; the rest is zero-filled.
SlotName nameKey(std::string_view name) {
  SlotName n;
  std::memcpy(n.bytes.data(), name.data(), std::min(name.size(), kMaxFileName));
  return n;
}

// ---- the clocks ------------------------------------------------------------------------------

// Monotonic nanoseconds for aging missing names; the coarse clock costs a few nanoseconds
// and is off by a few milliseconds at most, which a one-second memory can afford.
int64_t monotonicNow() {
  timespec ts{};
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec +
         gMissingClockOffset.load(std::memory_order_relaxed);
}

int64_t realNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// The directory's stamp; a directory modified within kDirectorySettled before now gives the
// unknown stamp, since it might change again within the same tick of the file system's clock
// without its modification time moving. (Its change time is compared, not required to be
// settled: a file added later moves both.)
DirectoryStamp directoryStamp(const std::string& directory) {
  struct stat st{};
  const std::string path = directory.empty() ? std::string(".") : directory;
  if (::stat(path.c_str(), &st) != 0) return {};
  DirectoryStamp d;
  d.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  d.changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  d.inode = static_cast<uint64_t>(st.st_ino);
  const int64_t now = realNow();
  if (now - d.modified < kDirectorySettled) return {};
  return d;
}

// ---- the index and the missing names (changed under cacheLock) ---------------------------

// Brackets every change of names, index and missing entries; never nested.
class IndexChange {
 public:
  // Every store of a change is a release store and every load of a reader without the lock
  // an acquire load: a reader that saw any stored value then sees the odd number, and one
  // that saw the closing even number sees every store of the change.
  explicit IndexChange(MetadataCache& c) : c_(c) {
    const uint32_t s = c_.sequence.load(std::memory_order_relaxed);
    c_.sequence.store(s + 1, std::memory_order_relaxed);
  }
  ~IndexChange() {
    c_.sequence.store(c_.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  IndexChange(const IndexChange&) = delete;
  IndexChange& operator=(const IndexChange&) = delete;

 private:
  MetadataCache& c_;
};

// The loaded slot called key, or -1. The caller holds cacheLock.
int indexedSlot(const MetadataCache& c, const SlotName& key) {
  for (int b = bucketOf(key), probes = 0; probes < kIndexBuckets;
       b = (b + 1) & (kIndexBuckets - 1), ++probes) {
    const int entry = c.index[b].load(std::memory_order_relaxed);
    if (entry == 0) return -1;
    if (c.names[entry - 1].load() == key) return entry - 1;
  }
  return -1;
}

// Takes the loaded slot out of the index, moving back the entries after it in its probe run
// that may take its bucket, so that no probe run is broken. Inside an IndexChange.
void unindex(MetadataCache& c, int slot) {
  constexpr int kMask = kIndexBuckets - 1;
  auto at = [&](int b) { return c.index[b].load(std::memory_order_relaxed); };
  int hole = bucketOf(c.names[slot].load());
  while (at(hole) != slot + 1) hole = (hole + 1) & kMask;
  for (int next = (hole + 1) & kMask; at(next) != 0; next = (next + 1) & kMask) {
    const int home = bucketOf(c.names[at(next) - 1].load());
    // The entry at next may fill the hole unless its home lies cyclically in (hole, next].
    const bool homeAfterHole = ((home - hole) & kMask) != 0 &&
                               ((home - hole) & kMask) <= ((next - hole) & kMask);
    if (!homeAfterHole) {
      c.index[hole].store(at(next), std::memory_order_release);
      hole = next;
    }
  }
  c.index[hole].store(0, std::memory_order_release);
}

void setSlotName(MetadataCache& c, int slot, const SlotName& name) {
  IndexChange change(c);
  const SlotName old = c.names[slot].load();
  if (isLoaded(old)) unindex(c, slot);
  c.names[slot].store(name);
  if (isLoaded(name)) {
    int b = bucketOf(name);
    while (c.index[b].load(std::memory_order_relaxed) != 0) b = (b + 1) & (kIndexBuckets - 1);
    c.index[b].store(static_cast<int16_t>(slot + 1), std::memory_order_release);
  }
  if (isEmpty(old) && !isEmpty(name) && slot >= c.usedSlots) c.usedSlots = slot + 1;
}

void forgetMissing(MetadataCache& c, std::string_view prefix) {
  IndexChange change(c);
  for (MissingEntry& m : c.missing) {
    if (m.until.load(std::memory_order_relaxed) == 0) continue;
    const SlotName n = SlotName::fromWords(m.w0.load(std::memory_order_relaxed),
                                           m.w1.load(std::memory_order_relaxed));
    if (prefix.empty() || std::memcmp(n.bytes.data(), prefix.data(), prefix.size()) == 0) {
      m.until.store(0, std::memory_order_release);
      m.w0.store(0, std::memory_order_release);
      m.w1.store(0, std::memory_order_release);
    }
  }
}

void rememberMissing(MetadataCache& c, const SlotName& key, int64_t until,
                     const DirectoryStamp& stamp) {
  IndexChange change(c);
  MissingEntry& m = c.missing[missingBucketOf(key)];
  m.w0.store(key.word(0), std::memory_order_release);
  m.w1.store(key.word(1), std::memory_order_release);
  m.until.store(until, std::memory_order_release);
  m.stamp = stamp;
}

// The entry remembering key, or nullptr. The caller holds cacheLock.
MissingEntry* missingEntry(MetadataCache& c, const SlotName& key) {
  MissingEntry& m = c.missing[missingBucketOf(key)];
  if (m.until.load(std::memory_order_relaxed) == 0) return nullptr;
  if (m.w0.load(std::memory_order_relaxed) != key.word(0) ||
      m.w1.load(std::memory_order_relaxed) != key.word(1)) {
    return nullptr;
  }
  return &m;
}

// ---- what a lookup without the lock can tell -----------------------------------------------

enum class Quick { kLoaded, kMissing, kUnknown };

// Without the lock: the slot that holds key, or that key is remembered as missing (and not
// yet aged), or kUnknown when only the lock can tell (not found, aged, or changed under way).
Quick quickLookup(const MetadataCache& c, const SlotName& key, int64_t now, int& slot) {
  const uint32_t before = c.sequence.load(std::memory_order_acquire);
  if ((before & 1) != 0) return Quick::kUnknown;
  Quick result = Quick::kUnknown;
  slot = -1;
  for (int b = bucketOf(key), probes = 0; probes < kIndexBuckets;
       b = (b + 1) & (kIndexBuckets - 1), ++probes) {
    const int entry = c.index[b].load(std::memory_order_acquire);
    if (entry <= 0 || entry > kCacheSlots) break;
    if (c.names[entry - 1].load() == key) {
      slot = entry - 1;
      result = Quick::kLoaded;
      break;
    }
  }
  if (result == Quick::kUnknown) {
    const MissingEntry& m = c.missing[missingBucketOf(key)];
    const int64_t until = m.until.load(std::memory_order_acquire);
    if (until != 0 && now < until && m.w0.load(std::memory_order_acquire) == key.word(0) &&
        m.w1.load(std::memory_order_acquire) == key.word(1)) {
      result = Quick::kMissing;
    }
  }
  if (c.sequence.load(std::memory_order_relaxed) != before) return Quick::kUnknown;
  return result;
}

// The shard of the calling thread's holds: threads take the shards in turn.
int threadShard() {
  static std::atomic<uint32_t> next{0};
  thread_local const int shard =
      static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % kHoldShards);
  return shard;
}

// The holds on a slot, summed over the shards. A shard's count may fall below zero where a
// hold is given back on another thread than the one that took it; the sum stays right.
int64_t heldCount(const MetadataCache& c, int slot) {
  int64_t sum = 0;
  for (const HoldShard& shard : c.shards) {
    sum += shard.counts[slot].load(std::memory_order_seq_cst);
  }
  return sum;
}

// Claims a slot for the lock holder when nobody holds it; keepPending: the claimed slot keeps
// its flush-pending bit (else the claim clears it). A claim that fails leaves the bits as
// they were. The caller holds cacheLock, so no other claim is under way.
bool claimIdle(MetadataCache& c, int slot, bool keepPending = false) {
  std::atomic<uint32_t>& state = c.slots[slot].state;
  const uint32_t flags = state.load(std::memory_order_relaxed) & kPendingBit;
  state.store(kClaimed | (keepPending ? flags : 0), std::memory_order_seq_cst);
  if (heldCount(c, slot) == 0) return true;
  // Held: holders that saw the claim meanwhile take their holds back.
  state.store(flags, std::memory_order_seq_cst);
  return false;
}

// Ends a claim, giving the lock holder `holders` holds (0 or 1) in `shard` (added first, so
// that the slot is never unclaimed and unheld in between).
void unclaim(MetadataCache& c, int slot, int holders, int shard = 0) {
  if (holders > 0) c.shards[shard].counts[slot].fetch_add(holders, std::memory_order_seq_cst);
  c.slots[slot].state.store(0, std::memory_order_release);
}

// A claimed slot becomes free (flags cleared, lastUse 0). The caller holds cacheLock.
void makeFreeClaimed(MetadataCache& c, int slot) {
  setSlotName(c, slot, kFreeName);
  c.uses[slot].lastUse.store(0, std::memory_order_relaxed);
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


// ---- reading files from the metadata directory ---------------------------------------------

// The whole content of path when it is a regular file of at most limit bytes. The file is
// opened without blocking, so that a FIFO or device named like a metadata file cannot stop
// the thread, and checked before anything is read from it. absent, when given, tells whether
// the name is in the directory under no form at all: not even a link whose target is missing.
std::optional<std::vector<uint8_t>> readRegularFile(const std::string& path, int64_t limit,
                                                    bool* absent = nullptr) {
  if (absent != nullptr) *absent = false;
  gOpenAttempts.fetch_add(1, std::memory_order_relaxed);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (absent != nullptr && errno == ENOENT) {
      struct stat link{};
      *absent = ::lstat(path.c_str(), &link) != 0 && errno == ENOENT;
    }
    return std::nullopt;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > limit) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  try {
    // One byte more than the file should hold tells a file that grew beyond the limit.
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    while (true) {
      if (have == bytes.size()) {
        if (static_cast<int64_t>(have) > limit) return std::nullopt;
        bytes.resize(std::min<size_t>(bytes.size() * 2, static_cast<size_t>(limit) + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      have += static_cast<size_t>(n);
    }
    if (static_cast<int64_t>(have) > limit) return std::nullopt;
    bytes.resize(have);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return bytes;
}

// A list file, or an absent list when it cannot be read as a regular file within the limit.
mtd::SegmentList readList(const std::string& path, mtd::SegmentList::Kind kind) {
  std::optional<std::vector<uint8_t>> bytes = readRegularFile(path, kMaxListFileSize);
  if (!bytes) return mtd::SegmentList{};  // absent: every lookup finds nothing
  return mtd::SegmentList::fromBytes(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), kind);
}

// ---- loading and checking a .mtd file -------------------------------------------------------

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
    // Whether the name read so far is the start of the extra element's name.
    bool extraName = true;
    size_t length = 0;
    for (int64_t u = e.unicodeNameOfs; u >= 0 && u < unicodeUnits; ++u, ++length) {
      const uint16_t unit = mtd::getUint16(bytes + h.unicodeOfs + 2 * u);
      if (unit == 0) {
        terminated = true;
        break;
      }
      if (length >= kExtraElementNameLength || unit != kExtraElementName[length]) {
        extraName = false;
      }
    }
    if (!terminated) return false;
    // The name is the writer's alone: no entry may take it.
    if (extraName && length == kExtraElementNameLength) return false;
  }
  return true;
}

// Lays out the decoder's walk over entries [from, to) as steps, exactly as the decoder walks
// the entries: an elementary entry gives one field step per occurrence, a group an open and
// a close step per occurrence with its members' steps between them. False when the walk
// would take more than kMaxFieldSteps steps.
bool appendSteps(const MtdContent& c, int32_t from, int32_t to, int64_t base, int depth,
                 std::vector<FieldStep>& out) {
  const auto maxVars = static_cast<int32_t>(c.entries.size());
  int32_t i = from;
  while (i >= 0 && i < to && i < maxVars) {
    const mtd::MtdEntry& entry = c.entries[i];
    const char16_t* name = c.unicodeNames.data() + entry.unicodeNameOfs;
    const int32_t count = entry.occ < 2 ? 1 : entry.occ;
    if (entry.childFirst == 0) {
      for (int32_t k = 0; k < count; ++k) {
        if (out.size() >= static_cast<size_t>(kMaxFieldSteps)) return false;
        FieldStep s;
        s.kind = FieldStep::kField;
        s.filler = (entry.flags2 & mtd::kFiller) != 0;
        s.numeric = (entry.flags1 & mtd::kNumeric) != 0;
        s.length = entry.leng;
        s.column = base + entry.ofs + static_cast<int64_t>(k) * entry.leng;
        s.name = name;
        s.entry = i;
        out.push_back(s);
      }
    } else {
      const bool descend = entry.childFirst > i && depth < kMaxGroupNesting;
      for (int32_t k = 0; k < count; ++k) {
        if (out.size() + 2 > static_cast<size_t>(kMaxFieldSteps)) return false;
        const size_t openAt = out.size();
        FieldStep open;
        open.kind = FieldStep::kOpenGroup;
        open.name = name;
        open.column = base + entry.ofs + static_cast<int64_t>(k) * entry.leng;
        open.entry = i;
        out.push_back(open);
        if (descend && !appendSteps(c, entry.childFirst, entry.childLast + 1,
                                    base + static_cast<int64_t>(k) * entry.leng, depth + 1, out)) {
          return false;
        }
        if (out.size() >= static_cast<size_t>(kMaxFieldSteps)) return false;
        FieldStep close;
        close.kind = FieldStep::kCloseGroup;
        out.push_back(close);
        out[openAt].length = static_cast<int32_t>(out.size() - 1 - openAt);
      }
    }
    i = entry.siblingNext > i ? entry.siblingNext : to;
  }
  return true;
}

// Whether the writer may walk the steps instead of the entries (see SlotView::stepsWritable).
// It places no occurrence of an entry with fewer than one, where the decoder makes one.
bool stepsWritable(const MtdContent& c) {
  const std::vector<FieldStep>& steps = c.steps;
  if (steps.size() < 2 || steps.front().kind != FieldStep::kOpenGroup ||
      steps.front().entry != 0 || steps.front().length != static_cast<int32_t>(steps.size()) - 1) {
    return false;
  }
  for (const FieldStep& step : steps) {
    if (step.kind != FieldStep::kCloseGroup && c.entries[static_cast<size_t>(step.entry)].occ < 1) {
      return false;
    }
  }
  return true;
}

// The decoded content of a sound file, or nullptr for a missing, unreadable or damaged one;
// absent tells a name that is not in the directory at all (see readRegularFile).
std::unique_ptr<const MtdContent> loadMtdFile(const std::string& path, bool& absent) {
  absent = false;
  try {
    std::optional<std::vector<uint8_t>> bytes = readRegularFile(path, kMaxMtdFileSize, &absent);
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
    content->nameLengths.reserve(content->entries.size());
    for (const mtd::MtdEntry& e : content->entries) {
      // A loaded file's names all end inside the area.
      content->nameLengths.push_back(static_cast<uint32_t>(
          std::u16string_view(content->unicodeNames.data() + e.unicodeNameOfs).size()));
    }
    content->groupLength = h.groupLength;
    content->initStringAt = h.initStringOfs > 0 ? h.initStringOfs - mtd::kHeaderSize : -1;
    content->stepsUsable = appendSteps(*content, 0, h.maxVars, 0, 0, content->steps);
    content->stepsWritable = content->stepsUsable && stepsWritable(*content);
    for (const FieldStep& step : content->steps) {
      if (step.kind != FieldStep::kField) continue;
      if (step.column < 0 || step.length < 0) {
        content->stepsReach = INT64_MAX;
        break;
      }
      content->stepsReach = std::max(content->stepsReach, step.column + step.length);
    }
    if (!content->stepsUsable) {
      content->steps.clear();
      content->steps.shrink_to_fit();
    }
    return content;
  } catch (const std::bad_alloc&) {
    return nullptr;  // a content that cannot be allocated counts as missing
  }
}

// ---- the cache ------------------------------------------------------------------------------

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

// After a release of a hold on slot: a flushed slot that nobody holds any more becomes free.
// Any releaser may find it so (no one knows whether it gave up the last hold); the flag tells
// it cheaply whether to look.
void freeIfLastOfFlushed(MetadataCache& c, int slot) {
  if ((c.slots[slot].state.load(std::memory_order_seq_cst) & kPendingBit) == 0) return;
  std::lock_guard<CacheLock> lock(gCacheLock);
  if ((c.slots[slot].state.load(std::memory_order_relaxed) & kPendingBit) != 0 &&
      claimIdle(c, slot)) {
    makeFreeClaimed(c, slot);
    unclaim(c, slot, 0);
  }
}

// Gives up one hold; a slot that is not held is left alone.
void releaseHold(MetadataCache& c, int slot) {
  if (heldCount(c, slot) <= 0) return;
  c.shards[threadShard()].counts[slot].fetch_sub(1, std::memory_order_seq_cst);
  freeIfLastOfFlushed(c, slot);
}

// Gives up a hold the caller took in `shard`: one atomic subtraction on a line of the shard.
void releaseOwnHold(MetadataCache& c, int slot, int shard) {
  c.shards[shard].counts[slot].fetch_sub(1, std::memory_order_seq_cst);
  freeIfLastOfFlushed(c, slot);
}

// One more hold on a slot that is not claimed, in `shard`; false when it is claimed or the
// shard holds it kMaxHolders times. The add comes before the look at the claim bit (see
// HoldShard); one that finds the slot claimed is taken back as a release, which frees a slot
// flushed meanwhile. (Under cacheLock nobody else claims, so there an add is only taken
// back from a full shard, whose other holds keep the slot.)
bool tryHold(MetadataCache& c, int slot, int shard) {
  std::atomic<int32_t>& count = c.shards[shard].counts[slot];
  const int32_t before = count.fetch_add(1, std::memory_order_seq_cst);
  if (before >= kMaxHolders) {
    count.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  if ((c.slots[slot].state.load(std::memory_order_seq_cst) & kClaimed) == 0) return true;
  releaseOwnHold(c, slot, shard);
  return false;
}

// One hold on the slot of the loaded file whose name has the key (nameKey of a name that
// isSafeFileName accepts), loading it first when needed; -1 when the file cannot be used or
// no slot can receive it. Never opens a file under cacheLock. The hold is counted in `shard`.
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

// The value of useCounter after `steps` more acquisitions from `value`: above
// kUseCounterLimit it starts again at 1. wrapped tells whether it did.
int32_t advancedUseCounter(int32_t value, int64_t steps, bool& wrapped) {
  const int64_t v = int64_t{value} + steps;
  wrapped = v > kUseCounterLimit;
  if (!wrapped) return static_cast<int32_t>(v);
  return static_cast<int32_t>(1 + (v - kUseCounterLimit - 1) % kUseCounterLimit);
}

// Adds n acquisitions to useCounter; returns its value before them and whether it wrapped.
// useCounter as the count of every acquisition so far gives it: 0 for none, else wrapped
// into 1..kUseCounterLimit.
int32_t useCounterOf(uint64_t acquisitions) {
  if (acquisitions == 0) return 0;
  return static_cast<int32_t>(1 + (acquisitions - 1) % kUseCounterLimit);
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

// The name selected by the version selector, without a version character.
void appendSelectedVersion(const ListSet* lists, const char* selector, std::string_view code,
                           FileName& name) {
  if (selector == nullptr || lists == nullptr || !lists->standards.present()) return;
  const std::optional<std::string> standard = lists->standards.findStandardNumber(code);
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
    const std::optional<char> group = lists->standards.findGroupVersion(*standard, version, code);
    if (group && isVersionDigit(static_cast<uint8_t>(*group))) {
      name.append(*group);
    } else if (isVersionDigit(static_cast<uint8_t>(version[0]))) {
      name.append(version);
    }
    return;
  }
}

// What one of the lists gave this thread for a key, with the serial of the lists it came
// from: most segments repeat a few names, and the lists are searched again only for a key,
// or lists, not seen before. A key or answer too long is not kept.
template <size_t kKeySize, size_t kValueSize>
class ListAnswers {
 public:
  static_assert(kKeySize <= UINT8_MAX && kValueSize <= UINT8_MAX);
  // The answer kept for key from the lists of `serial`, or none (serial 0: no lists).
  std::optional<std::string_view> find(uint64_t serial, std::string_view key) const {
    const Entry& e = entries_[slotOf(key)];
    if (serial == 0 || e.lists != serial || e.keyLength != key.size() ||
        std::memcmp(e.key, key.data(), key.size()) != 0) {
      return std::nullopt;
    }
    return std::string_view(e.value, e.valueLength);
  }
  void remember(uint64_t serial, std::string_view key, std::string_view value) {
    if (key.size() > kKeySize || value.size() > kValueSize) return;
    Entry& e = entries_[slotOf(key)];
    e.lists = serial;
    e.keyLength = static_cast<uint8_t>(key.size());
    e.valueLength = static_cast<uint8_t>(value.size());
    std::memcpy(e.key, key.data(), key.size());
    std::memcpy(e.value, value.data(), value.size());
  }

 private:
  static constexpr size_t kEntries = 64;
  static constexpr size_t kHashedBytes = 16;  // the start tells keys apart well enough
  struct Entry {
    uint64_t lists = 0;  // ListSet::serial; 0: nothing kept
    uint8_t keyLength = 0;
    uint8_t valueLength = 0;
    char key[kKeySize];
    char value[kValueSize];
  };
  static size_t slotOf(std::string_view key) {
    uint64_t words[kHashedBytes / 8] = {};
    std::memcpy(words, key.data(), std::min(key.size(), kHashedBytes));
    const uint64_t hash =
        (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full) ^ key.size();
    return static_cast<size_t>((hash ^ (hash >> 29)) * 0x9E3779B97F4A7C15ull >> 58) % kEntries;
  }
  std::array<Entry, kEntries> entries_{};
};

// The serial of the current lists, read without announcing a reader: an answer worked out
// from them stays right for as long as they are current, and a reload under way only means
// that this segment still gets what the lists it replaces said.
uint64_t currentListsSerial() {
  return theCache().listsSerial.load(std::memory_order_acquire);
}

// The bytes of a version selector that appendSelectedVersion reads, at most.
constexpr size_t kSelectorBytes = size_t{kSelectorItems} * kSelectorItemSize;
// Segment codes longer than this are not remembered.
constexpr size_t kRememberedCodeSize = 8;

// The names an acquisition tries, in order: the selected one, the code with its default
// version, the bare code. The second is made only when the first was not found, so that a
// segment served by its first name does not search DEFFILE.MTE (and one whose version
// character names its file does not look at the lists at all).
class CandidateNames {
 public:
  static constexpr int kCount = 3;
  CandidateNames(const char* selector, std::string_view code, char16_t v)
      : code_(code), primary_(code) {
    // The version character is converted first: conversion touches no shared state.
    if (v > 0x30) {
      char converted = 0;
      int rc = 0;
      broker::toMbsFast(rc, &v, &converted, 1, kCodePage437);
      if (rc == 0 && isVersionDigit(static_cast<uint8_t>(converted))) primary_.append(converted);
    } else if (selector != nullptr) {
      ListReader reader;
      if (reader.lists() != nullptr) {
        appendSelectedVersion(reader.lists(), selector, code, primary_);
      }
    }
  }
  // The last name, which needs nothing worked out: the code, cut as a FileName cuts it (one
  // character more than a name may have).
  static std::string_view bare(std::string_view code) { return code.substr(0, kMaxFileName + 1); }
  std::string_view name(int i) {
    if (i == 0) return primary_.view();
    if (i == 2) return bare(code_);
    if (!withDefault_) {
      withDefault_.emplace(code_);
      ListReader reader;
      if (reader.lists() != nullptr) {
        withDefault_->append(reader.lists()->defaults.findDefaultVersion(code_));
      }
    }
    return withDefault_->view();
  }

 private:
  std::string_view code_;
  FileName primary_;
  std::optional<FileName> withDefault_;  // made when first asked for
};

std::unique_ptr<const ListSet> readListSet(const std::string& directory) {
  using Kind = mtd::SegmentList::Kind;
  auto lists = std::make_unique<ListSet>();
  lists->standards = readList(directory + mtd::kStandardsFile, Kind::kStandards);
  lists->defaults = readList(directory + mtd::kDefaultsFile, Kind::kDefaults);
  lists->segmentNames = readList(directory + mtd::kSegmentNameFile, Kind::kSegmentNames);
  lists->serial = gListSetSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  return lists;
}

// Puts the lists in place; every name remembered as missing is forgotten, and a file read
// before now is read again. The caller holds cacheLock.
void installLists(MetadataCache& c, std::unique_ptr<const ListSet> lists) {
  replaceLists(c, std::move(lists));
  forgetMissing(c, "");
  c.flushGeneration += 1;
}

std::string directoryFromEnvironment() {
  const char* value = std::getenv("ACORDMETADIR");
  std::string dir = value != nullptr ? std::string(value).substr(0, kDirectoryCut)
                                     : std::string(mtd::kDefaultMetadataDirectory);
  if (!dir.empty() && dir.back() != mtd::kPathSeparator) dir.push_back(mtd::kPathSeparator);
  return dir;
}

void flushSlot(MetadataCache& c, int slot) {
  if (!claimIdle(c, slot)) {
    // Held: freed at the last release. A holder that gave its hold back before it could see
    // the flag leaves the freeing to this look.
    c.slots[slot].state.store(kPendingBit, std::memory_order_seq_cst);
    c.uses[slot].lastUse.store(0, std::memory_order_relaxed);
    if (!claimIdle(c, slot, true)) return;
  }
  makeFreeClaimed(c, slot);
  unclaim(c, slot, 0);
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

namespace {

// A name an acquisition tries: nameKey of it, and whether isSafeFileName accepts it
// (the key is empty when it does not).
struct TriedName {
  SlotName key;
  bool safe = false;
};

// What this thread worked out for a request: the first name an acquisition tries and, once
// one was asked for, the second (the code with its default version), which comes from the
// lists whatever the version character is, and so is kept with their serial.
struct KeptNames {
  TriedName first;
  TriedName second;
  uint64_t secondLists = 0;  // ListSet::serial `second` came from; 0: not worked out
};

// The names an acquisition tries for a request (selector, code, version character), as this
// thread worked them out before (KeptNames): segments repeat a few requests, and the first
// name is worked out again only for a request not seen before, or over other lists. The
// selector and the lists count only where the version character does not give the version.
class KeptRequests {
 public:
  struct Request {
    uint64_t code = 0;       // its bytes
    uint64_t shape = 0;      // the version character, the code's length, the selector's
    uint64_t lists = 0;      // ListSet::serial, where the selector counts
    const char* selector = nullptr;  // where the selector counts: its bytes (not kept)
    size_t selectorLength = 0;
  };
  // false: a request not kept (a code longer than kRememberedCodeSize).
  static bool make(const char* selector, std::string_view code, char16_t v, Request& r) {
    static_assert(kRememberedCodeSize <= sizeof r.code);
    if (code.size() > kRememberedCodeSize) return false;
    for (size_t i = 0; i < code.size(); ++i) {
      r.code |= uint64_t{static_cast<uint8_t>(code[i])} << (8 * i);
    }
    r.shape = uint64_t{v} | uint64_t{code.size()} << 16;
    if (v <= 0x30) {
      if (selector == nullptr) {
        r.shape |= uint64_t{1} << 24;
      } else {
        r.selector = selector;
        r.selectorLength = strnlen(selector, kSelectorBytes);
        r.shape |= uint64_t{r.selectorLength} << 32;
        r.lists = currentListsSerial();
      }
    }
    return true;
  }
  KeptNames* find(const Request& r) {
    Entry& e = entries_[slotOf(r)];
    if (!e.used || e.code != r.code || e.shape != r.shape || e.lists != r.lists ||
        std::memcmp(e.selector, r.selector == nullptr ? "" : r.selector, r.selectorLength) != 0) {
      return nullptr;
    }
    return &e.answer;
  }
  KeptNames* remember(const Request& r, const TriedName& first) {
    Entry& e = entries_[slotOf(r)];
    e.code = r.code;
    e.shape = r.shape;
    e.lists = r.lists;
    if (r.selectorLength > 0) std::memcpy(e.selector, r.selector, r.selectorLength);
    e.answer = KeptNames{first, {}, 0};
    e.used = true;
    return &e.answer;
  }

 private:
  static constexpr size_t kEntries = 64;
  struct Entry {
    uint64_t code = 0;
    uint64_t shape = 0;
    uint64_t lists = 0;
    char selector[kSelectorBytes];  // shape's length of them
    KeptNames answer;
    bool used = false;
  };
  static size_t slotOf(const Request& r) {
    uint64_t start = 0;  // the selector's first bytes: selectors differ there
    if (r.selectorLength > 0) {
      std::memcpy(&start, r.selector, std::min(r.selectorLength, sizeof start));
    }
    const uint64_t h = (r.code * 0x9E3779B97F4A7C15ull) ^ (r.shape * 0xC2B2AE3D27D4EB4Full) ^
                       (start * 0x165667B19E3779F9ull) ^ r.lists;
    return static_cast<size_t>((h ^ (h >> 31)) * 0x9E3779B97F4A7C15ull >> 58) % kEntries;
  }
  std::array<Entry, kEntries> entries_{};
};

thread_local KeptRequests tKeptRequests;

// The names an acquisition tries for one request, in order (CandidateNames), taken from what
// this thread remembers of the request where it can: the first one, and the second over the
// same lists. Whatever has to be worked out is worked out once and remembered.
class RequestNames {
 public:
  RequestNames(const char* selector, std::string_view code, char16_t v)
      : selector_(selector), code_(code), v_(v) {
    KeptRequests::Request request;
    const bool keepable = KeptRequests::make(selector, code, v, request);
    KeptRequests& kept = tKeptRequests;
    kept_ = keepable ? kept.find(request) : nullptr;
    if (kept_ != nullptr) return;
    const TriedName first = made(0);
    if (keepable) {
      kept_ = kept.remember(request, first);
    } else {
      first_ = first;
    }
  }
  // The key of the i-th name; false when that name cannot be a file's.
  bool key(int i, SlotName& key) {
    TriedName name;
    if (i == 0) {
      name = kept_ != nullptr ? kept_->first : first_;
    } else if (i == 1 && kept_ != nullptr) {
      const uint64_t lists = currentListsSerial();
      if (lists == 0 || kept_->secondLists != lists) {
        kept_->second = made(1);
        kept_->secondLists = lists;
      }
      name = kept_->second;
    } else {
      name = made(i);
    }
    key = name.key;
    return name.safe;
  }

 private:
  TriedName made(int i) {
    if (i != 2 && !names_) names_.emplace(selector_, code_, v_);
    const std::string_view text = i == 2 ? CandidateNames::bare(code_) : names_->name(i);
    // A safe name is at most 12 characters and holds no NUL, so a stored name equals it
    // exactly when the zero-filled keys are equal; the free marker fills one byte more.
    TriedName name;
    name.safe = isSafeFileName(text);
    if (name.safe) name.key = nameKey(text);
    return name;
  }

  const char* selector_;
  std::string_view code_;
  char16_t v_;
  KeptNames* kept_ = nullptr;  // in tKeptRequests, which nothing else changes meanwhile
  TriedName first_;            // where the request is not kept
  std::optional<CandidateNames> names_;
};

}  // namespace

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

int MetadataHolds::acquire(const char* selector, std::string_view code,
                           char16_t versionCharacter) {
  RequestNames names(selector, code, versionCharacter);
  // The clock is read only when a name is not held here already.
  int64_t now = 0;
  bool haveNow = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (int i = 0; i < CandidateNames::kCount; ++i) {
      SlotName key;
      if (!names.key(i, key)) continue;
      int at = -1;
      // A slot held here keeps its name until it is given back.
      for (int h = 0; h < count_ && at < 0; ++h) {
        if (held_[h].key[0] == key.word(0) && held_[h].key[1] == key.word(1)) at = h;
      }
      if (at < 0) {
        if (shard_ < 0) shard_ = threadShard();
        if (!haveNow) {
          now = monotonicNow();
          haveNow = true;
        }
        const int r = holdByKey(theCache(), key, now, shard_);
        if (r < 0) continue;
        if (count_ == kMaxHeld) releaseAll();
        at = count_++;
        held_[at].slot = r;
        held_[at].key = {key.word(0), key.word(1)};
      }
      uses_ += 1;
      held_[at].lastUseAt = uses_;
      return held_[at].slot;
    }
    // Every slot may be held, some of them here: give those back and look once more.
    if (count_ == 0) break;
    releaseAll();
  }
  return -1;
}

void MetadataHolds::releaseAll() {
  if (uses_ > 0) {
    MetadataCache& c = theCache();
    bool wrapped = false;
    const int32_t before = addUses(uses_, wrapped);
    if (wrapped) clearAllLastUse(c);
    const int32_t last = advancedUseCounter(before, uses_, wrapped);
    for (int h = 0; h < count_; ++h) {
      bool w = false;
      const int32_t at = advancedUseCounter(before, held_[h].lastUseAt, w);
      // A wrap after the slot's last use cleared its lastUse.
      const bool clearedLater =
          wrapped && int64_t{last} - at != int64_t{uses_} - held_[h].lastUseAt;
      c.uses[held_[h].slot].lastUse.store(clearedLater ? 0 : at, std::memory_order_relaxed);
    }
  }
  for (int h = 0; h < count_; ++h) releaseOwnHold(theCache(), held_[h].slot, shard_);
  count_ = 0;
  uses_ = 0;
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

void releaseMetadata(int slot) {
  if (slot < 0 || slot >= kCacheSlots) return;
  releaseHold(theCache(), slot);
}

namespace {

// Segment codes by segment name, as the segment names list gave them.
thread_local ListAnswers<32, kRememberedCodeSize> tCodeAnswers;

}  // namespace

uint64_t listsSerial() { return currentListsSerial(); }

std::string findSegmentCode(std::string_view name) {
  if (auto kept = tCodeAnswers.find(currentListsSerial(), name)) return std::string(*kept);
  ListReader reader;
  if (reader.lists() == nullptr) return {};
  std::string code = reader.lists()->segmentNames.findSegmentCode(name);
  tCodeAnswers.remember(reader.lists()->serial, name, code);
  return code;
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
    replaceLists(c, nullptr);
    c.flushGeneration += 1;
  }
  gMissingClockOffset.store(0, std::memory_order_relaxed);
  initMetadata();
}

void setUseCounterForTesting(int32_t value) {
  gAcquisitions.store(static_cast<uint64_t>(std::clamp(value, 0, kUseCounterLimit)),
                      std::memory_order_relaxed);
}

void advanceMissingClockForTesting(int64_t nanoseconds) {
  gMissingClockOffset.fetch_add(nanoseconds, std::memory_order_relaxed);
}

int64_t openAttemptsForTesting() { return gOpenAttempts.load(std::memory_order_relaxed); }

bool isRememberedMissingForTesting(std::string_view name) {
  if (!isSafeFileName(name)) return false;
  MetadataCache& c = theCache();
  std::lock_guard<CacheLock> lock(gCacheLock);
  const MissingEntry* m = missingEntry(c, nameKey(name));
  return m != nullptr && monotonicNow() < m->until.load(std::memory_order_relaxed);
}

}  // namespace veskor
