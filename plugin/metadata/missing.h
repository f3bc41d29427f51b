// The memory of missing names: a name whose file could not be used is remembered for
// kMissingLifetime, so that later segments do not try it again, and for longer while the
// metadata directory shows the stamp it had when the name was missed. The clock that ages
// the memory is here too.
//
// Contract: entries change only under cacheLock, inside an IndexChange (index.h), through
// rememberMissing and forgetMissing; missingEntry is for the lock holder. Readers without
// the lock read the entries only in quickLookup (index.cpp), under the index's sequence.
// Names are kept in sets of kMissingWays entries, a name's set chosen by its hash: a name
// takes an empty entry of its set, or one whose memory has aged, and only when all of them
// are in use the one that ages first. So two names evict each other only when more than
// kMissingWays names are missing at once in one set, which the names of a whole dictionary
// do not come near; forgetting a name would only cost one more look at the directory.
//
// Memory order (the rules of the missing entries, in one place):
//   - An entry's words (w0, w1: the name; until: when the memory ages, 0 for an empty
//     bucket) are atomic only so that a reader without the lock never races a plain store.
//     The lock holder stores them with release stores inside an IndexChange, and the reader
//     loads them with acquire loads between its two loads of the sequence: the index's
//     sequence counter publishes them, by the rules at the top of index.h. A reader trusts an
//     entry (kMissing) only when the sequence did not move, so it never trusts a name of one
//     bucket with the time of another.
//   - Under the lock the words are loaded relaxed: the lock orders them.
//   - stamp is a plain field, guarded by cacheLock and never read without it.
#ifndef ACORD_PLUGIN_METADATA_MISSING_H_
#define ACORD_PLUGIN_METADATA_MISSING_H_

#include <atomic>
#include <cstdint>
#include <string_view>

#include "plugin/metadata/names.h"

namespace veskor::metadata {

struct MetadataCache;

constexpr int kMissingWays = 16;
constexpr int kMissingSets = 64;
constexpr int kMissingBuckets = kMissingWays * kMissingSets;
static_assert((kMissingSets & (kMissingSets - 1)) == 0);

// The first entry of the set that may hold n; the set is the kMissingWays entries from there.
inline int missingSetOf(const SlotName& n) {
  return static_cast<int>((hashOf(n) >> 17) & (kMissingSets - 1)) * kMissingWays;
}

struct MissingEntry {
  std::atomic<uint64_t> w0{0};
  std::atomic<uint64_t> w1{0};
  std::atomic<int64_t> until{0};  // monotonic ns; 0: the bucket is empty
  // Guarded by cacheLock.
  DirectoryStamp stamp;
};

// Monotonic nanoseconds for aging missing names; the coarse clock costs a few nanoseconds
// and is off by a few milliseconds at most, which a one-second memory can afford.
int64_t monotonicNow();

// Forgets every name that starts with prefix ("": every name). The caller holds cacheLock.
void forgetMissing(MetadataCache& c, std::string_view prefix);

// Remembers key as missing until `until`, with the directory's stamp of the failure: in its
// own entry when it has one, else in an empty or aged entry of its set, else in the entry of
// the set that ages first. The caller holds cacheLock.
void rememberMissing(MetadataCache& c, const SlotName& key, int64_t until,
                     const DirectoryStamp& stamp);

// The entry remembering key, or nullptr. The caller holds cacheLock.
MissingEntry* missingEntry(MetadataCache& c, const SlotName& key);

// Sets the clock back to the real one (for resetMetadataForTesting).
void resetMissingClock();

}  // namespace veskor::metadata

#endif  // ACORD_PLUGIN_METADATA_MISSING_H_
