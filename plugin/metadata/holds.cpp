// The holds on the slots (see holds.h for the memory order), and the holds of one callback
// (MetadataHolds).
#include "plugin/metadata/holds.h"

#include <mutex>

#include "plugin/metadata/cache.h"
#include "plugin/metadata/index.h"
#include "plugin/metadata/missing.h"
#include "plugin/metadata/requests.h"

namespace veskor {
namespace metadata {
namespace {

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

}  // namespace

int threadShard() {
  static std::atomic<uint32_t> next{0};
  thread_local const int shard =
      static_cast<int>(next.fetch_add(1, std::memory_order_relaxed) % kHoldShards);
  return shard;
}

int64_t heldCount(const MetadataCache& c, int slot) {
  int64_t sum = 0;
  for (const HoldShard& shard : c.shards) {
    sum += shard.counts[slot].load(std::memory_order_seq_cst);
  }
  return sum;
}

bool claimIdle(MetadataCache& c, int slot, bool keepPending) {
  std::atomic<uint32_t>& state = c.slots[slot].state;
  const uint32_t flags = state.load(std::memory_order_relaxed) & kPendingBit;
  state.store(kClaimed | (keepPending ? flags : 0), std::memory_order_seq_cst);
  if (heldCount(c, slot) == 0) return true;
  // Held: holders that saw the claim meanwhile take their holds back.
  state.store(flags, std::memory_order_seq_cst);
  return false;
}

void unclaim(MetadataCache& c, int slot, int holders, int shard) {
  if (holders > 0) c.shards[shard].counts[slot].fetch_add(holders, std::memory_order_seq_cst);
  c.slots[slot].state.store(0, std::memory_order_release);
}

void makeFreeClaimed(MetadataCache& c, int slot) {
  setSlotName(c, slot, kFreeName);
  c.uses[slot].lastUse.store(0, std::memory_order_relaxed);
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

void releaseOwnHold(MetadataCache& c, int slot, int shard) {
  c.shards[shard].counts[slot].fetch_sub(1, std::memory_order_seq_cst);
  freeIfLastOfFlushed(c, slot);
}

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

}  // namespace metadata

// The operations of plugin/metadata.h kept here, written over the parts above.
using metadata::addUses;
using metadata::advancedUseCounter;
using metadata::CandidateNames;
using metadata::clearAllLastUse;
using metadata::holdByKey;
using metadata::MetadataCache;
using metadata::monotonicNow;
using metadata::releaseHold;
using metadata::releaseOwnHold;
using metadata::RequestNames;
using metadata::SlotName;
using metadata::theCache;
using metadata::threadShard;

int MetadataHolds::acquire(const char* selector, std::string_view code, char16_t versionCharacter) {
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

void releaseMetadata(int slot) {
  if (slot < 0 || slot >= kCacheSlots) return;
  releaseHold(theCache(), slot);
}

}  // namespace veskor
