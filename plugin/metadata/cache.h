// The slot cache of loaded .mtd files, shared by every parser context on every thread: the
// one structure that every part of the metadata module works on, the loading path
// (holdByKey), the use counter and each slot's last use.
//
// Contract (what plugin/metadata.h promises, and how the parts keep it):
//   - A slot is empty (name's first byte 0; empty slots are the tail from usedSlots on),
//     loaded (in the index, with its content) or free (the free name; its content, if any,
//     is released when the slot is reused). A slot changes only while the lock holder has
//     claimed it (holds.h), so never while it is held.
//   - cacheLock guards every plain field here and is the only lock: never re-entered, no
//     other lock taken under it, no file opened or read under it and no broker call made.
//     A new file is read and checked first (content.h), and its slot filled afterwards
//     under the lock, unless a flush or reload came in between (flushGeneration).
//   - Readers without the lock reach names, index and missing entries by the rules of
//     index.h and missing.h, the holds and the state words by those of holds.h, the lists by
//     those of lists.h. lastUse and the use counter are relaxed: they only order replacement
//     and count, and a stale value picks another idle slot, never a held one.
#ifndef ACORD_PLUGIN_METADATA_CACHE_H_
#define ACORD_PLUGIN_METADATA_CACHE_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "plugin/metadata.h"
#include "plugin/metadata/content.h"
#include "plugin/metadata/holds.h"
#include "plugin/metadata/index.h"
#include "plugin/metadata/missing.h"
#include "plugin/metadata/names.h"

namespace veskor::metadata {

constexpr int32_t kUseCounterLimit = 0x7FFFFFFA;

// A slot's lastUse (which every release of a callback's holds writes) on a cache line of its
// own, apart from its state.
struct alignas(64) SlotUse {
  std::atomic<int32_t> lastUse{0};
};

struct MetadataCache {
  // Changed by the lock holder around every change of names, index or missing: odd while a
  // change is under way (see index.h).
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
  std::string directory;  // guarded by cacheLock; fixed by initMetadata
};

inline MetadataCache& theCache() {
  static MetadataCache cache;
  return cache;
}

// The one lock of the plug-in (cacheLock()).
extern CacheLock& gCacheLock;

// One hold on the slot of the loaded file whose name has the key (nameKey of a name that
// isSafeFileName accepts), loading it first when needed; -1 when the file cannot be used or
// no slot can receive it. Never opens a file under cacheLock. The hold is counted in `shard`.
int holdByKey(MetadataCache& c, const SlotName& key, int64_t now, int shard);

// The value of useCounter after `steps` more acquisitions from `value`: above
// kUseCounterLimit it starts again at 1. wrapped tells whether it did.
int32_t advancedUseCounter(int32_t value, int64_t steps, bool& wrapped);

// Adds n acquisitions to useCounter; returns its value before them and whether it wrapped.
int32_t addUses(int32_t n, bool& wrapped);

void clearAllLastUse(MetadataCache& c);

}  // namespace veskor::metadata

#endif  // ACORD_PLUGIN_METADATA_CACHE_H_
