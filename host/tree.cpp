#include "host/tree.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

namespace host {

// ---- NameTable -------------------------------------------------------------------------

namespace {

constexpr uint32_t kFirstIndexSize = 1024;
constexpr size_t kTextBlockUnits = 32768;
// All names of a table together, in characters: past it names stay with their trees.
constexpr size_t kMaxTextUnits = size_t{32} << 20;

}  // namespace

namespace {
std::atomic<uint64_t> lastSerial{0};
}  // namespace

NameTable::NameTable() : serial_(lastSerial.fetch_add(1, std::memory_order_relaxed) + 1) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto index = std::make_unique<Index>();
  index->mask = kFirstIndexSize - 1;
  index->slots = std::make_unique<std::atomic<uint32_t>[]>(kFirstIndexSize);
  index_.store(index.get(), std::memory_order_release);
  indexes_.push_back(std::move(index));
  // Id 0: the empty name, never in the index.
  entryChunks_.push_back(std::make_unique<Entry[]>(size_t{1} << kChunkBits));
  entryChunks_.back()[0] = Entry{nullptr, 0, hashName({})};
  chunks_[0].store(entryChunks_.back().get(), std::memory_order_release);
  count_ = 1;
}

NameTable::~NameTable() = default;

NameTable& NameTable::shared() {
  // Never destroyed: trees in static or thread-local storage may outlive any order.
  static NameTable* table = new NameTable();
  return *table;
}

size_t NameTable::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

uint32_t NameTable::findIn(const Index& index, std::u16string_view name, uint32_t hash) const {
  for (uint32_t i = hash & index.mask;; i = (i + 1) & index.mask) {
    uint32_t id = index.slots[i].load(std::memory_order_acquire);
    if (id == 0) return kNone;
    const Entry& entry = chunks_[id >> kChunkBits].load(std::memory_order_acquire)[id & kChunkMask];
    if (entry.hash == hash && entry.length == name.size() &&
        std::memcmp(entry.chars, name.data(), name.size() * sizeof(char16_t)) == 0) {
      return id;
    }
  }
}

uint32_t NameTable::find(std::u16string_view name, uint32_t hash) const {
  if (name.empty()) return 0;
  return findIn(*index_.load(std::memory_order_acquire), name, hash);
}

void NameTable::place(Index& index, uint32_t id, uint32_t hash) {
  uint32_t i = hash & index.mask;
  while (index.slots[i].load(std::memory_order_relaxed) != 0) i = (i + 1) & index.mask;
  index.slots[i].store(id, std::memory_order_release);
}

uint32_t NameTable::intern(std::u16string_view name, uint32_t hash) {
  if (name.empty()) return 0;
  uint32_t found = find(name, hash);
  if (found != kNone || name.size() > kMaxLength) return found;
  std::lock_guard<std::mutex> lock(mutex_);
  Index* index = indexes_.back().get();
  found = findIn(*index, name, hash);
  if (found != kNone) return found;
  size_t textUsed = textBlocks_.size() * kTextBlockUnits - textLeft_;
  if (count_ >= kMaxNames || textUsed + name.size() > kMaxTextUnits) return kNone;

  // Everything is in place before the slot that publishes the id is stored.
  if (name.size() > textLeft_) {
    textBlocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(kTextBlockUnits));
    textNext_ = textBlocks_.back().get();
    textLeft_ = kTextBlockUnits;
  }
  char16_t* chars = textNext_;
  std::memcpy(chars, name.data(), name.size() * sizeof(char16_t));
  textNext_ += name.size();
  textLeft_ -= name.size();

  uint32_t id = count_;
  if ((id & kChunkMask) == 0) {
    entryChunks_.push_back(std::make_unique<Entry[]>(size_t{1} << kChunkBits));
    chunks_[id >> kChunkBits].store(entryChunks_.back().get(), std::memory_order_release);
  }
  entryChunks_[id >> kChunkBits][id & kChunkMask] =
      Entry{chars, static_cast<uint32_t>(name.size()), hash};

  // At most half full, so that every probe ends at an empty slot soon.
  if (static_cast<size_t>(id) * 2 > index->mask) {
    auto grown = std::make_unique<Index>();
    uint32_t size = (index->mask + 1) * 2;
    grown->mask = size - 1;
    grown->slots = std::make_unique<std::atomic<uint32_t>[]>(size);
    for (uint32_t old = 1; old < id; ++old) {
      place(*grown, old, entryChunks_[old >> kChunkBits][old & kChunkMask].hash);
    }
    index = grown.get();
    indexes_.push_back(std::move(grown));
    place(*index, id, hash);
    index_.store(index, std::memory_order_release);
  } else {
    place(*index, id, hash);
  }
  ++count_;
  published_.store(count_, std::memory_order_release);
  return id;
}

// ---- Arena -----------------------------------------------------------------------------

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

// ---- Tree ------------------------------------------------------------------------------

namespace {

// The stored form of a character value: its count, then its characters.
struct alignas(4) EmptyText {
  uint32_t length = 0;
  char16_t chars[2] = {0, 0};
};
const EmptyText kEmptyText;

}  // namespace

Tree::Tree() : Tree(NameTable::shared()) {}

Tree::Tree(NameTable& names) : names_(&names), arena_(this) {}

uint32_t Tree::nameId(std::u16string_view name) {
  if (name.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("name too long");
  if (name.empty()) return 0;
  uint32_t id = names_->intern(name, hashName(name));
  if (id != NameTable::kNone) return id;
  // A name the table did not take stays with this tree.
  if (locals_.size() >= kLocalName) throw std::bad_alloc();
  auto* stored = static_cast<char16_t*>(arena_.allocate(name.size() * sizeof(char16_t), 2));
  std::memcpy(stored, name.data(), name.size() * sizeof(char16_t));
  locals_.emplace_back(stored, name.size());
  return kLocalName | static_cast<uint32_t>(locals_.size() - 1);
}

// The path every element of a plug-in takes: its name pointer was seen before. Kept in this
// file (and inline) so that it costs no call of its own.
inline uint32_t Tree::terminatedNameId(const char16_t* name, NameCache& cache) {
  if (name == nullptr || name[0] == 0) return 0;
  if (cache.table == names_->serial()) {
    NameCache::Slot* set = cache.setFor(name);
    const NameCache::Slot* slot = set[0].key == name ? &set[0] : set[1].key == name ? &set[1] : nullptr;
    if (slot != nullptr) {
      // Unit by unit, so that nothing past the caller's terminator is read: a slot only holds
      // names that came terminated, so no unit of `known` is 0 and the loop stops at the
      // caller's terminator at the latest.
      const char16_t* known = slot->known;
      const uint32_t length = slot->length;
      uint32_t i = 0;
      while (i < length && name[i] == known[i]) ++i;
      if (i == length && name[i] == 0) return slot->id;
    }
  }
  return terminatedNameIdSlow(name, cache);
}

uint32_t Tree::terminatedNameIdSlow(const char16_t* name, NameCache& cache) {
  if (cache.table != names_->serial() || !cache.slots) {
    if (!cache.slots) cache.slots = std::make_unique<NameCache::Slot[]>(NameCache::kSlots);
    std::fill_n(cache.slots.get(), NameCache::kSlots, NameCache::Slot{});
    cache.table = names_->serial();
  }
  NameCache::Slot* set = cache.setFor(name);
  size_t length = 0;
  while (name[length] != 0) ++length;
  std::u16string_view view(name, length);
  uint32_t id = nameId(view);
  if ((id & kLocalName) == 0) {
    // The slot of this address when the set has one (its name changed), else the older one.
    if (set[0].key != name) set[1] = set[0];
    set[0] = NameCache::Slot{name, names_->name(id).data(), id, static_cast<uint32_t>(length)};
  }
  return id;
}

inline Element* Tree::make(int32_t type, uint32_t nameId, CciParser* owner, bool complete) {
  auto* element = static_cast<Element*>(arena_.allocate(sizeof(Element), alignof(Element)));
  *element = Element{};
  element->nameId = nameId;
  element->type = type;
  element->valueKind = ValueKind::kNone;
  element->completePrevious = complete;
  element->completeNext = complete;
  element->owned = owner != nullptr;
  ++elementCount_;
  return element;
}

namespace {

// Two copies of N bytes, one from each end, cover every count from N to 2 N, inside both
// buffers.
template <size_t N>
inline void copyEnds(unsigned char* to, const unsigned char* from, size_t bytes) {
  unsigned char head[N];
  unsigned char tail[N];
  std::memcpy(head, from, N);
  std::memcpy(tail, from + bytes - N, N);
  std::memcpy(to, head, N);
  std::memcpy(to + bytes - N, tail, N);
}

// memcpy for the short values most fields have, without a library call.
inline void copyShort(unsigned char* to, const unsigned char* from, size_t bytes) {
  if (bytes <= 16) {
    if (bytes >= 8) {
      copyEnds<8>(to, from, bytes);
    } else if (bytes >= 4) {
      copyEnds<4>(to, from, bytes);
    } else if (bytes >= 2) {
      copyEnds<2>(to, from, bytes);
    } else if (bytes == 1) {
      *to = *from;
    }
  } else if (bytes <= 32) {
    copyEnds<16>(to, from, bytes);
  } else if (bytes <= 64) {
    copyEnds<32>(to, from, bytes);
  } else {
    std::memcpy(to, from, bytes);
  }
}

// Writes a character value's record at `record` (its count, then its characters) and returns
// where the characters start, which is what an element's text points to.
inline const char16_t* writeRecord(unsigned char* record, const char16_t* value, uint32_t units) {
  std::memcpy(record, &units, sizeof units);
  copyShort(record + sizeof units, reinterpret_cast<const unsigned char*>(value),
            size_t{units} * sizeof(char16_t));
  return reinterpret_cast<const char16_t*>(record + sizeof units);
}

// Unlinked name-value elements, complete both ways, by [owned][has a character value]: a
// new one is copied from here and gets its links, name and value. Copying a finished element
// from memory is much cheaper than composing its bit fields on the stack, which makes the
// processor wait for the small stores before it can copy the whole.
constexpr Element nameValueTemplate(bool owned, bool character) {
  Element element{};
  element.type = CPI_ELEMENT_TYPE_NAME_VALUE;
  element.valueKind = character ? ValueKind::kCharacter : ValueKind::kNone;
  element.completePrevious = true;
  element.completeNext = true;
  element.owned = owned;
  return element;
}

constexpr Element kNameValueTemplates[2][2] = {
    {nameValueTemplate(false, false), nameValueTemplate(false, true)},
    {nameValueTemplate(true, false), nameValueTemplate(true, true)},
};

}  // namespace

namespace {

void checkOwner(CciParser*& treeOwner, CciParser* owner) {
  if (owner != nullptr && treeOwner != owner) {
    if (treeOwner != nullptr) throw std::invalid_argument("a tree has one parser");
    treeOwner = owner;
  }
}

}  // namespace

Element* Tree::create(int32_t type, std::u16string_view name, CciParser* owner, bool complete) {
  checkOwner(owner_, owner);
  return make(type, nameId(name), owner, complete);
}

Element* Tree::createTerminated(int32_t type, const char16_t* name, CciParser* owner,
                                bool complete, NameCache& cache) {
  checkOwner(owner_, owner);
  return make(type, terminatedNameId(name, cache), owner, complete);
}

inline Element* Tree::linkNameValue(Element* parent, uint32_t id, const char16_t* value,
                                    int32_t count, bool owned) {
  // The element, then its value's record (its count, then its characters) right behind it.
  const size_t units = count > 0 ? static_cast<size_t>(count) : 0;
  const size_t size = sizeof(Element) + (units > 0 ? sizeof(uint32_t) + units * sizeof(char16_t) : 0);
  // An element must lie in a block (its tree is found from its address): a value too long
  // to share one goes apart.
  const bool together = size <= Arena::kLargest;
  auto* memory = static_cast<unsigned char*>(
      arena_.allocate(together ? size : sizeof(Element), alignof(Element)));
  auto* element = reinterpret_cast<Element*>(memory);
  std::memcpy(element, &kNameValueTemplates[owned][units > 0], sizeof(Element));
  element->nameId = id;
  if (units > 0) {
    auto length = static_cast<uint32_t>(units);
    unsigned char* record =
        together ? memory + sizeof(Element)
                 : static_cast<unsigned char*>(
                       arena_.allocate(sizeof length + units * sizeof(char16_t), alignof(uint32_t)));
    element->text = writeRecord(record, value, length);
  }
  linkLast(parent, element);
  ++elementCount_;
  return element;
}

// Linked as addAsLastChild links a fresh element; the first child's previous is the last.
inline void Tree::linkLast(Element* parent, Element* element) {
  element->parent = parent;
  Element* first = parent->firstChild;
  if (first != nullptr) {
    Element* last = first->previous;
    element->previous = last;
    last->next = element;
    first->previous = element;
  } else {
    element->previous = element;
    parent->firstChild = element;
  }
}

Element* Tree::addNameValueChild(Element* parent, const char16_t* name, const char16_t* value,
                                 int32_t count, CciParser* owner, NameCache& cache) {
  if (owner != owner_) checkOwner(owner_, owner);
  return linkNameValue(parent, terminatedNameId(name, cache), value, count, owner != nullptr);
}

uint32_t Tree::tableNameId(const char16_t* name, NameCache& cache) {
  const uint32_t id = terminatedNameId(name, cache);
  return (id & kLocalName) != 0 ? NameTable::kNone : id;
}

namespace {

// Where a list of steps keeps its fields' values: behind a pointer in each step, or at an
// offset into one buffer of the whole run. Null for a value the step does not have.
struct PointedValues {
  const char16_t* valueOf(const CpiElementStep& step) const { return step.value; }
};

struct OffsetValues {
  const char16_t* values;
  int32_t valueCount;
  // step.count > 0.
  const char16_t* valueOf(const CpiElementStepAt& step) const {
    // One test for both ends: a negative offset reads as 2^31 or more.
    if (uint64_t{static_cast<uint32_t>(step.offset)} + static_cast<uint32_t>(step.count) >
        static_cast<uint64_t>(valueCount)) {
      return nullptr;
    }
    return values + step.offset;
  }
};

}  // namespace

Element* Tree::addSteps(Element* parent, const CpiElementStep* steps, int32_t count,
                        CciParser* owner) {
  return addRun(parent, steps, count, owner, PointedValues{});
}

Element* Tree::addStepsAt(Element* parent, const CpiElementStepAt* steps, int32_t count,
                          const char16_t* values, int32_t valueCount, CciParser* owner) {
  return addRun(parent, steps, count, owner, OffsetValues{values, valueCount});
}

template <class Step, class Values>
Element* Tree::addRun(Element* parent, const Step* steps, int32_t count, CciParser* owner,
                      Values values) {
  checkOwner(owner_, owner);
  const bool owned = owner != nullptr;
  const uint32_t known = names_->published();
  // The elements as the templates hold them; each gets its name, links and value.
  const Element withValue = kNameValueTemplates[owned][1];
  const Element withoutValue = kNameValueTemplates[owned][0];
  Element group{};
  group.type = CPI_ELEMENT_TYPE_NAME;
  group.valueKind = ValueKind::kNone;
  group.owned = owned;
  // The run's elements (each with its value behind it) are laid out one after another in the
  // arena's current block, and in the next one when it is full.
  unsigned char* at = nullptr;
  unsigned char* end = nullptr;
  auto take = [&](size_t bytes) {
    if (static_cast<size_t>(end - at) < bytes) {
      if (at != nullptr) arena_.finishRun(at);
      at = end = nullptr;
      at = arena_.startRun(bytes, end);
    }
    unsigned char* memory = at;
    at += bytes;
    return memory;
  };
  // What a run that stops half way (an unsound step, no memory) gives back: parent's
  // children and flag as they were; what it made stays in the arena, unreachable, and is not
  // counted. Each step is checked as it comes, in the one pass that builds.
  Element* const lastBefore = lastChildOf(parent);
  const bool previousBefore = parent->completePrevious;
  auto undo = [&] {
    if (at != nullptr) arena_.finishRun(at);
    if (lastBefore == nullptr) {
      parent->firstChild = nullptr;
    } else {
      lastBefore->next = nullptr;
      parent->firstChild->previous = lastBefore;
    }
    parent->completePrevious = previousBefore;
  };
  Element* current = parent;
  // current's last child. Elements are appended after it, and the first child's link to
  // the last (see lastChildOf) is set once, when the run leaves the level.
  Element* last = lastBefore;
  auto append = [&](Element* element) {
    element->parent = current;
    if (last != nullptr) {
      element->previous = last;
      last->next = element;
    } else {
      element->previous = element;
      current->firstChild = element;
    }
    last = element;
  };
  auto closeLevel = [&] {
    if (last != nullptr) current->firstChild->previous = last;
  };
  size_t made = 0;
  try {
    for (const Step* step = steps; step < steps + count; ++step) {
      switch (step->kind) {
        case CPI_STEP_FIELD: {
          const int32_t units = step->count;
          const char16_t* value = units > 0 ? values.valueOf(*step) : nullptr;
          if (step->nameId >= known || (units > 0 && value == nullptr)) {
            undo();
            return nullptr;
          }
          Element* element;
          if (units <= 0) {
            element = reinterpret_cast<Element*>(take(sizeof(Element)));
            std::memcpy(element, &withoutValue, sizeof(Element));
          } else {
            const size_t bytes = static_cast<size_t>(units) * sizeof(char16_t);
            const size_t record = (sizeof(uint32_t) + bytes + 7) & ~size_t{7};
            unsigned char* recordAt;
            if (record <= Arena::kLargest - sizeof(Element)) {
              unsigned char* memory = take(sizeof(Element) + record);
              element = reinterpret_cast<Element*>(memory);
              recordAt = memory + sizeof(Element);
            } else {
              // A value too long to share a block with its element goes apart.
              element = reinterpret_cast<Element*>(take(sizeof(Element)));
              arena_.finishRun(at);
              at = end = nullptr;
              recordAt = static_cast<unsigned char*>(arena_.allocate(record, alignof(uint32_t)));
            }
            std::memcpy(element, &withValue, sizeof(Element));
            element->text = writeRecord(recordAt, value, static_cast<uint32_t>(units));
          }
          element->nameId = step->nameId;
          append(element);
          ++made;
          break;
        }
        case CPI_STEP_OPEN_GROUP: {
          if (step->nameId >= known) {
            undo();
            return nullptr;
          }
          auto* element = reinterpret_cast<Element*>(take(sizeof(Element)));
          std::memcpy(element, &group, sizeof(Element));
          element->nameId = step->nameId;
          append(element);
          current->completePrevious = true;
          current = element;
          last = nullptr;
          ++made;
          break;
        }
        case CPI_STEP_CLOSE_GROUP:
          if (current == parent) {
            undo();
            return nullptr;
          }
          closeLevel();
          current->completeNext = true;
          last = current;  // the group is its parent's last child
          current = current->parent;
          break;
        default:
          undo();
          return nullptr;
      }
    }
  } catch (const std::bad_alloc&) {
    undo();
    throw;
  }
  if (at != nullptr) arena_.finishRun(at);
  // The levels still open: current, and each group up to parent, whose last child is the
  // group below it.
  for (Element* level = current;; level = level->parent) {
    if (last != nullptr) level->firstChild->previous = last;
    if (level == parent) break;
    last = level;
  }
  elementCount_ += made;
  return current;
}

namespace {

// The four links lead an element; a layout's piece keeps the rest as it lies after them.
constexpr size_t kLinksSize = offsetof(Element, text);
static_assert(kLinksSize == 4 * sizeof(Element*));
static_assert(kLinksSize + sizeof(CpiRunLayout::Piece::rest) == sizeof(Element));

// An element of a layout while it is being made: where it lies in the image and its links
// as indices of other such elements (-1: none, or the run's parent for `parent`).
struct LaidOut {
  uint32_t at;
  const CpiElementStepAt* step;
  int32_t parent = -1;
  int32_t firstChild = -1;
  int32_t previous = -1;
  int32_t next = -1;
  bool completePrevious = false;
  bool completeNext = false;
};

}  // namespace

// A layout's links are the element's first four fields, in this order.
static_assert(offsetof(Element, parent) == 0 && offsetof(Element, firstChild) == 8 &&
                  offsetof(Element, previous) == 16 && offsetof(Element, next) == 24,
              "the links lead an element");

std::unique_ptr<CpiRunLayout> prepareRun(const NameTable& names, const CpiElementStepAt* steps,
                                         int32_t count, bool& tooLarge) {
  tooLarge = false;
  const uint32_t known = names.published();
  // The steps walked as addRun walks them, with indices for elements; the run's parent is
  // -1 and the first element of its level is linked to what the parent already has only
  // when the run is used.
  std::vector<LaidOut> made;
  uint64_t bytes = 0;
  int32_t current = -1;
  int32_t last = -1;
  auto append = [&](const CpiElementStepAt* step, uint64_t size) {
    if (bytes + size > Arena::kRunLargest) {
      tooLarge = true;
      return false;
    }
    LaidOut element{static_cast<uint32_t>(bytes), step};
    bytes += size;
    const auto index = static_cast<int32_t>(made.size());
    element.parent = current;
    if (last >= 0) {
      element.previous = last;
      made[static_cast<size_t>(last)].next = index;
    } else if (current >= 0) {
      element.previous = index;
      made[static_cast<size_t>(current)].firstChild = index;
    }
    made.push_back(element);
    last = index;
    return true;
  };
  auto firstChildOf = [&](int32_t level) -> LaidOut& {
    return made[static_cast<size_t>(made[static_cast<size_t>(level)].firstChild)];
  };
  auto layout = std::make_unique<CpiRunLayout>();
  layout->table = names.serial();
  for (const CpiElementStepAt* step = steps; step < steps + count; ++step) {
    switch (step->kind) {
      case CPI_STEP_FIELD: {
        if (step->nameId >= known || (step->count > 0 && step->offset < 0)) return nullptr;
        uint64_t size = sizeof(Element);
        if (step->count > 0) {
          size += (sizeof(uint32_t) + uint64_t{static_cast<uint32_t>(step->count)} * 2 + 7) & ~7ull;
          const uint64_t end =
              uint64_t{static_cast<uint32_t>(step->offset)} + static_cast<uint32_t>(step->count);
          layout->valuesNeeded = std::max(layout->valuesNeeded, end);
        }
        if (!append(step, size)) return nullptr;
        break;
      }
      case CPI_STEP_OPEN_GROUP:
        if (step->nameId >= known) return nullptr;
        if (!append(step, sizeof(Element))) return nullptr;
        if (current >= 0) {
          made[static_cast<size_t>(current)].completePrevious = true;
        } else {
          layout->parentCompletePrevious = true;
        }
        current = last;
        last = -1;
        break;
      case CPI_STEP_CLOSE_GROUP:
        if (current < 0) return nullptr;
        if (last >= 0) firstChildOf(current).previous = last;
        made[static_cast<size_t>(current)].completeNext = true;
        last = current;
        current = made[static_cast<size_t>(current)].parent;
        break;
      default:
        return nullptr;
    }
  }
  // The levels still open below the parent.
  layout->current = current < 0 ? int64_t{-1} : int64_t{made[static_cast<size_t>(current)].at};
  for (int32_t level = current; level >= 0; level = made[static_cast<size_t>(level)].parent) {
    if (last >= 0) firstChildOf(level).previous = last;
    last = level;
  }

  layout->bytes = static_cast<uint32_t>(bytes);
  layout->pieces.reserve(made.size());
  Element group{};
  group.type = CPI_ELEMENT_TYPE_NAME;
  group.valueKind = ValueKind::kNone;
  group.owned = true;
  for (const LaidOut& element : made) {
    const CpiElementStepAt& step = *element.step;
    const bool valued = step.kind == CPI_STEP_FIELD && step.count > 0;
    Element e = step.kind == CPI_STEP_FIELD ? kNameValueTemplates[1][valued] : group;
    e.nameId = step.nameId;
    e.completePrevious = e.completePrevious || element.completePrevious;
    e.completeNext = e.completeNext || element.completeNext;
    CpiRunLayout::Piece piece{};
    std::memcpy(piece.rest, reinterpret_cast<const unsigned char*>(&e) + kLinksSize,
                sizeof piece.rest);
    piece.at = element.at;
    const int32_t links[4] = {element.parent, element.firstChild, element.previous, element.next};
    for (int k = 0; k < 4; ++k) {
      if (links[k] < 0) continue;
      piece.links[k] = made[static_cast<size_t>(links[k])].at;
      piece.set |= 1u << k;
    }
    if (element.parent < 0) layout->topLevel.push_back(element.at);
    if (valued) {
      piece.from = static_cast<uint32_t>(step.offset);
      piece.units = static_cast<uint32_t>(step.count);
    }
    layout->pieces.push_back(piece);
  }
  return layout;
}

Element* Tree::addPrepared(Element* parent, const CpiRunLayout& layout, const char16_t* values,
                           int32_t valueCount, CciParser* owner) {
  checkOwner(owner_, owner);
  if (valueCount < 0 || layout.valuesNeeded > static_cast<uint64_t>(valueCount)) return nullptr;
  if (layout.pieces.empty()) return parent;
  unsigned char* end = nullptr;
  unsigned char* const base = arena_.startRun(layout.bytes, end);
  arena_.finishRun(base + layout.bytes);
  // Each element copied with the address added to the links that hold offsets, and its
  // value's record written behind it. Every element but those at the top has a parent and a
  // previous sibling in the run, and those of the top are set below: the address is added
  // to both links of every element, and to the other two where they are set.
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(base));
  for (const CpiRunLayout::Piece& piece : layout.pieces) {
    unsigned char* const element = base + piece.at;
    const uint64_t parent = piece.links[0] + address;
    const uint64_t firstChild = piece.links[1] + ((piece.set & 2) != 0 ? address : 0);
    const uint64_t previous = piece.links[2] + address;
    const uint64_t next = piece.links[3] + ((piece.set & 8) != 0 ? address : 0);
    std::memcpy(element, &parent, sizeof parent);
    std::memcpy(element + 8, &firstChild, sizeof firstChild);
    std::memcpy(element + 16, &previous, sizeof previous);
    std::memcpy(element + 24, &next, sizeof next);
    std::memcpy(element + 32, piece.rest, sizeof piece.rest);
    if (piece.units != 0) {
      reinterpret_cast<Element*>(element)->text =
          writeRecord(element + sizeof(Element), values + piece.from, piece.units);
    }
  }
  // Under the parent, after the children it has.
  for (const uint32_t at : layout.topLevel) reinterpret_cast<Element*>(base + at)->parent = parent;
  auto* first = reinterpret_cast<Element*>(base + layout.topLevel.front());
  auto* last = reinterpret_cast<Element*>(base + layout.topLevel.back());
  Element* const lastBefore = lastChildOf(parent);
  if (lastBefore != nullptr) {
    first->previous = lastBefore;
    lastBefore->next = first;
    parent->firstChild->previous = last;
  } else {
    first->previous = last;
    parent->firstChild = first;
  }
  if (layout.parentCompletePrevious) parent->completePrevious = true;
  elementCount_ += layout.pieces.size();
  return layout.current < 0 ? parent : reinterpret_cast<Element*>(base + layout.current);
}

bool Tree::canLink(const Element* parent, const Element* element) const {
  if (parent == nullptr || element == nullptr) return false;
  if (treeOf(parent) != this || treeOf(element) != this) return false;
  // Only a linked element has a parent (siblings need one).
  if (element->parent != nullptr) return false;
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
  Element* first = parent->firstChild;
  element->parent = parent;
  element->next = first;
  if (first != nullptr) {
    element->previous = first->previous;  // the last child
    first->previous = element;
  } else {
    element->previous = element;
  }
  parent->firstChild = element;
  return true;
}

bool Tree::addAsLastChild(Element* parent, Element* element) {
  if (!canLink(parent, element)) return false;
  Element* first = parent->firstChild;
  element->parent = parent;
  element->next = nullptr;
  if (first != nullptr) {
    Element* last = first->previous;
    last->next = element;
    element->previous = last;
    first->previous = element;
  } else {
    element->previous = element;
    parent->firstChild = element;
  }
  return true;
}

bool Tree::addAfter(Element* element, Element* added) {
  if (element == nullptr || element->parent == nullptr) return false;
  Element* parent = element->parent;
  if (!canLink(parent, added) || treeOf(element) != this) return false;
  added->parent = parent;
  added->previous = element;
  added->next = element->next;
  if (element->next != nullptr) {
    element->next->previous = added;
  } else {
    parent->firstChild->previous = added;  // the new last child
  }
  element->next = added;
  return true;
}

void Tree::setText(Element* element, std::u16string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("text too long");
  const char16_t* stored = kEmptyText.chars;
  if (!text.empty()) {
    auto length = static_cast<uint32_t>(text.size());
    auto* record = static_cast<unsigned char*>(
        arena_.allocate(sizeof length + text.size() * sizeof(char16_t), alignof(uint32_t)));
    stored = writeRecord(record, text.data(), length);
  }
  element->valueKind = ValueKind::kCharacter;
  element->text = stored;
}

void Tree::setInteger(Element* element, int64_t value) {
  element->valueKind = ValueKind::kInteger;
  element->integer = value;
}

}  // namespace host
