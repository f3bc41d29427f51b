// The holds on the slots: each slot's state word (the claim bit and the flush-pending bit)
// and its counts of holds, one count per shard of threads; taking a hold, giving it back,
// claiming an idle slot and freeing a flushed one.
//
// Contract: a slot is held while the sum of its counts over the shards is above zero. A held
// slot is never claimed, so never refilled, renamed or cleared, until its last hold is given
// back. Anyone may take (tryHold) and give back holds without the lock. Only the holder of
// cacheLock writes a state word: it claims (claimIdle), changes the slot, then unclaims, so
// no two claims are ever under way and only an idle slot stays claimed. A hold given back on
// a flushed slot frees the slot when it was the last.
//
// Memory order (the rules of the holds' shards and claim bits, in one place):
//   - A thread adds its holds to, and takes them back from, its shard's count of the slot,
//     lines that threads of other shards never write, so that threads parsing the same
//     segments do not pass the line of a slot between them at every hold and release. A
//     shard's count may fall below zero where a hold is given back on another thread than
//     the one that took it; the sum stays right.
//   - Claim against hold: the lock holder sets the claim bit, then sums the counts; a holder
//     adds to its count, then reads the bit. All four are sequentially consistent, so one of
//     the two always sees the other: the claimer sees the hold and ends its claim, or the
//     holder sees the claim and takes its hold back. (With acquire and release alone both
//     could miss the other, and a slot would be refilled under its holder.)
//   - Flush against release, the same pattern with the pending bit: flushSlot sets the bit,
//     then tries to claim (summing the counts); a releaser subtracts, then reads the bit.
//     Either the claim finds no hold and frees the slot, or the releaser sees the bit and
//     frees it under the lock: a flushed slot is never left loaded and unheld.
//   - Publishing a slot: its name and content change only while it is claimed, and the
//     claim ends with a release store of the state word (after the filler's own hold is
//     added, so that the slot is never unclaimed and unheld in between). A holder's load of
//     the state (an acquire at least) that finds the slot unclaimed synchronizes with that
//     store, or with a later store of a later lock holder, and so sees the name and content.
//   - Retiring a slot: a holder's reads of the content come before its subtraction (a
//     release); the claimer's loads of the counts (acquires) that see it give the claimer
//     every one of those reads before the content is replaced or released.
//   - Under the lock, a tryHold cannot meet a claim (only the lock holder claims); there an
//     add is only taken back from a full shard, whose other holds keep the slot.
#ifndef ACORD_PLUGIN_METADATA_HOLDS_H_
#define ACORD_PLUGIN_METADATA_HOLDS_H_

#include <array>
#include <atomic>
#include <cstdint>

#include "plugin/metadata.h"

namespace veskor::metadata {

struct MetadataCache;

// A slot's state word: the flush-pending bit, and the claim bit that the lock holder sets
// while it changes the slot.
constexpr uint32_t kClaimed = 1u << 31;
constexpr uint32_t kPendingBit = 1u << 30;
// Holds of one shard on one slot (what a 16-bit signed use count can show).
constexpr int32_t kMaxHolders = 0x7FFF;

// A slot's state on a cache line of its own: threads working on different segments do not
// pass lines between them, and holders, who only read the state, keep its line in their
// caches.
struct alignas(64) CacheSlot {
  std::atomic<uint32_t> state{0};
};

constexpr int kHoldShards = 16;
struct alignas(64) HoldShard {
  std::array<std::atomic<int32_t>, kCacheSlots> counts{};
};

// The shard of the calling thread's holds: threads take the shards in turn.
int threadShard();

// The holds on a slot, summed over the shards.
int64_t heldCount(const MetadataCache& c, int slot);

// Claims a slot for the lock holder when nobody holds it; keepPending: the claimed slot keeps
// its flush-pending bit (else the claim clears it). A claim that fails leaves the bits as
// they were. The caller holds cacheLock.
bool claimIdle(MetadataCache& c, int slot, bool keepPending = false);

// Ends a claim, giving the lock holder `holders` holds (0 or 1) in `shard` (added first, so
// that the slot is never unclaimed and unheld in between).
void unclaim(MetadataCache& c, int slot, int holders, int shard = 0);

// A claimed slot becomes free (flags cleared, lastUse 0). The caller holds cacheLock.
void makeFreeClaimed(MetadataCache& c, int slot);

// Marks the slot flushed: an idle slot becomes free now, a held one at its last release.
// The caller holds cacheLock.
void flushSlot(MetadataCache& c, int slot);

// One more hold on a slot that is not claimed, in `shard`; false when it is claimed or the
// shard holds it kMaxHolders times. One that finds the slot claimed is taken back as a
// release, which frees a slot flushed meanwhile.
bool tryHold(MetadataCache& c, int slot, int shard);

// Gives up a hold the caller took in `shard`: one atomic subtraction on a line of the shard.
void releaseOwnHold(MetadataCache& c, int slot, int shard);

}  // namespace veskor::metadata

#endif  // ACORD_PLUGIN_METADATA_HOLDS_H_
