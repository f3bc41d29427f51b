// Message trees as CSV (RFC 4180): one row per field, for spreadsheets and quick greps.
//
// Columns: file, message, segment, code, path, occurrence, value. message and segment are
// 0-based indexes (of the message in its file, of the segment in its message); code is the
// segment code; path is the names from the segment element down to the field joined by ".",
// where a group that is not the first of its name among its siblings is written Name[k];
// occurrence is the field's 0-based index among its same-named siblings; value is the
// character value, or the decimal text of an integer value, empty when the field has none.
// A field is every element of type value or name-value, and every element with a value.
// Fields that hold a comma, a double quote, CR, LF, or a leading or trailing blank are quoted;
// quotes inside are doubled. Lines end with CR LF. Names and values are UTF-8 escaped as in the
// JSON form (render.h): only unpaired surrogates and escape-like underscores become `_xHHHH_`.
#ifndef ACORD_HOST_CSV_H_
#define ACORD_HOST_CSV_H_

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "node.h"

struct CciElement;

namespace host {

// The header row.
void writeCsvHeader(std::ostream& out);

// How cells are written: as they are, or as a spreadsheet should see them: the file name, the
// codes, a segment element's name (the start of every path cell) and every character value
// that a spreadsheet would run as a formula get a leading apostrophe (host::spreadsheetSafe).
enum class CsvCells { kPlain, kSpreadsheetSafe };

// The rows of one message whose parser root element is root. segmentCodes, when not empty,
// gives the code of each segment in order (as read from the bitstream); a segment without one
// takes the four characters after a leading "_" of its element name, else nothing.
void writeCsvRows(std::ostream& out, std::string_view file, size_t messageIndex,
                  const Node& root, const std::vector<std::string>& segmentCodes);
// The same rows appended to a buffer (what writeCsvRows writes in one go).
void appendCsvRows(std::string& out, std::string_view file, size_t messageIndex,
                   const Node& root, const std::vector<std::string>& segmentCodes,
                   CsvCells cells = CsvCells::kPlain);
// The same rows straight from a message's elements (the parser root `root`), as they stand:
// nothing is parsed, so navigate the tree first (Message::navigateAll).
void appendCsvRows(std::string& out, std::string_view file, size_t messageIndex,
                   const CciElement* root, const std::vector<std::string>& segmentCodes,
                   CsvCells cells = CsvCells::kPlain);

// The code a segment element's name gives: the four characters after a leading "_", JSON
// escaped; empty for any other name.
std::string codeOfSegmentName(std::u16string_view name);

// One CSV field, quoted when it must be.
std::string csvField(std::string_view text);

}  // namespace host

#endif  // ACORD_HOST_CSV_H_
