// Turning a finished layout into the .mtd file's entries, its initial record image and the
// lines of the report.
#ifndef ACORD_TOOLS_KORVATH_KORVATH_REPORT_H_
#define ACORD_TOOLS_KORVATH_KORVATH_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mtd/mtd_format.h"
#include "tools/korvath/copybook_layout.h"

namespace korvath {

// Variable k (from 1) becomes entry k - 1. The layout must be finished and within its limits.
std::vector<mtd::MtdEntry> toEntries(const CopybookLayout& layout);

// The record's initial image, length bytes: blanks in character fields, "0" characters in
// numeric character fields, a packed zero (0x00 ... 0x0C) in packed fields, zero bytes
// elsewhere. Entry 0, the record group, is not filled; every occurrence of a table (up to its
// maximum) is, as far as the image reaches. The work is bounded (64 steps per byte and entry,
// plus about a million); *complete, when given, tells whether the image was filled whole.
std::vector<uint8_t> buildInitString(const std::vector<mtd::MtdEntry>& entries, int64_t length,
                                     bool* complete = nullptr);

// printf into a std::string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line of the variable report: level, offset, length, an empty type column, the
// occurrence count (at most three characters) and the name (padded or cut to 30).
std::string variableLine(const mtd::MtdEntry& entry, std::string_view name);

}  // namespace korvath

#endif  // ACORD_TOOLS_KORVATH_KORVATH_REPORT_H_
