// The list set, its serial and its readers (see lists.h for the memory order).
#include "plugin/metadata/lists.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "plugin/metadata.h"
#include "plugin/metadata/names.h"

namespace veskor {
namespace metadata {

// Each thread announces its reads on a line chosen by its thread handle. A list set that was
// replaced is deleted once every line has been seen at 0 after the replacement. No
// thread-local storage: the plug-in is loaded at run time, where it costs more than this.
struct alignas(64) ReaderLine {
  std::atomic<uint32_t> active{0};
};

namespace {

constexpr int kReaderLines = 64;
ReaderLine gReaders[kReaderLines];

ReaderLine& myReaderLine() {
  const auto self = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pthread_self()));
  // Thread handles lie pages apart: the multiplication spreads the bits that differ.
  return gReaders[((self >> 12) * 0x9E3779B97F4A7C15ULL) >> 58];
}

std::atomic<uint64_t> gListSetSerial{0};

// The set in place, on a line of its own, and its serial, stored after it.
struct alignas(64) InstalledLists {
  std::atomic<const ListSet*> lists{nullptr};  // replaced under cacheLock
  std::atomic<uint64_t> listsSerial{0};
  // When the plug-in is unloaded no reader is left.
  ~InstalledLists() { delete lists.load(std::memory_order_acquire); }
};
InstalledLists gInstalled;

// A list file, or an absent list when it cannot be read as a regular file within the limit.
mtd::SegmentList readList(const std::string& path, mtd::SegmentList::Kind kind) {
  std::optional<std::vector<uint8_t>> bytes = readRegularFile(path, kMaxListFileSize);
  if (!bytes) return mtd::SegmentList{};  // absent: every lookup finds nothing
  return mtd::SegmentList::fromBytes(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), kind);
}

}  // namespace

ListReader::ListReader() : line_(myReaderLine()) {
  line_.active.fetch_add(1, std::memory_order_seq_cst);
  lists_ = gInstalled.lists.load(std::memory_order_seq_cst);
}

ListReader::~ListReader() { line_.active.fetch_sub(1, std::memory_order_release); }

std::unique_ptr<const ListSet> readListSet(const std::string& directory) {
  using Kind = mtd::SegmentList::Kind;
  auto lists = std::make_unique<ListSet>();
  lists->standards = readList(directory + mtd::kStandardsFile, Kind::kStandards);
  lists->defaults = readList(directory + mtd::kDefaultsFile, Kind::kDefaults);
  lists->segmentNames = readList(directory + mtd::kSegmentNameFile, Kind::kSegmentNames);
  lists->serial = gListSetSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  return lists;
}

void replaceLists(std::unique_ptr<const ListSet> next) {
  const uint64_t serial = next != nullptr ? next->serial : 0;
  const ListSet* old = gInstalled.lists.exchange(next.release(), std::memory_order_seq_cst);
  gInstalled.listsSerial.store(serial, std::memory_order_release);
  if (old == nullptr) return;
  for (ReaderLine& r : gReaders) {
    // Either the reader announced itself first and is waited for, or it loads the new set.
    while (r.active.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  delete old;
}

uint64_t currentListsSerial() { return gInstalled.listsSerial.load(std::memory_order_acquire); }

}  // namespace metadata

uint64_t listsSerial() { return metadata::currentListsSerial(); }

}  // namespace veskor
