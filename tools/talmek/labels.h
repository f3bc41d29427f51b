// labels.tsv: one line per field of the .mtd files of a run, with the field's description
// from its ASC line, for programs that show values next to what they mean. The plug-in never
// reads it.
//
// Each line is FILE, TAB, ELEMENT, TAB, DESCRIPTION, TAB, FORMAT, TAB, SPECIAL, LF, in UTF-8:
//   FILE         the .mtd file's name without ".mtd" (1MHG1 for 1MHG1.mtd)
//   ELEMENT      the entry's name as the .mtd file holds it (up to a zero byte)
//   DESCRIPTION  the ASC line's description (60 columns from offset 35)
//   FORMAT       the ASC line's format code (2 columns from offset 32): "N2", "A", ...
//   SPECIAL      the ASC line's special code (3 columns from offset 29): "DT", "PH", "Y/N", ...
// Each column is taken up to a zero byte, with its trailing blanks cut (so FORMAT and SPECIAL
// may be empty). The two code columns come last: a reader of the three-column files of
// earlier runs, whose description ran to the line's end, still finds the description where
// it was, and a line of exactly five columns can only be of the new kind, as no column ever
// holds a TAB.
// Fields and the members of repeated groups have a line; the root, the header fields and the
// repeated groups themselves have none. The single-byte text is read as code page 437 (the
// code page the system's own single-byte text is in), and every control character (0x00 to
// 0x1F and 0x7F) becomes a blank, so no TAB or line end can stand inside a column.
#ifndef ACORD_TOOLS_TALMEK_LABELS_H_
#define ACORD_TOOLS_TALMEK_LABELS_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/talmek/asc_reader.h"
#include "tools/talmek/layout.h"

namespace talmek {

inline constexpr const char* kLabelsFile = "labels.tsv";

// Code page 437 text as UTF-8, control characters (0x00-0x1F, 0x7F) as blanks.
std::string labelText(std::string_view bytes);

// A column of an ASC line as the side files write it: up to a zero byte, as
// labelText, trailing blanks cut.
std::string columnText(std::string_view bytes);

// The entries of a layout that get a line in labels.tsv (fields and members of repeated
// groups), in entry order, each with the ASC line it was made from. lines and firstLine are
// as segmentLabels takes them.
struct LabelledEntry {
  size_t entry;
  const AscLine* line;
};
std::vector<LabelledEntry> labelledEntries(const SegmentLayout& layout,
                                           std::span<const AscLine> lines,
                                           const AscLine& firstLine);

// The lines of one written .mtd file. lines are the segment's lines as the layout used them;
// firstLine is the segment's first line as the ASC file held it (naming lowers letters in the
// stored copy).
std::string segmentLabels(const SegmentLayout& layout, std::string_view fileStem,
                          std::span<const AscLine> lines, const AscLine& firstLine);

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_LABELS_H_
