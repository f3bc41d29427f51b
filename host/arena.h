// The memory of one message tree: Arena hands out the tree's elements and values from blocks
// that each begin with a pointer to the tree, so that Arena::treeOf finds an element's tree
// from its address. Only a Tree (tree.h) owns an arena; what it hands out lives until the
// arena dies. The blocks a thread's dead arenas leave are kept for its next ones
// (arena.cpp).
#ifndef ACORD_HOST_ARENA_H_
#define ACORD_HOST_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace host {

class Tree;

// A bump allocator over aligned blocks of kBlockSize that each begin with a pointer to the
// tree they serve, so that an element finds its tree from its own address. Memory is given
// back only when the arena dies; a thread keeps the blocks of its dead arenas for the next
// ones it makes, so a thread parsing message after message allocates no new blocks.
class Arena {
 public:
  static constexpr size_t kBlockSize = size_t{1} << 16;
  static constexpr size_t kHeaderSize = 16;
  // Larger allocations get memory of their own, outside the blocks.
  static constexpr size_t kLargest = kBlockSize / 4;
  // The most a run (startRun) can take: a whole fresh block.
  static constexpr size_t kRunLargest = kBlockSize - kHeaderSize;

  explicit Arena(Tree* tree) : tree_(tree) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `size` bytes aligned to `alignment` (a power of two, at most 16); throws std::bad_alloc.
  // Only allocations of at most kLargest bytes lie in a block.
  void* allocate(size_t size, size_t alignment = alignof(std::max_align_t)) {
    uintptr_t at = (reinterpret_cast<uintptr_t>(next_) + (alignment - 1)) & ~(alignment - 1);
    size_t pad = at - reinterpret_cast<uintptr_t>(next_);
    if (next_ != nullptr && size <= kLargest && pad + size <= left_) {
      void* result = next_ + pad;
      next_ += pad + size;
      left_ -= pad + size;
      used_ += pad + size;
      return result;
    }
    return allocateSlow(size, alignment);
  }
  size_t used() const { return used_; }

  // For a run of allocations the caller lays out itself, one after another: the free part of
  // the current block, aligned to 8, at least `size` bytes (at most kRunLargest) of it (a
  // fresh block when it has fewer); `end` is set to where it ends. The caller hands memory
  // out from the front and tells with finishRun where it stopped, before any other
  // allocation. Throws std::bad_alloc.
  unsigned char* startRun(size_t size, unsigned char*& end) {
    if (next_ != nullptr) {
      const size_t pad = (8 - (reinterpret_cast<uintptr_t>(next_) & 7)) & 7;
      if (pad + size <= left_) {
        next_ += pad;
        left_ -= pad;
        used_ += pad;
        end = next_ + left_;
        return next_;
      }
    }
    allocateSlow(0, alignof(std::max_align_t));  // a fresh block, nothing taken from it
    end = next_ + left_;
    return next_;
  }
  // at: in the memory startRun gave, at or after its start.
  void finishRun(unsigned char* at) {
    const auto taken = static_cast<size_t>(at - next_);
    next_ = at;
    left_ -= taken;
    used_ += taken;
  }

  // The tree of memory handed out by an arena's block.
  static Tree* treeOf(const void* inBlock) {
    auto start = reinterpret_cast<uintptr_t>(inBlock) & ~(kBlockSize - 1);
    Tree* tree;
    std::memcpy(&tree, reinterpret_cast<const void*>(start), sizeof tree);
    return tree;
  }

 private:
  void* allocateSlow(size_t size, size_t alignment);

  struct BlockDeleter {
    void operator()(unsigned char* block) const;
  };
  using BlockPtr = std::unique_ptr<unsigned char, BlockDeleter>;

  Tree* tree_;
  std::vector<BlockPtr> blocks_;
  std::vector<std::unique_ptr<unsigned char[]>> large_;
  unsigned char* next_ = nullptr;
  size_t left_ = 0;
  size_t used_ = 0;

  friend struct BlockCache;
};

}  // namespace host

#endif  // ACORD_HOST_ARENA_H_
