// The message tree: elements with a type, a name, an optional value (UTF-16 text or a 64-bit
// integer), parent / child / sibling links, the two completion flags and whether the tree's
// parser extends them.
//
// An element is 48 bytes. Its name is an id in a name table shared by every tree of a host
// (each distinct name is stored once, whichever thread made it); its text value lives in the
// tree's arena. All elements of one message and their values are freed together with it;
// nothing is allocated per element.
//
// CciElement is the handle type of plugin_api.h, completed here: only the host sees inside.
// Read names, values, the last child, the previous sibling and the owner through the
// functions below; the link fields are the tree's own.
#ifndef ACORD_HOST_TREE_H_
#define ACORD_HOST_TREE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/include/plugin_api.h"

namespace host {

class Tree;

enum class ValueKind : uint8_t { kNone, kCharacter, kInteger };

}  // namespace host

struct CciElement {
  CciElement* parent;
  CciElement* firstChild;
  // The previous sibling, except that the first child's is the last child (so the last child
  // is at hand without a field of its own): see host::previousOf and host::lastChildOf.
  CciElement* previous;
  CciElement* next;
  union {
    const char16_t* text;  // kCharacter: the characters; their count is stored just before
    int64_t integer;       // kInteger
  };
  uint32_t nameId;         // in the tree's name table (see Tree::name)
  int32_t type : 27;       // CPI_ELEMENT_TYPE_* (all below 2^26)
  host::ValueKind valueKind : 2;
  bool completePrevious : 1;
  bool completeNext : 1;
  bool owned : 1;          // the tree's parser extends it
};

static_assert(sizeof(CciElement) == 48, "an element is 48 bytes");

// A run of steps laid out once (cpiPrepareRun): each element of the run as it lies in an
// arena, one after another with their value records, every link that stays inside the run
// written as an offset from the run's start. Building the run is then one pass that copies
// each element with its offsets turned into addresses and its value behind it, and links
// the run under its parent.
struct CpiRunLayout {
  uint64_t table = 0;  // NameTable::serial() of the names the steps' ids are from
  uint32_t bytes = 0;  // of the run in the arena; a multiple of 8
  // An element of the run: its four links (parent, firstChild, previous, next) as offsets
  // and the rest of it as it will lie, where it lies from the run's start, which links are
  // set (bits 0 to 3), and where its value's `units` characters start in the values' buffer
  // (its record follows the element). 48 bytes: building a run reads all of them.
  struct Piece {
    uint32_t links[4];
    unsigned char rest[16];
    uint32_t at;
    uint32_t set;
    uint32_t from;
    uint32_t units;
  };
  std::vector<Piece> pieces;
  uint64_t valuesNeeded = 0;            // the buffer's characters the values reach
  std::vector<uint32_t> topLevel;       // the elements whose parent is the run's parent, in order
  int64_t current = -1;                 // the current element after the last step; -1 the parent
  bool parentCompletePrevious = false;  // a group opens at the top: the parent's flag is set
};

namespace host {

using Element = CciElement;

// Names shared by many trees on many threads. Finding a name takes no lock (an open-addressed
// index of atomic slots, replaced whole when it grows, the old ones kept until the table
// dies); adding one takes the table's mutex. Id 0 is the empty name. A table holds at most
// kMaxNames names of at most kMaxLength characters: a tree keeps other names itself.
class NameTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kMaxNames = 1u << 20;
  static constexpr size_t kMaxLength = 512;

  NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;
  ~NameTable();

  // The id of `name` (hash: hashName(name)), adding it when new; kNone when the table is full
  // or the name too long. Throws std::bad_alloc.
  uint32_t intern(std::u16string_view name, uint32_t hash);
  // The id of `name` when the table has it, else kNone. No lock.
  uint32_t find(std::u16string_view name, uint32_t hash) const;
  // The name of an id this table gave out. No lock.
  std::u16string_view name(uint32_t id) const {
    const Entry& entry = chunks_[id >> kChunkBits].load(std::memory_order_acquire)[id & kChunkMask];
    return {entry.chars, entry.length};
  }
  size_t size() const;
  // Ids below this one were given out and may be read (no lock).
  uint32_t published() const { return published_.load(std::memory_order_acquire); }
  // Unique among all tables a process ever makes (never 0).
  uint64_t serial() const { return serial_; }

  // The table of trees made without one.
  static NameTable& shared();

 private:
  static constexpr uint32_t kChunkBits = 12;
  static constexpr uint32_t kChunkMask = (1u << kChunkBits) - 1;
  static constexpr uint32_t kChunks = kMaxNames >> kChunkBits;
  struct Entry {
    const char16_t* chars;
    uint32_t length;
    uint32_t hash;
  };
  struct Index {
    uint32_t mask;
    std::unique_ptr<std::atomic<uint32_t>[]> slots;  // an id, 0 for an empty slot
  };
  static void place(Index& index, uint32_t id, uint32_t hash);
  uint32_t findIn(const Index& index, std::u16string_view name, uint32_t hash) const;

  const uint64_t serial_;
  std::array<std::atomic<Entry*>, kChunks> chunks_{};
  std::atomic<Index*> index_{nullptr};
  std::atomic<uint32_t> published_{1};
  mutable std::mutex mutex_;
  // Guarded by mutex_:
  uint32_t count_ = 0;
  std::vector<std::unique_ptr<Entry[]>> entryChunks_;
  std::vector<std::unique_ptr<Index>> indexes_;  // the current one last
  std::vector<std::unique_ptr<char16_t[]>> textBlocks_;
  char16_t* textNext_ = nullptr;
  size_t textLeft_ = 0;
};

// A multiplicative hash over four code units at a time.
inline uint32_t hashName(std::u16string_view name) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  uint64_t hash = name.size() * kMultiplier;
  size_t i = 0;
  for (; i + 4 <= name.size(); i += 4) {
    uint64_t word;
    std::memcpy(&word, name.data() + i, sizeof word);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
  }
  for (; i < name.size(); ++i) hash = (hash ^ name[i]) * kMultiplier;
  hash ^= hash >> 32;
  return static_cast<uint32_t>(hash);
}

// Where a caller's names were found last, by the address the caller keeps them at: a plug-in
// names its elements from its loaded metadata, so the same few addresses come again and
// again. A slot is only a guess; the name found there is compared before its id is used.
// One cache serves one thread at a time (a parser instance keeps one).
struct NameCache {
  struct Slot {
    const char16_t* key;    // the caller's address
    const char16_t* known;  // the table's characters of the id
    uint32_t id;
    uint32_t length;
  };
  // Sets of two slots, the one found last first: names a plug-in keeps in separate heap
  // blocks lie at aligned addresses, and a set of one would have pairs of them evict each
  // other message after message.
  static constexpr size_t kSetBits = 9;
  static constexpr size_t kSlots = size_t{2} << kSetBits;
  uint64_t table = 0;  // NameTable::serial() of the ids held
  std::unique_ptr<Slot[]> slots;

  // The first of the two slots of key's set.
  Slot* setFor(const char16_t* key) {
    auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    return &slots[2 * ((address * 0x9E3779B97F4A7C15ull) >> (64 - kSetBits))];
  }
};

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

// One message's elements. Link operations refuse what would break the tree: an element of
// another tree, one that is already linked, or one that would become its own ancestor.
class Tree {
 public:
  // Names go into `names`, which must outlive the tree (default: NameTable::shared()).
  Tree();
  explicit Tree(NameTable& names);
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // A new unlinked element; throws std::bad_alloc, std::length_error for a name past
  // INT32_MAX characters and std::invalid_argument for an owner other than the tree's one
  // parser (the first owner given).
  Element* create(int32_t type, std::u16string_view name, CciParser* owner, bool complete);
  // The same with a 0-terminated name (null: no name), looked up through `cache` first.
  Element* createTerminated(int32_t type, const char16_t* name, CciParser* owner, bool complete,
                            NameCache& cache);

  // What the plug-in's one-call extension makes: a name-value element owned by `owner` and
  // complete both ways, with the first `count` characters of `value` when count > 0 (else no
  // value), linked as the last child of `parent`, which must be an element of this tree. The
  // element and its value share one allocation. Throws as createTerminated does.
  Element* addNameValueChild(Element* parent, const char16_t* name, const char16_t* value,
                             int32_t count, CciParser* owner, NameCache& cache);
  // The id of a 0-terminated name in the table (null or empty: 0), interning it; kNone for a
  // name the table does not take (this tree keeps it itself). Throws as createTerminated does.
  uint32_t tableNameId(const char16_t* name, NameCache& cache);
  // The steps of cpiAddElements, owned by `owner`, under `parent` (an element of this tree);
  // the current element after the last step, or nullptr, having changed nothing, when a step
  // is unsound. Throws std::bad_alloc, after putting parent's children and flags back as they
  // were, and std::invalid_argument as createTerminated does.
  Element* addSteps(Element* parent, const CpiElementStep* steps, int32_t count,
                    CciParser* owner);
  // The same for cpiAddElementsAt: each field's value lies at its offset in `values`, which
  // holds valueCount characters; a value that would reach past them is unsound.
  Element* addStepsAt(Element* parent, const CpiElementStepAt* steps, int32_t count,
                      const char16_t* values, int32_t valueCount, CciParser* owner);
  // What addStepsAt(parent, steps, count, values, valueCount, owner) builds, from the layout
  // of the steps (made for this tree's names; owner not null); nullptr, having changed
  // nothing, when a value would reach past valueCount. Throws std::bad_alloc having changed
  // nothing, and std::invalid_argument as createTerminated does.
  Element* addPrepared(Element* parent, const CpiRunLayout& layout, const char16_t* values,
                       int32_t valueCount, CciParser* owner);

  bool addAsFirstChild(Element* parent, Element* element);
  bool addAsLastChild(Element* parent, Element* element);
  // Links `added` as the next sibling of `element`, which must have a parent.
  bool addAfter(Element* element, Element* added);

  // Replace the value (the old one stays in the arena until the message dies). Throw
  // std::bad_alloc; setText throws std::length_error past INT32_MAX characters.
  void setText(Element* element, std::u16string_view text);
  void setInteger(Element* element, int64_t value);

  std::u16string_view name(const Element* element) const {
    uint32_t id = element->nameId;
    if (id & kLocalName) return locals_[id & ~kLocalName];
    return names_->name(id);
  }
  CciParser* owner() const { return owner_; }
  NameTable& names() const { return *names_; }
  // The element's name id in names(), or NameTable::kNone when this tree keeps the name.
  static uint32_t tableIdOf(const Element* element) {
    return (element->nameId & kLocalName) != 0 ? NameTable::kNone : element->nameId;
  }

  size_t elementCount() const { return elementCount_; }
  size_t bytesUsed() const { return arena_.used(); }

 private:
  static constexpr uint32_t kLocalName = 0x80000000u;
  bool canLink(const Element* parent, const Element* element) const;
  uint32_t nameId(std::u16string_view name);
  inline uint32_t terminatedNameId(const char16_t* name, NameCache& cache);
  uint32_t terminatedNameIdSlow(const char16_t* name, NameCache& cache);
  inline Element* make(int32_t type, uint32_t nameId, CciParser* owner, bool complete);
  // Inlined into both callers: a call per element costs more than the element itself.
  [[gnu::always_inline]] inline Element* linkNameValue(Element* parent, uint32_t id,
                                                       const char16_t* value, int32_t count,
                                                       bool owned);
  [[gnu::always_inline]] inline void linkLast(Element* parent, Element* element);
  // addSteps and addStepsAt: Values finds a field step's value.
  template <class Step, class Values>
  Element* addRun(Element* parent, const Step* steps, int32_t count, CciParser* owner,
                  Values values);

  NameTable* names_;
  Arena arena_;
  CciParser* owner_ = nullptr;
  std::vector<std::u16string_view> locals_;  // names the table did not take, in the arena
  size_t elementCount_ = 0;
};

// The layout of the steps of a run over ids of `names`, for Tree::addPrepared. Nothing when a
// step is unsound (as addStepsAt judges it, the values' bounds apart) or, with tooLarge set,
// when the run does not fit in one of the arena's blocks. Throws std::bad_alloc.
std::unique_ptr<CpiRunLayout> prepareRun(const NameTable& names, const CpiElementStepAt* steps,
                                         int32_t count, bool& tooLarge);

// ---- reading an element ----------------------------------------------------------------

inline Tree* treeOf(const Element* element) { return Arena::treeOf(element); }

inline std::u16string_view nameOf(const Element* element) {
  return treeOf(element)->name(element);
}

inline ValueKind valueKindOf(const Element* element) {
  return element->valueKind;
}

// The character value (empty unless valueKindOf is kCharacter).
inline std::u16string_view textOf(const Element* element) {
  if (valueKindOf(element) != ValueKind::kCharacter) return {};
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<const unsigned char*>(element->text) - sizeof length,
              sizeof length);
  return {element->text, length};
}

inline Element* lastChildOf(const Element* element) {
  return element->firstChild != nullptr ? element->firstChild->previous : nullptr;
}

inline Element* previousOf(const Element* element) {
  if (element->parent == nullptr || element->parent->firstChild == element) return nullptr;
  return element->previous;
}

inline CciParser* ownerOf(const Element* element) {
  return element->owned ? treeOf(element)->owner() : nullptr;
}

}  // namespace host

#endif  // ACORD_HOST_TREE_H_
