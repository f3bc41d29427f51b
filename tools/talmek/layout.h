// The entry list of one segment: the root (entry 0), the standard segment header as a group
// with its fixed fields, one entry per data element, and a group with members for every
// repeated group of the repetition table. Names are kept one per entry, in entry order.
#ifndef ACORD_TOOLS_TALMEK_LAYOUT_H_
#define ACORD_TOOLS_TALMEK_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "al3/segment.h"
#include "mtd/mtd_format.h"
#include "tools/talmek/asc_reader.h"
#include "tools/talmek/registration.h"

namespace talmek {

inline constexpr size_t kMaxEntries = 1024;
inline constexpr size_t kNoLine = static_cast<size_t>(-1);
// Every field consumes at least one line and a repeated group at least as many lines as it
// makes entries, except a group cut short by the end of the segment (one extra entry, once).
// With the root and the 13 header entries a segment therefore never needs more than
// 14 + kMaxSegmentLines entries.
static_assert(1 + 13 + kMaxSegmentLines <= kMaxEntries);

inline constexpr int8_t kRootLevel = 1;
inline constexpr int8_t kTopLevel = 5;
inline constexpr int8_t kMemberLevel = 10;
// A header of at most this many bytes is the short one (entries 2 to 6); a longer one gets the
// fields of the 30-character header (entries 2 to 13), whatever its length.
inline constexpr int32_t kShortHeaderMax = al3::kShortHeaderLength;
inline constexpr int32_t kShortHeaderEnd = 2 + static_cast<int32_t>(al3::kShortHeaderFields);
inline constexpr int32_t kLongHeaderEnd = 2 + static_cast<int32_t>(al3::kLongHeaderFields);
// The long header's fields end at this offset.
inline constexpr int32_t kLongHeaderFieldsEnd = al3::kLongHeaderLength;

// Whether a header of this length holds its fixed fields: exactly the short header's 10
// bytes, or at least the long header's 30. Any other length puts the first field on them.
inline bool headerFits(int32_t headerLength) {
  return headerLength == kShortHeaderMax || headerLength >= kLongHeaderFieldsEnd;
}

struct SegmentLayout {
  std::vector<mtd::MtdEntry> entries;
  std::vector<std::string> names;  // names[i] belongs to entries[i]
  // sourceLines[i]: the index, among the segment's lines, of the line entry i was made from;
  // kNoLine for the root and the header fields.
  std::vector<size_t> sourceLines;
  // Running offset and root length in bytes; wide, because counts times lengths of hostile
  // input can pass 2^31. Entry fields saturate at INT32_MAX in that case (such a segment
  // is far beyond the record image and is never written).
  int64_t runningOffset = 0;
  int64_t rootLength = 0;
  bool registered = false;
  std::string version;  // v; empty while the segment is not registered
};

// Whether the segment is registered before it is named, with its first line: its code does
// not start with "0" and the first line's standard version starts above "0".
bool registersEarly(std::string_view code, const AscLine& firstLine);

// Starts a layout with its root entry, named rootName.
void startLayout(SegmentLayout& layout, std::string rootName);

// Appends the Header group and its fields (entries 1 to 6, or 1 to 13 for a header longer
// than 10 bytes) and returns the next free index.
int32_t buildHeaderEntries(SegmentLayout& layout, int32_t headerLength);

// Sets flags1, flags2 and decimals of entry from the line's format code, special code and
// element id.
void applyFormatFlags(const AscLine& line, mtd::MtdEntry& entry);

// Builds the entries of the segment's lines (the used ones, in order; the first may be the
// header line) after the root, registering the segment with its first non-header line if it
// is not registered yet, and settles the root.
void buildSegmentEntries(SegmentLayout& layout, std::span<const AscLine> lines,
                         std::string_view code, const RepeatTable& repeats, Registrar& registrar);

// True when the line's description starts with "Header".
bool isHeaderLine(const AscLine& line);

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_LAYOUT_H_
