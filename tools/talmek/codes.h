// Code lists: CODES.DAT in the working directory describes coded values, and codes.tsv
// carries them to the fields of the run's .mtd files, for programs that show "Personal Auto"
// beside AUTOP. The plug-in never reads either.
//
// CODES.DAT is UTF-8 text (a byte order mark at its start is skipped), one coded value per
// line: ELEMENT-ID, TAB, VALUE, TAB, DESCRIPTION. Lines end with LF or CR LF; blank lines
// (nothing but blanks and TABs) are skipped. Each column has its trailing blanks cut and
// every control character (0x00-0x1F, 0x7F; a TAB inside the description too) made a blank.
// A line is not used, with one report finding, when it holds fewer than two TABs, when its
// element id is empty or longer than the 5 columns of the ASC file, when its value or its
// description is empty, when it is not UTF-8, or when it repeats an element id and value of
// an earlier line (the first one counts).
//
// codes.tsv is one line per coded value of every field whose element id has a list, in
// UTF-8: FILE, TAB, ELEMENT, TAB, VALUE, TAB, DESCRIPTION, LF, where FILE and ELEMENT are as
// in labels.tsv. Fields follow the entries, segment by segment in the order of the ASC file;
// a field's values follow CODES.DAT.
#ifndef ACORD_TOOLS_TALMEK_CODES_H_
#define ACORD_TOOLS_TALMEK_CODES_H_

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/talmek/asc_reader.h"
#include "tools/talmek/layout.h"

namespace talmek {

inline constexpr const char* kCodeListFile = "CODES.DAT";
inline constexpr const char* kCodesFile = "codes.tsv";

struct CodedValue {
  std::string value;        // UTF-8, as codes.tsv writes it
  std::string description;  // UTF-8, as codes.tsv writes it
  size_t line = 0;          // CODES.DAT line number, from 1
};

class CodeTable {
 public:
  // The content of CODES.DAT; an empty text is an empty table.
  static CodeTable fromText(std::string_view text);

  // The values of an element id (as codes.tsv writes it, trailing blanks cut) in file order;
  // null when it has none.
  const std::vector<CodedValue>* find(std::string_view elementId) const;
  // One report line per line not used, in line order.
  const std::vector<std::string>& findings() const { return findings_; }

 private:
  std::map<std::string, std::vector<CodedValue>, std::less<>> lists_;
  std::vector<std::string> findings_;
};

// The codes.tsv lines of one written .mtd file; the arguments are those of segmentLabels.
std::string segmentCodes(const SegmentLayout& layout, std::string_view fileStem,
                         std::span<const AscLine> lines, const AscLine& firstLine,
                         const CodeTable& codes);

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_CODES_H_
