// The names, the index and the sequence counter (see index.h for the memory order).
#include "plugin/metadata/index.h"

#include "plugin/metadata/cache.h"
#include "plugin/metadata/missing.h"

namespace veskor::metadata {
namespace {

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
    const bool homeAfterHole =
        ((home - hole) & kMask) != 0 && ((home - hole) & kMask) <= ((next - hole) & kMask);
    if (!homeAfterHole) {
      c.index[hole].store(at(next), std::memory_order_release);
      hole = next;
    }
  }
  c.index[hole].store(0, std::memory_order_release);
}

}  // namespace

IndexChange::IndexChange(MetadataCache& c) : c_(c) {
  const uint32_t s = c_.sequence.load(std::memory_order_relaxed);
  c_.sequence.store(s + 1, std::memory_order_relaxed);
}

IndexChange::~IndexChange() {
  c_.sequence.store(c_.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

int indexedSlot(const MetadataCache& c, const SlotName& key) {
  for (int b = bucketOf(key), probes = 0; probes < kIndexBuckets;
       b = (b + 1) & (kIndexBuckets - 1), ++probes) {
    const int entry = c.index[b].load(std::memory_order_relaxed);
    if (entry == 0) return -1;
    if (c.names[entry - 1].load() == key) return entry - 1;
  }
  return -1;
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
    const int first = missingSetOf(key);
    for (int i = first; i < first + kMissingWays; ++i) {
      const MissingEntry& m = c.missing[i];
      if (m.w0.load(std::memory_order_acquire) != key.word(0) ||
          m.w1.load(std::memory_order_acquire) != key.word(1)) {
        continue;
      }
      const int64_t until = m.until.load(std::memory_order_acquire);
      if (until != 0 && now < until) result = Quick::kMissing;
      break;
    }
  }
  if (c.sequence.load(std::memory_order_relaxed) != before) return Quick::kUnknown;
  return result;
}

}  // namespace veskor::metadata
