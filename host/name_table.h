// The names of message trees, shared by many trees on many threads: NameTable gives each
// distinct name one id, NameCache remembers per caller where its names were found last, and
// hashName is the hash both go by. A tree (tree.h) asks its table for ids and reads names
// back from it; the table outlives every tree that uses it. The lock-free reads and the
// orders they rely on are explained in name_table.cpp.
#ifndef ACORD_HOST_NAME_TABLE_H_
#define ACORD_HOST_NAME_TABLE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace host {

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

}  // namespace host

#endif  // ACORD_HOST_NAME_TABLE_H_
