// The memory of missing names and its clock (see missing.h for the memory order).
#include "plugin/metadata/missing.h"

#include <cstring>
#include <ctime>
#include <mutex>

#include "plugin/metadata/cache.h"
#include "plugin/metadata/index.h"

namespace veskor {
namespace metadata {
namespace {

// Test hook: added to the clock that ages missing names.
std::atomic<int64_t> gMissingClockOffset{0};

}  // namespace

int64_t monotonicNow() {
  timespec ts{};
#ifdef CLOCK_MONOTONIC_COARSE
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  // The seconds are widened to 64 bits before the multiplication: 5 s and 20 ns give 5000000020,
  // plus the test offset.
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec +
         gMissingClockOffset.load(std::memory_order_relaxed);
}

void forgetMissing(MetadataCache& c, std::string_view prefix) {
  // Opens its own IndexChange, which never nests, so the caller must not have one open.
  IndexChange change(c);
  for (MissingEntry& m : c.missing) {
    if (m.until.load(std::memory_order_relaxed) == 0) continue;
    const SlotName n = SlotName::fromWords(m.w0.load(std::memory_order_relaxed),
                                           m.w1.load(std::memory_order_relaxed));
    // Compares raw key bytes, so prefix must not be longer than a key's 16 bytes.
    if (prefix.empty() || std::memcmp(n.bytes.data(), prefix.data(), prefix.size()) == 0) {
      // A zero `until` alone empties the entry. Its stamp stays behind, unread through
      // missingEntry, until rememberMissing overwrites it.
      m.until.store(0, std::memory_order_release);
      m.w0.store(0, std::memory_order_release);
      m.w1.store(0, std::memory_order_release);
    }
  }
}

void rememberMissing(MetadataCache& c, const SlotName& key, int64_t until,
                     const DirectoryStamp& stamp) {
  // An aged entry is found too, since missingEntry ignores the time; reusing it keeps a name from
  // filling two entries of its set.
  MissingEntry* target = missingEntry(c, key);
  if (target == nullptr) {
    const int64_t now = monotonicNow();
    const int first = missingSetOf(key);
    for (int i = first; i < first + kMissingWays; ++i) {
      MissingEntry& e = c.missing[i];
      const int64_t aged = e.until.load(std::memory_order_relaxed);
      // The first empty or aged entry ends the search, even when an earlier one was already picked
      // as the soonest to age.
      if (aged == 0 || aged <= now) {
        target = &e;
        break;
      }
      // With now at 100 and times 130, 120, 150, the target moves from the first entry to the
      // second and stays there.
      if (target == nullptr || aged < target->until.load(std::memory_order_relaxed)) target = &e;
    }
  }
  // Opened only after the search, so lookups without the lock meet an odd sequence just for the
  // stores.
  IndexChange change(c);
  MissingEntry& m = *target;
  m.w0.store(key.word(0), std::memory_order_release);
  m.w1.store(key.word(1), std::memory_order_release);
  // `until` must not be 0, or the entry would count as empty.
  m.until.store(until, std::memory_order_release);
  m.stamp = stamp;
}

// The entry remembering key, or nullptr. The caller holds cacheLock.
MissingEntry* missingEntry(MetadataCache& c, const SlotName& key) {
  const int first = missingSetOf(key);
  for (int i = first; i < first + kMissingWays; ++i) {
    MissingEntry& m = c.missing[i];
    if (m.until.load(std::memory_order_relaxed) != 0 &&
        m.w0.load(std::memory_order_relaxed) == key.word(0) &&
        m.w1.load(std::memory_order_relaxed) == key.word(1)) {
      return &m;
    }
  }
  return nullptr;
}

void resetMissingClock() { gMissingClockOffset.store(0, std::memory_order_relaxed); }

}  // namespace metadata

// The operations of plugin/metadata.h kept here, written over the parts above.
using metadata::gCacheLock;
using metadata::isSafeFileName;
using metadata::MetadataCache;
using metadata::MissingEntry;
using metadata::monotonicNow;
using metadata::nameKey;
using metadata::theCache;

void advanceMissingClockForTesting(int64_t nanoseconds) {
  // Advances add up: two calls of one second age the memory by two, until resetMissingClock.
  metadata::gMissingClockOffset.fetch_add(nanoseconds, std::memory_order_relaxed);
}

bool isRememberedMissingForTesting(std::string_view name) {
  // nameKey cuts long names, so without this check one could match the entry of its shortened
  // form.
  if (!isSafeFileName(name)) return false;
  MetadataCache& c = theCache();
  std::lock_guard<CacheLock> lock(gCacheLock);
  const MissingEntry* m = missingEntry(c, nameKey(name));
  // An entry counts as aged once now reaches `until`, the same limit rememberMissing uses.
  return m != nullptr && monotonicNow() < m->until.load(std::memory_order_relaxed);
}

}  // namespace veskor
