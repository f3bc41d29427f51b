// Arena's blocks: taken from the thread's kept blocks or from the system, and given back to
// the thread's keep when the arena dies. Allocations larger than a block's share get memory
// of their own.
#include "host/arena.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace host {

namespace {

// A thread keeps up to this many blocks (4 MiB) of its dead arenas.
constexpr size_t kKeptBlocks = 64;

}  // namespace

void Arena::BlockDeleter::operator()(unsigned char* block) const {
  ::operator delete(block, std::align_val_t{kBlockSize});
}

// Freed blocks of the thread's dead arenas. Without it every message would cost a malloc and
// free per block, and freeing hands memory back to the system, which stops every thread of
// the process to flush their address translations.
struct BlockCache {
  std::array<Arena::BlockPtr, kKeptBlocks> kept;
  size_t count = 0;
  ~BlockCache();
};

namespace {

// Trivially destructible, so that an arena dying after the cache (in another thread-local
// object's destructor) can still tell that the cache is gone.
thread_local bool blockCacheGone = false;
thread_local BlockCache blockCache;

}  // namespace

BlockCache::~BlockCache() { blockCacheGone = true; }

Arena::~Arena() {
  for (BlockPtr& block : blocks_) {
    if (blockCacheGone || blockCache.count == kKeptBlocks) break;
    blockCache.kept[blockCache.count++] = std::move(block);
  }
}

void* Arena::allocateSlow(size_t size, size_t alignment) {
  if (size > kLargest) {
    if (size > SIZE_MAX - alignof(std::max_align_t)) throw std::bad_alloc();
    large_.reserve(large_.size() + 1);  // so that the new memory is never lost
    large_.push_back(std::make_unique_for_overwrite<unsigned char[]>(size));
    used_ += size;
    return large_.back().get();
  }
  blocks_.reserve(blocks_.size() + 1);
  BlockPtr block;
  if (!blockCacheGone && blockCache.count > 0) {
    block = std::move(blockCache.kept[--blockCache.count]);
  } else {
    block.reset(static_cast<unsigned char*>(::operator new(kBlockSize, std::align_val_t{kBlockSize})));
  }
  std::memcpy(block.get(), &tree_, sizeof tree_);
  next_ = block.get() + kHeaderSize;
  left_ = kBlockSize - kHeaderSize;
  blocks_.push_back(std::move(block));
  // A fresh block is aligned for anything up to its header's size.
  void* result = next_;
  size_t rounded = (size + alignment - 1) & ~(alignment - 1);
  next_ += rounded;
  left_ -= rounded;
  used_ += rounded;
  return result;
}

}  // namespace host
