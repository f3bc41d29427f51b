// Writing bitstreams from the fields view: what `parse --view fields` prints (JSON, JSON Lines,
// CSV, a workbook) read back into messages of segments and typed values, each segment built
// from its metadata's initial image, then its header, then its fields.
//
// Why the host assembles the bytes itself rather than building a tree for the plug-in's
// writer: the view leaves out what the plug-in needs to find its way (element names, groups,
// the header fields), a segment may be longer than its metadata (what the plug-in kept in its
// "Extra…" element) and packed or binary fields are bytes, not characters. Built from the
// same .mtd files the plug-in would choose (ViewMetadata::resolve) the bytes are those that
// parse back into the same view.
//
// Building one segment:
//   1. Its .mtd file: chosen as the plug-in chooses it, from the code, the version character
//      (the segment's "version" when the input gives one; the view does not show it), the
//      header and transaction versions (VERNO of 1MHG and 2TRG) and the version list (STDNO and
//      STDVR of the last 2TCG), then DEFFILE.MTE and the bare code.
//   2. The image: the first groupLength bytes of the file's init string (zeros for numeric
//      fields, blanks elsewhere where it has none), in the message's code page.
//   3. The header: the code in columns 0-3, the length (the metadata's, plus what "Extra…"
//      holds) in 4-6 as three digits; column 8 the version character: the given one, else the
//      one-character version of the file's name, else the image's. For a code beginning with a
//      digit 4-9 (the 30-character header), level in 10-11, iteration in 12-15 (a number with
//      four digits, text padded with blanks) and the parent's code, level and iteration in
//      16-25 (blank without a parent).
//   4. Each given field, matched with the metadata's fields in their order (fillers and the
//      header's columns left out, as the view leaves them out): in JSON and CSV the next field
//      of that name; in a workbook, whose columns are shared by every row, NAME[k] is the
//      (k+1)th field of that name. Its value is encoded by encodeFieldValue. Fields not given
//      keep the image's characters.
// Every value is checked before anything is built; a message with any error gives no bytes.
#ifndef ACORD_HOST_VIEWS_WRITE_H_
#define ACORD_HOST_VIEWS_WRITE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mtd/mtd_format.h"
#include "views.h"

namespace host {

// A value as the input gives it. Numbers keep their decimal text exactly as written.
struct GivenValue {
  enum class Kind { kNull, kText, kNumber, kBoolean };
  Kind kind = Kind::kNull;
  std::string text;  // UTF-8: kText its characters; kNumber its decimal text; kBoolean "true"/"false"
  // A workbook's number in a cell formatted as a date: the serial day number (kNumber).
  bool dateSerial = false;
};

struct GivenField {
  std::string name;  // UTF-8
  GivenValue value;
  // A workbook's column NAME[k]: k (0 for NAME); none when the input keeps the fields' order.
  std::optional<size_t> occurrence;
};

struct GivenSegment {
  std::optional<int64_t> id;
  std::string code;  // UTF-8
  GivenValue level;
  GivenValue iteration;
  std::optional<int64_t> parent;  // the parent's id
  GivenValue version;             // an optional version character
  std::vector<GivenField> fields;
};

struct GivenMessage {
  std::string where;  // names the message in errors: "message 0", "line 3", "sheet 5BPI"...
  std::vector<GivenSegment> segments;
};

// The readers; false with a reason (naming the line, row or cell) when the input is not the
// form the view writes. JSON: one message object, an array of them, or JSON Lines.
bool readFieldsJson(std::string_view text, std::vector<GivenMessage>& messages,
                    std::string& error);
// CSV as renderFieldsCsvRows writes it (a byte order mark, the apostrophe of spreadsheetSafe
// before a cell that a spreadsheet would run undone); rows grouped into messages by file,
// member, message and offset.
bool readFieldsCsv(std::string_view text, std::vector<GivenMessage>& messages,
                   std::string& error);
// A workbook (.xlsx) as FieldsWorkbook writes it, or any program that keeps its sheets' header
// rows: shared strings, inline strings, numbers and booleans; a label row (row 2 with an empty
// id) is passed over. Rows grouped into messages by file, member, message and offset.
bool readFieldsWorkbook(std::string_view bytes, std::vector<GivenMessage>& messages,
                        std::string& error);

// Encodes one value into its field's leng bytes (in the message's code page ccsid), starting
// from the bytes the field has in the image (image, leng bytes). False with a problem:
//   Pack, Int: a number (or a text that is one) with at most `decimals` fraction digits that
//     fits: packed, 2*leng-1 digits and the sign nibble C or D; binary, leng bytes of
//     big-endian two's complement.
//   Float, Ptr, Index: text only, as the view shows them.
//   Char by the first flag: yesNo true/false (or Y/N) -> "Y"/"N"; date "YYYY-MM-DD" (or a
//     workbook's date serial) -> YYYYMMDD in a field of 8 or more, YYMMDD in one of 6 or 7
//     (the year inside the century window of centuryPivot); time "HH:MM" or "HH:MM:SS" ->
//     HHMM or HHMMSS; numeric: a number with at most `decimals` fraction digits ->
//     right-aligned zero-padded digits with the implied decimals, and when signed a "+" or
//     "-": after the digits when the image's characters end with a sign, else before them;
//     no flag: text, left-aligned, blanks after it.
//   Text longer than its field, a number in a text-only field, text in a numeric one, a
//   negative number in an unsigned field and an invalid date or time are refused.
bool encodeFieldValue(const mtd::MtdEntry& entry, const GivenValue& value, int32_t ccsid,
                      int centuryPivot, const uint8_t* image, std::vector<uint8_t>& out,
                      std::string& problem);

struct FieldsWriteOptions {
  int32_t ccsid = 437;
  int centuryPivot = kDefaultCenturyPivot;
};

// Builds one message's bitstream. False with one line per problem in errors (each naming the
// segment by code and id, the field and its value); bytes is then empty.
bool buildMessageFromFields(const GivenMessage& message, ViewMetadata& metadata,
                            const FieldsWriteOptions& options, std::vector<uint8_t>& bytes,
                            std::vector<std::string>& errors);

}  // namespace host

#endif  // ACORD_HOST_VIEWS_WRITE_H_
