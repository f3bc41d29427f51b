// The three list files (STDFILE.MTE, DEFFILE.MTE, SEGNAME.MTE), read together into one set
// and replaced together; the set in place, its serial, and its readers without the lock.
//
// Contract: readListSet reads the files without any lock. replaceLists is called only by
// the holder of cacheLock. ListReader may be used on any thread, at any time, without a
// lock: it never blocks, and the set it gives stays valid for as long as it lives. A set is
// filled before it is put in place and never changed afterwards.
//
// Memory order (the rules of this file, in one place):
//   - The set in place is one pointer, written only by replaceLists (under cacheLock, so
//     replacements never race each other).
//   - A reader adds 1 to the count of its line, then loads the pointer; replaceLists
//     exchanges the pointer, then loads every line's count and deletes the old set only
//     once each has read 0. All four are sequentially consistent: of the reader's add and
//     the exchange, one comes first in the single total order, so either the reader loads
//     the new set or the replacer sees its count and waits for it. (With acquire and release
//     alone both could miss the other, and a reader could use a deleted set.)
//   - The reader takes its count back with a release subtraction, which the replacer's load
//     of 0 acquires: every read of the old set happens before its deletion. The exchange
//     (a release) and the reader's load (an acquire) make a new set's contents visible.
//   - A line's count is shared by the threads whose handles fall on it: it is above 0
//     while any of them reads, which costs them speed, never correctness.
//   - The serial is stored (release) after the pointer and loaded (acquire) without a
//     reader's announcement. It is only compared, never used to reach a set: one who sees
//     the old serial for a moment gets what the lists it replaces said, as a reader that
//     came just before the replacement would.
//   - Readers never wait for cacheLock, so the replacer's wait, which is made under it, ends.
#ifndef ACORD_PLUGIN_METADATA_LISTS_H_
#define ACORD_PLUGIN_METADATA_LISTS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "mtd/segment_lists.h"

namespace veskor::metadata {

// The three lists, read together and replaced together. Readers without the lock announce
// themselves (ListReader) before they load the pointer; a replaced set is deleted only once
// no reader can still be looking at it.
struct ListSet {
  mtd::SegmentList standards;
  mtd::SegmentList defaults;
  mtd::SegmentList segmentNames;
  uint64_t serial = 0;  // unique among the sets a process reads (never 0)
};

struct ReaderLine;

// The current lists for as long as it lives; never blocks.
class ListReader {
 public:
  ListReader();
  ~ListReader();
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;
  const ListSet* lists() const { return lists_; }

 private:
  ReaderLine& line_;
  const ListSet* lists_ = nullptr;
};

// The three list files of directory; a file that cannot be read as a regular file within
// kMaxListFileSize gives an absent list. Takes a new serial.
std::unique_ptr<const ListSet> readListSet(const std::string& directory);

// Puts next in place (nullptr: no lists) and deletes the set it replaces once no reader can
// see it. The caller holds cacheLock.
void replaceLists(std::unique_ptr<const ListSet> next);

// The serial of the current lists, read without announcing a reader: an answer worked out
// from them stays right for as long as they are current, and a reload under way only means
// that this segment still gets what the lists it replaces said. 0: no lists.
uint64_t currentListsSerial();

}  // namespace veskor::metadata

#endif  // ACORD_PLUGIN_METADATA_LISTS_H_
