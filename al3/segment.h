// The segment of an ACORD bitstream: the columns every segment begins with, the columns that
// the framing groups carry after them, and the codes of those groups. The plug-in (which
// parses and writes segments), the host (which splits files into messages and types the
// fields view) and the standard converter (which lays out the header's entries) take these
// from here, so that a column is named in one place. Nothing here depends on anything but the
// standard library; the values are frozen, since every message and .mtd file carries them.
//
// Segment layout (0-based characters from the segment's first character):
//   OFFSET SIZE  CONTENT
//   0      4     segment code: a level digit and three letters
//   4      3     segment length in characters, code and length field included; decimal,
//                at least 10
//   7      1     format
//   8      1     version character
//   9      1     reserved
// A segment whose header is longer than those ten characters has the 30-character header:
//   10     2     processing level
//   12     4     iteration
//   16     4     parent reference: the code of the parent segment
//   20     2     the parent's processing level
//   22     4     the parent's iteration
//   26     3     action flag
//   29     1     spare
// The framing groups carry more at fixed columns, whatever their length:
//   10     121   2TCG only: the version list, 5-character items (standard number, version)
//   109    2     1MHG and 2TRG only: the version characters of the header / transaction
// Between segments and after the trailer, characters below 32 may stand.
#ifndef ACORD_AL3_SEGMENT_H_
#define ACORD_AL3_SEGMENT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace al3 {

inline constexpr int32_t kCodeOffset = 0;
inline constexpr int32_t kCodeLength = 4;
inline constexpr int32_t kLengthOffset = 4;
inline constexpr int32_t kLengthDigits = 3;
// The code and the length field: what must be read before a segment can be stepped over.
inline constexpr int32_t kCodeAndLengthLength = kLengthOffset + kLengthDigits;
inline constexpr int32_t kFormatOffset = 7;
inline constexpr int32_t kVersionCharacterOffset = 8;
inline constexpr int32_t kReservedOffset = 9;
// The short header; no segment is shorter.
inline constexpr int32_t kShortHeaderLength = 10;
inline constexpr int32_t kMinSegmentLength = kShortHeaderLength;
// What a three-digit length field can say.
inline constexpr int32_t kMaxSegmentLength = 999;

// The 30-character header.
inline constexpr int32_t kLevelOffset = 10;
inline constexpr int32_t kLevelLength = 2;
inline constexpr int32_t kIterationOffset = 12;
inline constexpr int32_t kIterationLength = 4;
inline constexpr int32_t kParentCodeOffset = 16;
inline constexpr int32_t kParentLevelOffset = 20;
inline constexpr int32_t kParentIterationOffset = 22;
inline constexpr int32_t kActionFlagOffset = 26;
inline constexpr int32_t kActionFlagLength = 3;
inline constexpr int32_t kSpareOffset = 29;
inline constexpr int32_t kLongHeaderLength = 30;

// The version list of a 2TCG segment: kVersionListLength characters from column
// kVersionListOffset, read as items of a standard number and a standard version.
inline constexpr int32_t kVersionListOffset = 10;
inline constexpr int32_t kVersionListLength = 121;
inline constexpr int32_t kVersionItemSize = 5;
// A tree written back carries on only the first kWrittenVersionListLength characters of a
// 2TCG's list (columns 10-109 of the segment written) to the segments after it; the rest of
// the list reads as cleared.
inline constexpr int32_t kWrittenVersionListLength = 100;
// The two version characters of a 1MHG or 2TRG segment, and the standard number that stands
// before them in the header's and the transaction's version selectors.
inline constexpr int32_t kGroupVersionOffset = 109;
inline constexpr int32_t kGroupVersionLength = 2;
inline constexpr std::string_view kGroupStandard = "910";

// A segment code, spelled once and read as bytes (code page 437) or as UTF-16 characters.
struct SegmentCode {
  consteval explicit SegmentCode(const char (&code)[kCodeLength + 1]) {
    for (int32_t i = 0; i <= kCodeLength; ++i) {
      narrow[i] = code[i];
      wide[i] = static_cast<char16_t>(static_cast<unsigned char>(code[i]));
    }
  }
  constexpr std::string_view text() const { return {narrow, kCodeLength}; }
  constexpr std::u16string_view text16() const { return {wide, kCodeLength}; }

  char narrow[kCodeLength + 1] = {};
  char16_t wide[kCodeLength + 1] = {};
};

// The groups that frame a message: the header first, a transaction header second (each
// further one starts another transaction), the trailer last.
inline constexpr SegmentCode kMessageHeader("1MHG");
inline constexpr SegmentCode kTransactionHeader("2TRG");
// Carries the version list by which the segments after it choose their metadata.
inline constexpr SegmentCode kVersionListGroup("2TCG");
inline constexpr SegmentCode kMessageTrailer("3MTG");

// One field of the segment header, as the standard names it.
struct HeaderField {
  std::string_view name;
  int32_t offset = 0;
  int32_t length = 0;
  bool numeric = false;  // its characters are digits (the length field)
  bool filler = false;   // it carries nothing
};

// The kLongHeaderFields fields of the 30-character header in column order; the short header's
// are the first kShortHeaderFields of them.
std::span<const HeaderField> headerFields();
inline constexpr size_t kLongHeaderFields = 12;
inline constexpr size_t kShortHeaderFields = 5;

}  // namespace al3

#endif  // ACORD_AL3_SEGMENT_H_
