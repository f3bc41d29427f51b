// NameTable: ids for names, found without a lock and added under the table's mutex.
//
// An id is published by the release store of the index slot that holds it; a reader's
// acquire load of that slot makes the entry, its chunk pointer and its characters (all
// written before, under the mutex) visible. An index that grows is filled completely before
// index_ is stored (release), and the old ones stay until the table dies, so a reader still
// probing one is never left with freed memory. published_ counts the ids that may be read.
#include "host/name_table.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>

namespace host {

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

}  // namespace host
