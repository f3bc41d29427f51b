// The slots' names, the index of the loaded slots by name, and the sequence counter that lets
// a lookup read them, and the memory of missing names (missing.h), without the lock.
//
// Contract: names, index and missing entries change only under cacheLock and only inside an
// IndexChange: names and index through setSlotName alone (which keeps index and usedSlots
// with the names), missing entries through missing.h. indexedSlot is for the lock holder;
// quickLookup for anyone, without the lock. Only loaded slots are in the index, and their
// names are distinct (a file is loaded only when no loaded slot has its name), so the slot it
// finds for a name is the one a scan from slot 0 would find.
//
// Memory order (the rules of the sequence counter, in one place):
//   - MetadataCache::sequence publishes every change of names, index and missing entries.
//     Only the lock holder writes it: odd (a relaxed store: nobody else writes it) before the
//     first store of a change, even again (a release store) after the last.
//   - Every store of a change (each word of a name, each bucket, each word of a missing
//     entry) is a release store; every load of a reader without the lock an acquire load.
//   - A reader loads the sequence (acquire) before its look and gives up when it is odd; it
//     trusts what it found only when a second load after its look (relaxed: its acquire
//     loads keep it after them) gives the same number.
//   - Why that is enough: a reader whose load met a store of a change synchronizes with that
//     release store, which comes after the odd number; its second load therefore reads the
//     odd number or a later one, never the even number it started from. A reader whose first
//     load read the even number that closed a change synchronizes with it and sees every
//     store of that change. So a trusted look saw no change half done: no name read with one
//     word old and one new, no bucket moved under a probe, no missing entry half written.
//   - A look that was not trusted is made again under the lock (kUnknown). A slot found is
//     not yet held: the finder takes a hold (holds.h) and compares the name again, since a
//     name changes only while its slot is claimed and no hold is taken on a claimed slot.
#ifndef ACORD_PLUGIN_METADATA_INDEX_H_
#define ACORD_PLUGIN_METADATA_INDEX_H_

#include <atomic>
#include <cstdint>

#include "plugin/metadata.h"
#include "plugin/metadata/names.h"

namespace veskor::metadata {

struct MetadataCache;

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

// Loaded slots by name: open addressing with linear probing over more than twice as many
// buckets as slots.
constexpr int kIndexBuckets = 512;
static_assert(kIndexBuckets >= 2 * kCacheSlots && (kIndexBuckets & (kIndexBuckets - 1)) == 0);

inline int bucketOf(const SlotName& n) { return static_cast<int>(hashOf(n) & (kIndexBuckets - 1)); }

// Brackets every change of names, index and missing entries; never nested.
class IndexChange {
 public:
  explicit IndexChange(MetadataCache& c);
  ~IndexChange();
  IndexChange(const IndexChange&) = delete;
  IndexChange& operator=(const IndexChange&) = delete;

 private:
  MetadataCache& c_;
};

// The loaded slot called key, or -1. The caller holds cacheLock.
int indexedSlot(const MetadataCache& c, const SlotName& key);

// Gives the slot its name, keeping index and usedSlots with it. The caller holds cacheLock
// and has claimed the slot, or no slot is held.
void setSlotName(MetadataCache& c, int slot, const SlotName& name);

enum class Quick { kLoaded, kMissing, kUnknown };

// Without the lock: the slot that holds key, or that key is remembered as missing (and not
// yet aged), or kUnknown when only the lock can tell (not found, aged, or changed under way).
Quick quickLookup(const MetadataCache& c, const SlotName& key, int64_t now, int& slot);

}  // namespace veskor::metadata

#endif  // ACORD_PLUGIN_METADATA_INDEX_H_
