// The three segment list files that travel with the .mtd files, shared by their writer (the
// ASC converter) and their reader (the plug-in). Single-byte text; no header, count or
// checksum. The record sizes are frozen: files on disk carry them.
//
// SEGNAME.MTE, LF-ended lines (SegmentNameLine):
//   OFFSET SIZE     FIELD
//   0      4        segment code
//   4      variable segment name, any characters except LF
//   end    1        LF (no CR)
// DEFFILE.MTE, 6-byte records, no separators (DefaultVersionRecord):
//   0      4        segment code
//   4      2        default version: group version + blank, two blanks, or two characters
// STDFILE.MTE, 10-byte records, no separators (StandardRecord):
//   0      3        standard number
//   3      2        standard version
//   5      4        segment code
//   9      1        group version
//
// In memory a list is the file's content followed by at least kListZeroTail zero bytes; a
// record or line whose first byte is zero ends it, so a search that steps by whole records
// always stops inside the tail, even after a trailing partial record.
#ifndef ACORD_MTD_SEGMENT_LISTS_H_
#define ACORD_MTD_SEGMENT_LISTS_H_

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mtd {

inline constexpr size_t kSegmentCodeSize = 4;
inline constexpr size_t kStandardNumberSize = 3;
inline constexpr size_t kStandardVersionSize = 2;
inline constexpr size_t kDefaultVersionRecordSize = 6;
inline constexpr size_t kStandardRecordSize = 10;
inline constexpr size_t kListZeroTail = 11;

static_assert(kDefaultVersionRecordSize == kSegmentCodeSize + 2);
static_assert(kStandardRecordSize ==
              kStandardNumberSize + kStandardVersionSize + kSegmentCodeSize + 1);
// A search that steps by a whole record from a non-zero byte of the content lands inside
// the tail, whatever the content's length.
static_assert(kListZeroTail > kStandardRecordSize && kListZeroTail > kDefaultVersionRecordSize);

inline constexpr const char* kSegmentNameFile = "SEGNAME.MTE";
inline constexpr const char* kDefaultsFile = "DEFFILE.MTE";
inline constexpr const char* kStandardsFile = "STDFILE.MTE";

// The metadata directory when ACORDMETADIR is not set, and what ends a directory's name before
// the name of a file in it.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr const char* kDefaultMetadataDirectory = "C:\\acord";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char* kDefaultMetadataDirectory = "/var/acord";
#endif

struct SegmentNameLine {
  std::string code;  // 4 characters
  std::string name;
};

struct DefaultVersionRecord {
  std::array<char, 4> code;
  std::array<char, 2> version;
};

struct StandardRecord {
  std::array<char, 3> standardNumber;
  std::array<char, 2> standardVersion;
  std::array<char, 4> code;
  char groupVersion;
};

// Writers: append the record's bytes to out.
void appendSegmentNameLine(std::string& out, const SegmentNameLine& line);
void appendDefaultVersionRecord(std::string& out, const DefaultVersionRecord& rec);
void appendStandardRecord(std::string& out, const StandardRecord& rec);

// A list file loaded into memory. Absent when the file could not be opened: every lookup in
// an absent list finds nothing.
class SegmentList {
 public:
  enum class Kind { kSegmentNames, kDefaults, kStandards };

  // Reads path whole. A CR before an LF is dropped; for kSegmentNames every LF becomes a zero
  // byte, so the list is a run of zero-ended lines that ends at the first empty line.
  static SegmentList readFile(const std::string& path, Kind kind);
  // The same from bytes already in memory (tests, fuzzing).
  static SegmentList fromBytes(std::string_view content, Kind kind);

  bool present() const { return present_; }
  // Content followed by the zero tail; empty when absent.
  const std::vector<char>& data() const { return data_; }

  // Each lookup finds nothing in an absent list, in a list of another kind, or for a key of
  // the wrong length (keys are compared byte for byte, blanks included).

  // STDFILE.MTE: the standard number of the first record whose code (bytes 5-8) equals code.
  std::optional<std::string> findStandardNumber(std::string_view code) const;
  // STDFILE.MTE: byte 9 of the first record whose bytes 0-8 equal number + version + code.
  std::optional<char> findGroupVersion(std::string_view number, std::string_view version,
                                       std::string_view code) const;
  // DEFFILE.MTE: of the first record for code, byte 4 when it lies in 0x21..0x7F, then byte 5
  // too when it does; 0, 1 or 2 characters.
  std::string findDefaultVersion(std::string_view code) const;
  // SEGNAME.MTE: the code of the first line whose text after its first 4 bytes equals name;
  // empty when none does.
  std::string findSegmentCode(std::string_view name) const;

 private:
  // The record of recordSize bytes at pos, or null where the list ends.
  const char* recordAt(size_t pos, size_t recordSize) const;

  bool present_ = false;
  Kind kind_ = Kind::kStandards;
  std::vector<char> data_;
};

}  // namespace mtd

#endif  // ACORD_MTD_SEGMENT_LISTS_H_
