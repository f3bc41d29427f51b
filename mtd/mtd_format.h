// The .mtd metadata file: one fixed-column record (an ACORD segment or a COBOL record),
// its variables as a linked entry tree, their names twice, and the record's initial image.
//
// The sizes, type codes and flag bits below are frozen: files on disk carry them.
// Every number in a file is a little-endian two's-complement integer; nothing is padded,
// and the Unicode names area may start at an odd offset. Fields are encoded and decoded one
// by one through the helpers below, never by laying a struct over the bytes.
//
// File layout:
//   OFFSET                        SIZE                    AREA
//   0                             32                      MtdHeader
//   32                            56 * maxVars            entry array (MtdEntry)
//   namesOfs = 32 + 56 * maxVars  N + 1                   names: each name + 0, then one 0
//   unicodeOfs = namesOfs + N + 1 2 * (N + 1)             the same names as 16-bit units
//   initStringOfs                 to the end of the file  the record's initial image
// where N is the sum of (name length + 1) over all entries.
#ifndef ACORD_MTD_MTD_FORMAT_H_
#define ACORD_MTD_MTD_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mtd {

inline constexpr int32_t kHeaderSize = 32;
inline constexpr int32_t kEntrySize = 56;

// Type codes (MtdEntry::type). 6 and 7 are unassigned.
enum TypeCode : int8_t {
  kChar = 0,
  kInt = 1,
  kPtr = 2,
  kPack = 3,
  kFloat = 4,
  kIndex = 5,
  kFloat8 = 8,
};

// flags1 bits.
inline constexpr uint8_t kNumeric = 0x01;
inline constexpr uint8_t kSigned = 0x02;
inline constexpr uint8_t kAlphaBlank = 0x04;
inline constexpr uint8_t kFormatT = 0x08;
inline constexpr uint8_t kYesNo = 0x10;
inline constexpr uint8_t kDate = 0x20;
inline constexpr uint8_t kTime = 0x40;
inline constexpr uint8_t kPhone = 0x80;
// flags2 bits.
inline constexpr uint8_t kFiller = 0x01;

// Little-endian helpers; p need not be aligned.
int32_t getInt32(const uint8_t* p);
void putInt32(uint8_t* p, int32_t v);
uint16_t getUint16(const uint8_t* p);
void putUint16(uint8_t* p, uint16_t v);

// MtdHeader, 32 bytes:
//   OFFSET SIZE FIELD
//   0      4    headerLength   always 32; readers do not consult it
//   4      4    version        0
//   8      4    groupLength    leng of entry 0 (0 without entries)
//   12     4    maxVars        number of entries
//   16     4    initStringOfs  file offset of the init string; 0: none
//   20     4    namesOfs       32 + 56 * maxVars
//   24     4    unicodeOfs     file offset of the Unicode names area
//   28     4    reserved       0
static_assert(kHeaderSize == 8 * 4, "MtdHeader is eight 32-bit fields, unpadded");

struct MtdHeader {
  int32_t headerLength = kHeaderSize;
  int32_t version = 0;
  int32_t groupLength = 0;
  int32_t maxVars = 0;
  int32_t initStringOfs = 0;
  int32_t namesOfs = 0;
  int32_t unicodeOfs = 0;
  int32_t reserved = 0;

  // p points at kHeaderSize readable / writable bytes.
  static MtdHeader decodeFrom(const uint8_t* p);
  void encodeTo(uint8_t* p) const;
};

// MtdEntry, 56 bytes:
//   OFFSET SIZE FIELD
//   0      4    ofs             offset in the record (first occurrence of every table)
//   4      4    leng            length of one occurrence
//   8      4    parent          index of the enclosing group; 0: none (or entry 0)
//   12     4    childFirst      first member (own index + 1); 0 for a field
//   16     4    childLast       last descendant; 0 for a field
//   20     4    siblingNext     next member of the same group; 0: none
//   24     4    siblingPrev     previous member; 0: none (or entry 0)
//   28     4    occ             occurrences (minimum of a variable table)
//   32     4    max             maximum of a variable table; 0 otherwise
//   36     4    depending       index of the counter; below 1: none
//   40     1    lev             level number (signed)
//   41     1    type            TypeCode (signed)
//   42     1    flags1
//   43     1    flags2
//   44     1    decimals
//   45     3    reserved        0
//   48     4    nameOfs         byte offset in the names area
//   52     4    unicodeNameOfs  offset in the Unicode names area, in 16-bit units
static_assert(kEntrySize == 10 * 4 + 5 + 3 + 2 * 4,
              "MtdEntry is ten 32-bit fields, five bytes, three reserved, two 32-bit fields");

struct MtdEntry {
  int32_t ofs = 0;
  int32_t leng = 0;
  int32_t parent = 0;
  int32_t childFirst = 0;
  int32_t childLast = 0;
  int32_t siblingNext = 0;
  int32_t siblingPrev = 0;
  int32_t occ = 0;
  int32_t max = 0;
  int32_t depending = 0;
  int8_t lev = 0;
  int8_t type = kChar;
  uint8_t flags1 = 0;
  uint8_t flags2 = 0;
  uint8_t decimals = 0;
  int32_t nameOfs = 0;
  int32_t unicodeNameOfs = 0;

  // p points at kEntrySize readable / writable bytes. Reserved bytes are written as 0.
  static MtdEntry decodeFrom(const uint8_t* p);
  void encodeTo(uint8_t* p) const;
};

// The flags and decimals that an ASC line's codes give a field, as the standard converter
// sets them: format is the format code's character and the one after it (offsets 32 and 33),
// special the special code (offsets 29-31, possibly shorter). "A" then a blank: alphaBlank;
// "N": numeric, "S": numeric and signed, either with decimals = the digit after it when
// there is one; "T": formatT; special "Y/N": yesNo, beginning "DT": date, "TI": time, "PH":
// phone. All that hold are ORed into entry.flags1; nothing else is changed.
void applyFormatCodes(char format, char detail, std::string_view special, MtdEntry& entry);

// Collects both names areas while a file is built. Writers append one name per entry, in
// entry order, when the entry is created.
class MtdNamesBuilder {
 public:
  struct Offsets {
    int32_t nameOfs;
    int32_t unicodeNameOfs;
  };
  // Stores name (single-byte; each byte widened to one 16-bit unit) in both areas. A zero
  // byte inside name would end it for every reader.
  Offsets append(std::string_view name);
  // N: the sum of (name length + 1) over the names appended so far.
  int64_t namesLength() const { return static_cast<int64_t>(names_.size()); }
  // The finished areas, each with its extra terminating zero (byte, resp. unit).
  std::vector<uint8_t> namesArea() const;
  std::vector<uint8_t> unicodeArea() const;

 private:
  std::vector<uint8_t> names_;  // each name followed by its zero byte
};

// Lays out a whole file: header (filled here), entries, names, Unicode names, init string.
struct MtdWriter {
  static std::vector<uint8_t> build(const std::vector<MtdEntry>& entries,
                                    const MtdNamesBuilder& names,
                                    std::span<const uint8_t> initString);
  // Writes build(...) to path (binary). False when the file cannot be written whole.
  static bool writeFile(const std::string& path, const std::vector<MtdEntry>& entries,
                        const MtdNamesBuilder& names, std::span<const uint8_t> initString);
};

// What is wrong with a file, and where. ok() when nothing is.
struct MtdProblem {
  std::string what;     // empty when the file is sound
  int64_t offset = -1;  // file offset the problem was found at, -1 when not tied to one
  bool ok() const { return what.empty(); }
};

// Reads a whole file into memory. A file that does not fit its header is still kept, with
// problem() saying what is wrong; the accessors then give only what lies wholly inside the
// file: entryCount() counts the entries inside it, a name outside its area reads as empty, an
// init string outside the file as none. Nothing is ever read outside the bytes held.
//
// Checks made (the first failure is reported): at least 32 bytes; maxVars not negative and
// the entry array inside the file; namesOfs, unicodeOfs and initStringOfs (when not 0) within
// the file, in that order of areas; every entry's nameOfs inside the names area and
// unicodeNameOfs inside the Unicode names area.
//
// "Within the file" means 0 <= offset <= file size: an area may be empty at the very end (the
// init string of a record without entries). Each area runs from its offset to the offset of
// the next area, or to the end of the file when the next one is missing, outside the file or
// before it. A name must start inside its area (a Unicode name: one whole unit inside it); it
// then runs to its zero byte (unit) or the end of the file. No check compares the areas with
// each other or with groupLength: a caller that copies groupLength bytes of the init string
// checks the span's size itself.
//
// MtdProblem::offset is the file offset of the header or entry field holding the bad value
// (for a file shorter than a header: the file's size); -1 when the file could not be read.
class MtdReader {
 public:
  // False when the file cannot be opened or read; problem() then says so. True once the bytes
  // are held, even when problem() then reports a damaged file.
  bool readFile(const std::string& path);
  // Takes the bytes of a file; returns problem().ok().
  bool load(std::vector<uint8_t> bytes);

  const MtdProblem& problem() const { return problem_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Zero-filled when the file is shorter than a header.
  const MtdHeader& header() const { return header_; }
  // Entries wholly inside the file, at most maxVars (0 when maxVars is negative).
  int32_t entryCount() const { return entryCount_; }
  // 0 <= i < entryCount(); any other i gives an all-zero entry.
  MtdEntry entry(int32_t i) const;
  // The name of entry i from the names area starting at namesOfs (empty when outside the
  // file); ends at its zero byte or the end of the file.
  std::string_view name(int32_t i) const;
  // The same from the names area taken at 32 + 56 * maxVars, as the printer reads it.
  std::string_view nameAtComputedArea(int32_t i) const;
  // The name of entry i from the Unicode names area (empty when outside it).
  std::u16string unicodeName(int32_t i) const;
  // The init string: none when initStringOfs is 0 or outside the file.
  std::optional<std::span<const uint8_t>> initString() const;

 private:
  // File offsets [begin, end) of the names areas as found by load(); begin -1: unusable.
  struct Areas {
    int64_t namesBegin = -1;
    int64_t namesEnd = -1;
    int64_t unicodeBegin = -1;
    int64_t unicodeEnd = -1;
  };
  std::string_view nameFrom(int64_t areaBegin, int64_t areaEnd, int32_t i) const;

  std::vector<uint8_t> bytes_;
  MtdHeader header_;
  int32_t entryCount_ = 0;
  Areas areas_;
  MtdProblem problem_;
};

}  // namespace mtd

#endif  // ACORD_MTD_MTD_FORMAT_H_
