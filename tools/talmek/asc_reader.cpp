/*
 * Cuts the ASC text into segments and builds the two lookup tables from their files. AscReader
 * holds one line ahead in buffer_: the line that ends a segment stays there and opens the next, so
 * nextSegment() is called again and again until it returns false. Lines and keys are padded with
 * zero bytes, which lets the lookups compare columns at fixed offsets without checking lengths.
 */
#include "tools/talmek/asc_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/talmek/text_sink.h"

namespace talmek {

AscLine AscLine::fromText(std::string_view text) {
  AscLine line;
  // The array starts zeroed, so whatever a short text does not cover stays zero.
  std::memcpy(line.bytes.data(), text.data(), std::min(text.size(), kAscLineSize));
  return line;
}

int32_t AscLine::fieldLength() const {
  return readColumnNumber(field(kFieldLengthOfs, kFieldLengthSize));
}

bool AscLine::isFillerElement() const {
  return elementId() == "ZZDEL" || elementId() == "ZZZZZ";
}

int32_t readColumnNumber(std::string_view column) {
  // " 12A" skips one blank, builds 1 and then 12, and stops at "A"; "A12" gives 0.
  size_t i = 0;
  while (i < column.size() && column[i] == ' ') ++i;
  int32_t value = 0;
  // At most four digits: the widest column is four characters.
  for (; i < column.size() && column[i] >= '0' && column[i] <= '9'; ++i) {
    value = value * 10 + (column[i] - '0');
  }
  return value;
}

size_t SegmentLines::usedCount() const {
  size_t n = 0;
  while (n < stored.size() && stored[n].bytes[kElementIdOfs] != '\0') ++n;
  return n;
}

bool AscReader::readLine() {
  // Clearing first keeps the tail of a longer previous line out of the columns that a shorter one
  // does not reach.
  buffer_.fill('\0');
  if (pos_ >= content_.size()) return false;
  // Only a line end within the next piece and its CR LF matters; looking no further keeps a
  // file without line ends one pass instead of one scan to its end per piece.
  size_t window = std::min(content_.size() - pos_, kAscReadSize + 2);
  size_t lf = std::string_view(content_).substr(pos_, window).find('\n');
  if (lf != std::string_view::npos) lf += pos_;
  size_t lineEnd = lf == std::string::npos ? pos_ + window : lf;
  size_t textEnd = lineEnd;
  if (lf != std::string::npos && textEnd > pos_ && content_[textEnd - 1] == '\r') --textEnd;
  // A line of 130 characters shows no LF within the 123 searched, so 121 are taken and pos_ stays
  // short of textEnd; the next call takes the other 9 and the line end. With exactly 121
  // characters before CR LF, one call takes all.
  size_t n = std::min(textEnd - pos_, kAscReadSize);
  std::memcpy(buffer_.data(), content_.data() + pos_, n);
  pos_ += n;
  // The line end belongs to the piece that reaches it.
  if (pos_ == textEnd) pos_ = lf == std::string::npos ? content_.size() : lf + 1;
  return true;
}

bool AscReader::nextSegment(SegmentLines& lines) {
  lines.stored.clear();
  lines.dropped = 0;
  if (finished_) return false;
  if (!started_) {
    // buffer_ is still all zeros on the first call, so the loop below begins by reading the first
    // line.
    started_ = true;
    // Leading lines whose segment code starts with "0", or that do not reach it.
    while (buffer_[kSegmentCodeOfs] == '0' || buffer_[kSegmentCodeOfs] == '\0') {
      if (!readLine()) {
        finished_ = true;
        return false;
      }
    }
  }
  // Any other kind ends the conversion for good, including the zero byte of the buffer left empty
  // at the end of the file.
  if (buffer_[kKindOfs] != 'E') {
    finished_ = true;
    return false;
  }
  // Copied out because readLine() overwrites buffer_. The first pass of the loop always matches,
  // so a returned segment holds at least one line.
  std::array<char, kCodeSize> code;
  std::memcpy(code.data(), buffer_.data() + kSegmentCodeOfs, kCodeSize);
  for (;;) {
    if (std::memcmp(buffer_.data() + kSegmentCodeOfs, code.data(), kCodeSize) != 0 ||
        buffer_[kKindOfs] == 'T') {
      break;
    }
    if (lines.stored.size() < kMaxSegmentLines) {
      AscLine line;
      std::memcpy(line.bytes.data(), buffer_.data(), kAscLineSize);
      lines.stored.push_back(line);
    } else {
      // Lines that do not fit are still read, so that the next segment starts at its own first
      // line.
      ++lines.dropped;
    }
    // The end of the file ends the segment, whatever its code (an all-zero code would
    // otherwise match the empty buffer for ever).
    if (!readLine()) break;
    ++linesRead_;
  }
  return true;
}

RepeatTable RepeatTable::fromText(std::string_view text) {
  RepeatTable table;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.size() <= 4 || line[4] == '\0') break;  // no element id: the end of the table
    // Tested after the end-of-table check, so rowsCut_ is set only when a further real row follows
    // the last one kept.
    if (table.rows_.size() == kMaxRows) {
      table.rowsCut_ = true;
      break;
    }
    RepeatRow row;
    std::memcpy(row.key.data(), line.data(), std::min(line.size(), RepeatRow::kKeySize));
    if (line.size() > RepeatRow::kKeySize) {
      std::string_view name = cText(line.substr(RepeatRow::kKeySize));
      if (name.size() > RepeatRow::kMaxGroupName) {
        name = name.substr(0, RepeatRow::kMaxGroupName);
        // The row is not stored yet, hence the plus 1 for its 1-based number.
        table.namesCut_.push_back(table.rows_.size() + 1);
      }
      row.groupName = std::string(name);
    }
    table.rows_.push_back(std::move(row));
  }
  return table;
}

// Sequence "04" on the line matches a row with "0005". The match points into rows_, so it is valid
// only while the table lives unchanged.
RepeatMatch RepeatTable::find(const AscLine& line) const {
  int32_t sequence = readColumnNumber(line.field(kSequenceOfs, kSequenceSize));
  for (const RepeatRow& row : rows_) {
    if (std::memcmp(row.key.data() + 4, line.bytes.data() + kElementIdOfs, kElementIdSize) == 0 &&
        std::memcmp(row.key.data(), line.bytes.data() + kSegmentCodeOfs, kCodeSize) == 0 &&
        row.sequence() == sequence + 1) {
      return RepeatMatch{&row, row.kind(), std::max(row.count(), 1)};
    }
  }
  return RepeatMatch{};
}

SegmentNameTable SegmentNameTable::fromBytes(std::string_view bytes) {
  SegmentNameTable table;
  if (bytes.size() > kMaxBytes) {
    bytes = bytes.substr(0, kMaxBytes);
    table.bytesCut_ = true;
  }
  std::string entry;
  bool ended = false;
  for (char c : bytes) {
    if (c == '\n') continue;
    if (c == '\r' || c == '\0') {
      if (entry.empty()) {
        ended = true;
        break;
      }
      table.entries_.push_back(std::move(entry));
      // A moved-from string has unspecified content, so it is emptied before the next entry is
      // gathered.
      entry.clear();
      continue;
    }
    entry.push_back(c);
  }
  if (!ended && !entry.empty()) table.entries_.push_back(std::move(entry));
  return table;
}

std::string_view SegmentNameTable::find(std::string_view code) const {
  std::array<char, kCodeSize> key{};
  std::memcpy(key.data(), code.data(), std::min(code.size(), kCodeSize));
  for (const std::string& entry : entries_) {
    // Both sides are zero-padded to four bytes, so the code "AB" finds an entry "AB" but not
    // "ABCD". The returned name is a view into the table's own entry.
    std::array<char, kCodeSize> head{};
    std::memcpy(head.data(), entry.data(), std::min(entry.size(), kCodeSize));
    if (head == key) {
      return entry.size() > kNameStart ? std::string_view(entry).substr(kNameStart)
                                       : std::string_view();
    }
  }
  return std::string_view();
}

std::string SegmentNameTable::segmentNameFile() const {
  std::string out;
  for (const std::string& entry : entries_) {
    // "ABCD=Name" becomes "ABCDName": the separator at index 4 is left out. An entry of five
    // characters or fewer gives only its code.
    out.append(entry, 0, std::min(entry.size(), kCodeSize));
    if (entry.size() > kNameStart) out.append(entry, kNameStart);
    out.push_back('\n');
  }
  return out;
}

}  // namespace talmek
