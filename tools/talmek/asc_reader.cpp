/*
 * Cuts a text of fixed-column lines into segments, and reads and searches two lookup tables. Each
 * nextSegment() call starts at the line the call before stopped on, which stays in line_, and ends
 * at the next "E" line, a "T" line or the end of the text. takeLine() stores a line or turns what
 * is wrong with it into a finding. codesRead_ lasts as long as the reader, while segmentLines_ is
 * emptied for each segment. RepeatTable and SegmentNameTable stand apart from the reader; in both,
 * the first matching entry wins.
 */
#include "tools/talmek/asc_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/talmek/text_sink.h"

namespace talmek {

// Text beyond kAscLineSize is dropped. The reader calls this only after lineFault() has passed the
// line, so only spaces are lost there.
AscLine AscLine::fromText(std::string_view text) {
  AscLine line;
  std::memcpy(line.bytes.data(), text.data(), std::min(text.size(), kAscLineSize));
  return line;
}

int32_t AscLine::fieldLength() const {
  return readColumnNumber(field(kFieldLengthOfs, kFieldLengthSize));
}

bool AscLine::isFillerElement() const {
  return elementId() == "ZZDEL" || elementId() == "ZZZZZ";
}

// Skips leading spaces and stops at the first character that is no digit: " 12A" gives 12, a blank
// column 0. Use isColumnNumber() where a bad column must be told from a zero.
int32_t readColumnNumber(std::string_view column) {
  size_t i = 0;
  while (i < column.size() && column[i] == ' ') ++i;
  int32_t value = 0;
  // At most four digits: the widest column is four characters.
  for (; i < column.size() && column[i] >= '0' && column[i] <= '9'; ++i) {
    value = value * 10 + (column[i] - '0');
  }
  return value;
}

// Digits must run to the end of the column: " 12" passes, "12 " and a blank column don't.
bool isColumnNumber(std::string_view column) {
  size_t i = 0;
  while (i < column.size() && column[i] == ' ') ++i;
  if (i == column.size()) return false;
  for (; i < column.size(); ++i) {
    if (column[i] < '0' || column[i] > '9') return false;
  }
  return true;
}

namespace {

using ull = unsigned long long;

bool isBlank(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// Why a line of a segment cannot be laid out, as the report says it; empty when it can.
std::string lineFault(std::string_view text, uint64_t number, std::string_view codeText) {
  std::string code(codeText);
  // Only spaces may stand beyond kAscLineSize; they don't make a line too long.
  bool tooLong = text.size() > kAscLineSize && !isBlank(text.substr(kAscLineSize));
  if (text.size() < kMinAscLineWidth || tooLong) {
    return formatText("Line %llu has %zu characters, not %zu to %zu - segment %s not converted\n",
                      static_cast<ull>(number), text.size(), kMinAscLineWidth, kAscLineSize,
                      code.c_str());
  }
  if (text.find('\0') != std::string_view::npos) {
    return formatText("Line %llu holds a zero byte - segment %s not converted\n",
                      static_cast<ull>(number), code.c_str());
  }
  std::string_view length = text.substr(kFieldLengthOfs, kFieldLengthSize);
  if (!isColumnNumber(length)) {
    return formatText("Line %llu field length (%.*s) is no number - segment %s not converted\n",
                      static_cast<ull>(number), static_cast<int>(length.size()), length.data(),
                      code.c_str());
  }
  return std::string();
}

// A code cut short by the end of the line is filled up with zero bytes, so codes compare as whole
// arrays.
std::array<char, kCodeSize> codeOf(std::string_view text) {
  std::array<char, kCodeSize> code{};
  if (text.size() > kSegmentCodeOfs) {
    std::string_view c = text.substr(kSegmentCodeOfs, kCodeSize);
    std::memcpy(code.data(), c.data(), c.size());
  }
  return code;
}

std::string codeText(const std::array<char, kCodeSize>& code) {
  return std::string(cText(std::string_view(code.data(), code.size())));
}

}  // namespace

// line_ is a view into content_, which must stay unchanged while lines are read. A closing line
// feed adds no empty line: "a\n" is one line.
bool AscReader::readLine() {
  if (pos_ >= content_.size()) {
    line_ = std::string_view();
    haveLine_ = false;
    return false;
  }
  std::string_view rest = std::string_view(content_).substr(pos_);
  size_t lf = rest.find('\n');
  line_ = rest.substr(0, lf);
  pos_ = lf == std::string_view::npos ? content_.size() : pos_ + lf + 1;
  // The carriage return is removed only in front of a line feed; a last line without one keeps it.
  if (lf != std::string_view::npos && !line_.empty() && line_.back() == '\r') {
    line_.remove_suffix(1);
  }
  haveLine_ = true;
  ++lineNumber_;
  return true;
}

// Runs once, whichever public method is called first, and leaves the first usable line in line_
// for nextSegment().
void AscReader::start() {
  if (started_) return;
  started_ = true;
  // Leading lines whose segment code starts with "0", or that do not reach it.
  while (readLine()) {
    if (line_.size() > kSegmentCodeOfs && line_[kSegmentCodeOfs] != '0') return;
  }
}

// Stricter than nextSegment(), which also accepts a faulty "E" line and returns its segment as
// refused.
bool AscReader::hasSegment() {
  start();
  return haveLine_ && line_.size() > kKindOfs && line_[kKindOfs] == 'E' &&
         lineFault(line_, lineNumber_, "").empty();
}

// 0 means that no line is left. Once nextSegment() has run, this gives the line the reader stands
// on, no longer the first.
uint64_t AscReader::firstLineNumber() {
  start();
  return haveLine_ ? lineNumber_ : 0;
}

// Builds the same key as takeLine(). A faulty line was never stored, so it can't repeat one.
bool AscReader::repeatsStoredLine() const {
  if (!lineFault(line_, lineNumber_, "").empty()) return false;
  AscLine line = AscLine::fromText(line_);
  return segmentLines_.count(std::string(line.bytes.data(), line.bytes.size())) > 0;
}

void AscReader::takeLine(SegmentLines& lines, std::string_view code) {
  ++lines.lineCount;
  std::string fault = lineFault(line_, lineNumber_, code);
  if (!fault.empty()) {
    lines.findings.push_back(std::move(fault));
    // One faulty line refuses the whole segment, but reading goes on so that later faults are
    // reported too.
    lines.refused = true;
    return;
  }
  // Checked before the search for repeats, so past the limit a repeated line counts as dropped and
  // gets no finding.
  if (lines.stored.size() == kMaxSegmentLines) {
    ++lines.dropped;
    return;
  }
  AscLine line = AscLine::fromText(line_);
  std::string key(line.bytes.data(), line.bytes.size());
  // emplace() keeps the entry already there, so the finding names the line first stored.
  auto [earlier, added] = segmentLines_.emplace(std::move(key), lineNumber_);
  if (!added) {
    lines.findings.push_back(formatText("Line %llu repeats line %llu - line not used\n",
                                        static_cast<ull>(lineNumber_),
                                        static_cast<ull>(earlier->second)));
    ++lines.linesNotUsed;
    return;
  }
  lines.stored.push_back(line);
  // Runs parallel to stored: numbers[i] is the line number of stored[i].
  lines.numbers.push_back(lineNumber_);
}

// Returns true for a refused segment as well; the caller must look at lines.refused.
bool AscReader::nextSegment(SegmentLines& lines) {
  lines = SegmentLines();
  segmentLines_.clear();
  if (finished_) return false;
  start();
  if (!haveLine_ || line_.size() <= kKindOfs || line_[kKindOfs] != 'E') {
    finished_ = true;
    return false;
  }
  // A copy, because readLine() moves line_ on while the code is still needed for comparison.
  const std::array<char, kCodeSize> code = codeOf(line_);
  const std::string shown = codeText(code);
  auto [first, added] = codesRead_.emplace(code, lineNumber_);
  if (!added) {
    lines.findings.push_back(
        formatText("Line %llu segment %s already read at line %llu - segment not converted\n",
                   static_cast<ull>(lineNumber_), shown.c_str(),
                   static_cast<ull>(first->second)));
    // The lines of a repeated segment are still read, which brings the reader to the segment after
    // it.
    lines.refused = true;
  }
  // The header line must be stored before the loop, or a copy of it would be taken for a new
  // segment.
  takeLine(lines, shown);
  while (readLine()) {
    ++linesRead_;
    if (line_.empty()) {
      ++lines.lineCount;
      ++lines.linesNotUsed;
      lines.findings.push_back(
          formatText("Line %llu is empty - line not used\n", static_cast<ull>(lineNumber_)));
      continue;
    }
    // "T" ends the conversion whatever the rest of its line holds.
    if (line_.size() > kKindOfs && line_[kKindOfs] == 'T') break;
    // A line too short to reach the segment code is taken as a line of this segment.
    if (line_.size() >= kSegmentCodeOfs + kCodeSize) {
      std::array<char, kCodeSize> other = codeOf(line_);
      // An E line starts the next segment, one of the same code too (which is then not
      // converted again), unless it repeats a line of this one: a copied header line is a
      // repeated line, not a segment.
      if (line_[kKindOfs] == 'E' && (other != code || !repeatsStoredLine())) break;
      // What remains here is a line of another kind with a foreign code. It is skipped without
      // refusing the segment.
      if (other != code) {
        ++lines.lineCount;
        ++lines.linesNotUsed;
        lines.findings.push_back(
            formatText("Line %llu has segment code %s inside segment %s - line not used\n",
                       static_cast<ull>(lineNumber_), codeText(other).c_str(), shown.c_str()));
        continue;
      }
    }
    takeLine(lines, shown);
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
    if (table.rows_.size() == kMaxRows) {
      // Set only when a further row follows; a table of exactly kMaxRows rows is not cut.
      table.rowsCut_ = true;
      break;
    }
    RepeatRow row;
    std::memcpy(row.key.data(), line.data(), std::min(line.size(), RepeatRow::kKeySize));
    if (line.size() > RepeatRow::kKeySize) {
      std::string_view name = cText(line.substr(RepeatRow::kKeySize));
      if (name.size() > RepeatRow::kMaxGroupName) {
        name = name.substr(0, RepeatRow::kMaxGroupName);
        // Rows are numbered from 1, and this row is not yet in rows_, hence the + 1.
        table.namesCut_.push_back(table.rows_.size() + 1);
      }
      row.groupName = std::string(name);
    }
    table.rows_.push_back(std::move(row));
  }
  return table;
}

// A row's sequence is one higher than the line's: a line with 3 matches a row with 4. The match
// points into rows_, so the table must outlive it.
RepeatMatch RepeatTable::find(const AscLine& line) const {
  int32_t sequence = readColumnNumber(line.field(kSequenceOfs, kSequenceSize));
  for (const RepeatRow& row : rows_) {
    if (std::memcmp(row.key.data() + 4, line.bytes.data() + kElementIdOfs, kElementIdSize) == 0 &&
        std::memcmp(row.key.data(), line.bytes.data() + kSegmentCodeOfs, kCodeSize) == 0 &&
        row.sequence() == sequence + 1) {
      // A count of 0 or less is taken as 1.
      return RepeatMatch{&row, row.kind(), std::max(row.count(), 1)};
    }
  }
  return RepeatMatch{};
}

// A carriage return or zero byte ends an entry, and line feeds are skipped: "AB\r\nCD\r\n" gives
// two entries, "AB\nCD" the single entry "ABCD". An empty entry ends the table.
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
      entry.clear();
      continue;
    }
    entry.push_back(c);
  }
  // The last entry may lack its end character; after a cut at kMaxBytes it may be incomplete.
  if (!ended && !entry.empty()) table.entries_.push_back(std::move(entry));
  return table;
}

// Both codes are filled up with zero bytes, so a short code matches only an equally short entry.
// An empty result means either no entry or one without a name. The view points into the table.
std::string_view SegmentNameTable::find(std::string_view code) const {
  std::array<char, kCodeSize> key{};
  std::memcpy(key.data(), code.data(), std::min(code.size(), kCodeSize));
  for (const std::string& entry : entries_) {
    std::array<char, kCodeSize> head{};
    std::memcpy(head.data(), entry.data(), std::min(entry.size(), kCodeSize));
    if (head == key) {
      return entry.size() > kNameStart ? std::string_view(entry).substr(kNameStart)
                                       : std::string_view();
    }
  }
  return std::string_view();
}

// Leaves out what stands between the code and kNameStart. Lines end in a line feed, which
// fromBytes() skips, so this output can't be read back by it.
std::string SegmentNameTable::segmentNameFile() const {
  std::string out;
  for (const std::string& entry : entries_) {
    out.append(entry, 0, std::min(entry.size(), kCodeSize));
    if (entry.size() > kNameStart) out.append(entry, kNameStart);
    out.push_back('\n');
  }
  return out;
}

}  // namespace talmek
