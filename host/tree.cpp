#include "host/tree.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace host {

namespace {

constexpr size_t kAlignment = Arena::kAlignment;
constexpr size_t kFirstBlock = 4096;
constexpr size_t kLargestBlock = size_t{1} << 20;
// Block sizes 4 KiB, 8 KiB, ... 1 MiB; a thread keeps at most kKeptPerSize of each (4 MiB in
// all) for its next arenas.
constexpr size_t kBlockSizes = 9;
constexpr size_t kKeptPerSize = 2;

static_assert(kFirstBlock << (kBlockSizes - 1) == kLargestBlock);

size_t roundUp(size_t size) { return (size + kAlignment - 1) & ~(kAlignment - 1); }

// The index of a standard block size, or kBlockSizes for any other size.
size_t sizeIndex(size_t size) {
  for (size_t i = 0; i < kBlockSizes; ++i) {
    if (size == kFirstBlock << i) return i;
  }
  return kBlockSizes;
}

using BlockData = std::unique_ptr<unsigned char[]>;

// Freed blocks of the thread's dead arenas. Without it every message would cost a malloc
// and free per block, and freeing the larger ones hands memory back to the system, which
// stops every thread of the process to flush their address translations.
struct BlockCache {
  std::array<std::array<BlockData, kKeptPerSize>, kBlockSizes> kept;
  std::array<size_t, kBlockSizes> count{};
  ~BlockCache();
};

// Trivially destructible, so that an arena dying after the cache (in another thread-local
// object's destructor) can still tell that the cache is gone.
thread_local bool blockCacheGone = false;
thread_local BlockCache blockCache;

BlockCache::~BlockCache() { blockCacheGone = true; }

BlockData takeBlock(size_t size) {
  size_t index = sizeIndex(size);
  if (index < kBlockSizes && !blockCacheGone && blockCache.count[index] > 0) {
    return std::move(blockCache.kept[index][--blockCache.count[index]]);
  }
  return std::make_unique_for_overwrite<unsigned char[]>(size);
}

void giveBlock(BlockData data, size_t size) {
  size_t index = sizeIndex(size);
  if (index < kBlockSizes && !blockCacheGone && blockCache.count[index] < kKeptPerSize) {
    blockCache.kept[index][blockCache.count[index]++] = std::move(data);
  }
}

}  // namespace

Arena::~Arena() {
  for (Block& block : blocks_) giveBlock(std::move(block.data), block.size);
}

void* Arena::allocateBlock(size_t size) {
  if (size > SIZE_MAX - kAlignment) throw std::bad_alloc();
  size = roundUp(size == 0 ? 1 : size);
  if (size > left_) {
    // Blocks double up to 1 MiB; a larger request gets a block of its own size.
    size_t blockSize = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
    blockSize = std::max(blockSize, size);
    blocks_.reserve(blocks_.size() + 1);  // so that a new block is never lost
    blocks_.push_back(Block{takeBlock(blockSize), blockSize});
    next_ = blocks_.back().data.get();
    left_ = blockSize;
  }
  void* result = next_;
  next_ += size;
  left_ -= size;
  used_ += size;
  return result;
}

const char16_t* Tree::copy(std::u16string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("text too long");
  if (text.empty()) return nullptr;
  auto* out = static_cast<char16_t*>(arena_.allocate(text.size() * sizeof(char16_t)));
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  return out;
}

Element* Tree::create(int32_t type, std::u16string_view name, CciParser* owner, bool complete) {
  const char16_t* storedName = copy(name);
  auto* element = static_cast<Element*>(arena_.allocate(sizeof(Element)));
  *element = Element{};
  element->type = type;
  element->valueKind = ValueKind::kNone;
  element->completePrevious = complete;
  element->completeNext = complete;
  element->nameLength = static_cast<int32_t>(name.size());
  element->name = storedName;
  element->owner = owner;
  element->tree = this;
  ++elementCount_;
  return element;
}

bool Tree::canLink(const Element* parent, const Element* element) const {
  if (parent == nullptr || element == nullptr) return false;
  if (parent->tree != this || element->tree != this) return false;
  if (element->parent != nullptr || element->previous != nullptr || element->next != nullptr) {
    return false;
  }
  // Only an element with children can close a cycle: walk up from the new parent.
  if (element == parent) return false;
  if (element->firstChild != nullptr) {
    for (const Element* up = parent; up != nullptr; up = up->parent) {
      if (up == element) return false;
    }
  }
  return true;
}

bool Tree::addAsFirstChild(Element* parent, Element* element) {
  if (!canLink(parent, element)) return false;
  element->parent = parent;
  element->next = parent->firstChild;
  if (parent->firstChild != nullptr) {
    parent->firstChild->previous = element;
  } else {
    parent->lastChild = element;
  }
  parent->firstChild = element;
  return true;
}

bool Tree::addAsLastChild(Element* parent, Element* element) {
  if (!canLink(parent, element)) return false;
  element->parent = parent;
  element->previous = parent->lastChild;
  if (parent->lastChild != nullptr) {
    parent->lastChild->next = element;
  } else {
    parent->firstChild = element;
  }
  parent->lastChild = element;
  return true;
}

bool Tree::addAfter(Element* element, Element* added) {
  if (element == nullptr || element->parent == nullptr) return false;
  Element* parent = element->parent;
  if (!canLink(parent, added) || element->tree != this) return false;
  added->parent = parent;
  added->previous = element;
  added->next = element->next;
  if (element->next != nullptr) {
    element->next->previous = added;
  } else {
    parent->lastChild = added;
  }
  element->next = added;
  return true;
}

void Tree::setText(Element* element, std::u16string_view text) {
  const char16_t* stored = copy(text);
  element->valueKind = ValueKind::kCharacter;
  element->text = stored;
  element->textLength = static_cast<int32_t>(text.size());
}

void Tree::setInteger(Element* element, int64_t value) {
  element->valueKind = ValueKind::kInteger;
  element->integer = value;
  element->text = nullptr;
  element->textLength = 0;
}

}  // namespace host
