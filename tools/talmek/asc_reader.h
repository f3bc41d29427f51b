// The three inputs of the converter: the ASC standard file, cut into segments; the
// repetition table REPEAT.DAT; and the segment name table defnames.dat.
//
// AscLine, one line of the ASC file (the line end is not part of it; a shorter line is
// padded with zero bytes, so a column the line does not reach reads as zero bytes):
//   OFFSET SIZE FIELD
//   3      1    record kind      "E" first line of a segment, "T" ends the conversion
//   10     5    element id       default field name; "ZZDEL"/"ZZZZZ" filler; repetition key
//   15     3    standard number
//   18     2    standard version
//   20     4    segment code     the same on every line of a segment
//   24     2    sequence number  decimal; repetition key; suffix of a duplicate field name
//   26     3    field length     decimal; on the header line the header's length
//   29     3    special code     "Y/N", or "DT", "PH", "TI" in the first two positions
//   32     2    format code      "A", "N", "S" or "T", then a digit or a blank
//   35     60   description      first line: source of the generated segment name
//   98     1    group version
//
// RepeatRow, one line of REPEAT.DAT (columns past the end of the line read as zero bytes):
//   0      4    segment code
//   4      5    element id       a row without one ends the table
//   9      1    kind             "C": starts a repeated group; other: the element repeats
//   10     4    count
//   14     4    sequence number  the ASC sequence number plus 1
//   18     4    member count     kind "C": elements in one occurrence of the group
//   22     ..39 group name       the rest of the line, trailing blanks kept
#ifndef ACORD_TOOLS_TALMEK_ASC_READER_H_
#define ACORD_TOOLS_TALMEK_ASC_READER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talmek {

inline constexpr size_t kAscLineSize = 120;
// A line used in a segment reaches at least the end of the field length column; characters
// past kAscLineSize must be blanks.
inline constexpr size_t kMinAscLineWidth = 29;
// The segment buffer holds 65,536 bytes of 120-byte lines.
inline constexpr size_t kMaxSegmentLines = 65536 / kAscLineSize;
static_assert(kMaxSegmentLines == 546);

inline constexpr size_t kKindOfs = 3;
inline constexpr size_t kElementIdOfs = 10;
inline constexpr size_t kElementIdSize = 5;
inline constexpr size_t kStandardNumberOfs = 15;
inline constexpr size_t kStandardVersionOfs = 18;
inline constexpr size_t kSegmentCodeOfs = 20;
inline constexpr size_t kCodeSize = 4;
inline constexpr size_t kSequenceOfs = 24;
inline constexpr size_t kSequenceSize = 2;
inline constexpr size_t kFieldLengthOfs = 26;
inline constexpr size_t kFieldLengthSize = 3;
inline constexpr size_t kSpecialCodeOfs = 29;
inline constexpr size_t kSpecialCodeSize = 3;
inline constexpr size_t kFormatCodeOfs = 32;
inline constexpr size_t kFormatCodeSize = 2;
inline constexpr size_t kDescriptionOfs = 35;
inline constexpr size_t kDescriptionSize = 60;
inline constexpr size_t kGroupVersionOfs = 98;

struct AscLine {
  std::array<char, kAscLineSize> bytes{};

  // Builds a line from text (tests, fuzzing): at most 120 bytes, the rest zero.
  static AscLine fromText(std::string_view text);
  char at(size_t ofs) const { return ofs < kAscLineSize ? bytes[ofs] : '\0'; }
  std::string_view field(size_t ofs, size_t size) const {
    return std::string_view(bytes.data() + ofs, size);
  }
  std::string_view code() const { return field(kSegmentCodeOfs, kCodeSize); }
  std::string_view elementId() const { return field(kElementIdOfs, kElementIdSize); }
  // The field length column read as a number.
  int32_t fieldLength() const;
  // True for "ZZDEL" and "ZZZZZ".
  bool isFillerElement() const;
};

// A decimal number as the fixed columns hold it: leading blanks, then digits up to the first
// character that is not one; no digits read as 0. Never negative.
int32_t readColumnNumber(std::string_view column);

// True when the column holds a decimal number: leading blanks, then one or more digits up to
// the column's end ("010", " 10"; not "   ", "0A5", "-05", "10 ").
bool isColumnNumber(std::string_view column);

// The lines of one segment, in file order, with what the reader found wrong with them.
struct SegmentLines {
  // The lines to convert: those of the segment's code that passed every check, without the
  // lines left out. Only the first kMaxSegmentLines are kept.
  std::vector<AscLine> stored;
  std::vector<uint64_t> numbers;  // numbers[i]: the file's line number (from 1) of stored[i]
  // Lines of the segment that did not fit.
  uint64_t dropped = 0;
  // Every line that stood in the segment, from its first to the one before the line that
  // ended it, used or not.
  uint64_t lineCount = 0;
  // Lines left out that take nothing from the layout (empty, of another segment code, a
  // repeat of an earlier line): the segment is converted without them.
  uint64_t linesNotUsed = 0;
  // A line that may hold an element whose place is unknown (wrong width, a zero byte, a
  // length that is no number), or a segment code read before: the segment is not converted.
  bool refused = false;
  // One report line per finding, in line order.
  std::vector<std::string> findings;

  bool cut() const { return dropped > 0; }
};

// Cuts the ASC file (its whole content) into segments. Lines end at LF (a CR before it is
// dropped) and are read whole, whatever their length.
class AscReader {
 public:
  explicit AscReader(std::string content) : content_(std::move(content)) {}

  // Whether the file starts a segment: after the leading lines, a line of kind "E" that
  // passes the checks of a segment's line. Reads only the leading lines, which are never
  // reported, so it may come before the first nextSegment.
  bool hasSegment();
  // The line number of the first line after the leading lines; 0 when there is none.
  uint64_t firstLineNumber();

  // Fills lines with the next segment; false when the conversion is over.
  bool nextSegment(SegmentLines& lines);
  // Lines read while collecting segments: the skipped leading lines and the line that
  // starts the first segment are not counted.
  uint64_t linesRead() const { return linesRead_; }

 private:
  // Makes the next line the current one; false at the end of the content.
  bool readLine();
  // Skips the leading lines, once.
  void start();
  // Whether the current line is usable and the same as a stored line of the segment.
  bool repeatsStoredLine() const;
  // Stores the current line in the segment or says why not.
  void takeLine(SegmentLines& lines, std::string_view codeText);

  std::string content_;
  size_t pos_ = 0;
  std::string_view line_;  // the current line, without its line end
  bool haveLine_ = false;
  uint64_t lineNumber_ = 0;
  bool started_ = false;
  bool finished_ = false;
  uint64_t linesRead_ = 0;
  // Segment codes started so far, with the line that started each.
  std::map<std::array<char, kCodeSize>, uint64_t> codesRead_;
  // The stored lines of the segment being read, with their line numbers.
  std::unordered_map<std::string, uint64_t> segmentLines_;
};

struct RepeatRow {
  static constexpr size_t kKeySize = 22;     // columns before the group name
  static constexpr size_t kMaxGroupName = 39;
  std::array<char, kKeySize> key{};          // columns 0..21, zero past the line's end
  std::string groupName;

  char kind() const { return key[9]; }
  int32_t count() const { return readColumnNumber(std::string_view(key.data() + 10, 4)); }
  int32_t sequence() const { return readColumnNumber(std::string_view(key.data() + 14, 4)); }
  int32_t memberCount() const { return readColumnNumber(std::string_view(key.data() + 18, 4)); }
};

struct RepeatMatch {
  const RepeatRow* row = nullptr;  // none
  char kind = '\0';
  // The row's count, taken as 1 when none matched or when the row's count is below 1.
  int32_t count = 1;
};

class RepeatTable {
 public:
  static constexpr size_t kMaxRows = 1023;

  // The content of REPEAT.DAT read as text. Lines end at LF (a CR before it is dropped); the
  // first line without an element id ends the table.
  static RepeatTable fromText(std::string_view text);

  // The first row with the line's element id and segment code whose sequence number is the
  // line's plus 1.
  RepeatMatch find(const AscLine& line) const;

  const std::vector<RepeatRow>& rows() const { return rows_; }
  // Rows past kMaxRows that were left out.
  bool rowsCut() const { return rowsCut_; }
  // 1-based numbers of the rows whose group name was cut to kMaxGroupName.
  const std::vector<size_t>& namesCut() const { return namesCut_; }

 private:
  std::vector<RepeatRow> rows_;
  bool rowsCut_ = false;
  std::vector<size_t> namesCut_;
};

// defnames.dat: entries of a 4-character segment code, one separator and the segment name.
class SegmentNameTable {
 public:
  static constexpr size_t kMaxBytes = 65536;
  static constexpr size_t kNameStart = 5;

  // Bytes past kMaxBytes are not used. LF is dropped, CR (and a zero byte) ends an entry, and
  // the first empty entry ends the table.
  static SegmentNameTable fromBytes(std::string_view bytes);

  // The name of the first entry whose first 4 bytes are code; empty when none.
  std::string_view find(std::string_view code) const;
  // SEGNAME.MTE: per entry its first four characters, the entry from its sixth on, LF.
  std::string segmentNameFile() const;

  const std::vector<std::string>& entries() const { return entries_; }
  bool bytesCut() const { return bytesCut_; }

 private:
  std::vector<std::string> entries_;
  bool bytesCut_ = false;
};

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_ASC_READER_H_
