// The fields view of a parsed message: per segment, in message order, its fields that carry
// data, typed from the flags of their metadata entries, with descriptions from labels.tsv.
//
// Building the view:
//   - Each segment element of the parser's root (and of its Tran elements) is one Segment.
//     Its .mtd file is chosen as the plug-in chooses it when it writes the tree back: the code
//     from the element's name ("_" and four characters, else the SEGNAME.MTE name) unless the
//     caller gives the codes read from the bitstream; the version character from the field
//     Header.Version; the header and transaction versions from the VERNO fields of 1MHG and
//     2TRG; the version list from columns 10-109 of the last 2TCG segment; then
//     STDFILE.MTE, DEFFILE.MTE and the bare code, in the plug-in's order.
//   - The segment's elements are matched with the file's entries in entry order. Fields that
//     are fillers (flags2 filler), or whose characters are all blanks or question marks, are
//     left out, and so are the fields that lie inside the segment's header (columns 0-29 of a
//     segment whose code begins with a digit 4-9, columns 0-9 of any other); every other
//     field is typed by typeFieldValue below. When no .mtd file is found, or the tree does not
//     follow the file's entries, all fields of the segment stay text (blank and unknown ones
//     still left out; the header's cannot be told and stay too) and ViewSegment::typed is
//     false.
//   - A segment element without members that holds a value (a data segment the plug-in kept
//     whole because no .mtd file describes it, ACORD_UNKNOWN_SEGMENTS=keep) has one text
//     field, kRawFieldName, holding its characters exactly as they stand, blanks included;
//     its header columns are read from them when the caller gives none.
//   - Hierarchy: a segment whose code begins with a digit 4-9 has the 30-character header
//     (al3/segment.h); its level, iteration and parent reference are read from its columns,
//     whatever the metadata names the fields there: from the characters the caller gives
//     (ViewBuildOptions::segmentHeaders, read from the bitstream) or else from the tree's
//     fields placed at their columns by the .mtd file. Its parent is the last earlier segment
//     of the same transaction (the same Tran, or outside any) whose code, level and
//     iteration are those of the reference; a segment whose reference is blank or names no
//     such segment has none and stands at the top of its transaction.
//
// The entry a field is typed from: its .mtd entry; but when the entry is of type Char and has
// none of the type flags (numeric, signed, yes/no, date, time, phone) and labels.tsv has a
// line of the five-column layout for it, the flags and decimals that the line's format and
// special codes give, by the standard converter's rules (mtd::applyFormatCodes): so the
// members of repeated groups, to which the converter gives no flags, are typed as fields are.
// A line whose special code begins "PH" makes the field a phone field whatever its entry
// says. labels.tsv is read for this whenever it is there, labels asked for or not; a line of
// the older three-column layout has no codes and types nothing.
//
// Typing (typeFieldValue), on the field's characters:
//   - Pack (packed decimal) and Int (big-endian two's-complement binary, 1 to 8 bytes): the
//     characters are turned back into the bytes of the message's code page and decoded; the
//     entry's decimals place the decimal point. A field that does not decode stays text.
//   - Char fields, after their trailing blanks are cut, by the first flag that applies:
//     phone: always text (leading zeros and the number's form matter);
//     yesNo: Y or y -> true, N or n -> false;
//     date: 8 digits YYYYMMDD, or 6 digits YYMMDD with YY at or above the century pivot
//           (69 unless the caller sets it) -> 19YY and below it -> 20YY, a valid Gregorian
//           date -> "YYYY-MM-DD";
//     time: 4 digits HHMM -> "HH:MM", 6 digits HHMMSS -> "HH:MM:SS" (hours 00-23, minutes and
//           seconds 00-59);
//     numeric: leading blanks, then digits; with signed, one "+" or "-" right before or right
//           after the digits; the last `decimals` digits are the fraction -> a number.
//   - Anything else, and any value that does not fit its rule, is text.
// Numbers are exact decimal texts: an optional "-", the integer part without leading zeros
// ("0" when none is left), and exactly `decimals` fraction digits after a ".". Zero has no sign.
#ifndef ACORD_HOST_VIEWS_H_
#define ACORD_HOST_VIEWS_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "labels.h"
#include "mtd/mtd_format.h"
#include "mtd/segment_lists.h"
#include "node.h"
#include "render.h"

struct CciElement;

namespace host {

enum class FieldType { kText, kNumber, kBoolean, kDate, kTime };

// "text", "number", "boolean", "date", "time".
const char* fieldTypeName(FieldType type);

struct TypedValue {
  FieldType type = FieldType::kText;
  // kText: the characters (trailing blanks cut); kNumber: the decimal text; kBoolean: "true"
  // or "false"; kDate: "YYYY-MM-DD"; kTime: "HH:MM" or "HH:MM:SS".
  std::u16string value;
  int decimals = 0;  // kNumber: digits after the point
};

// Six-digit dates: YY at or above the pivot are 19YY, below it 20YY.
inline constexpr int kDefaultCenturyPivot = 69;
inline constexpr int kMaxCenturyPivot = 99;

// The typed value of one field whose characters are text, by the rules above; none when the
// field is left out (a filler, or only blanks and question marks). ccsid is the code page of
// the message, used to turn packed and binary fields back into their bytes; centuryPivot
// (0-99) places six-digit dates.
std::optional<TypedValue> typeFieldValue(std::u16string_view text, const mtd::MtdEntry& entry,
                                         int32_t ccsid,
                                         int centuryPivot = kDefaultCenturyPivot);

// The name of the one field of a segment kept whole (its characters).
inline constexpr char16_t kRawFieldName[] = u"raw";

struct ViewField {
  std::u16string name;
  TypedValue value;
  std::optional<std::u16string> label;  // from labels.tsv when labels are asked for
  // From codes.tsv when labels are asked for: the description of the field's value (its
  // characters without trailing blanks), none when the value has none; and whether the
  // field's element has a list of described values at all.
  std::optional<std::u16string> text = std::nullopt;
  bool coded = false;
};

// The columns 10-25 of a 30-character segment header as they stand (al3/segment.h); all empty
// for a segment without one (its code does not begin with a digit 4-9, or its columns could
// not be read). Characters beyond the segment's end read as blanks.
struct SegmentHeader {
  bool present = false;            // the segment has the 30-character header and it was read
  std::u16string level;            // columns 10-11: processing level
  std::u16string iteration;        // columns 12-15
  std::u16string parentCode;       // columns 16-19: the parent's segment code
  std::u16string parentLevel;      // columns 20-21
  std::u16string parentIteration;  // columns 22-25
};

struct ViewSegment {
  std::u16string code;       // empty when no code could be found
  size_t index = 0;          // the segment's id: 0-based, in the message
  size_t transaction = 0;    // 1-based number of the Tran it is in; 0 outside any
  std::string metadataFile;  // the .mtd file used, without extension; empty when none
  // False when the fields stay text: no .mtd file was found, or the tree does not follow it.
  bool typed = false;
  // True when the tree follows its .mtd file as the plug-in builds a segment of another length
  // than its metadata's (tolerated lengths): its members end early, or an "Extra…" element
  // (U+2026) after them holds what lies beyond the metadata's length.
  bool tolerated = false;
  SegmentHeader header;
  // The id (index) of the parent segment; none at the top of its transaction.
  std::optional<size_t> parent;
  std::vector<ViewField> fields;
};

// Where a message came from.
struct MessageSource {
  std::string file;    // the file named on the command line (UTF-8); empty when none
  std::string member;  // the member of a ZIP or gzip file it was read from; empty when none
  size_t message = 0;  // its index in the file (or member), from 0
  size_t offset = 0;   // the byte offset of its first byte in the file (or member)
};

struct FieldsView {
  MessageSource source;
  std::vector<ViewSegment> segments;
};

// The segments nested by their parents: for each segment, the ids of its children in
// message order, and the ids of the segments at the top of each transaction. A segment that
// would lie kMaxSegmentNesting levels deep or more (no real message nests so deep) stands at
// the top of its transaction instead; its parent is still its parent.
inline constexpr size_t kMaxSegmentNesting = 64;
struct SegmentNesting {
  std::vector<std::vector<size_t>> children;  // by id
  // Per transaction number (0: outside any Tran) the ids of its top segments; transactions
  // in the order of their first segment.
  std::vector<std::pair<size_t, std::vector<size_t>>> tops;
};
SegmentNesting nestSegments(const FieldsView& view);

// The level as it is shown: trailing blanks cut; none when blank or absent.
std::optional<std::u16string> shownLevel(const SegmentHeader& header);
// The iteration as it is shown: a number when it is all digits (leading zeros dropped), else
// its text with trailing blanks cut; none when blank or absent.
struct ShownIteration {
  bool number = false;
  std::u16string text;
};
std::optional<ShownIteration> shownIteration(const SegmentHeader& header);

// The metadata directory as the views read it: the three list files, the .mtd files (loaded
// when first needed and kept for the object's life), labels.tsv (always: its codes type
// fields) and, when labels are asked for, codes.tsv. Only regular files of a bounded size are
// read; anything else counts as missing. Safe to use from several threads.
class ViewMetadata {
 public:
  // A decoded .mtd file whose entry links were checked: every walk over its entries stays
  // inside them and ends.
  struct Layout {
    // Unique in the process, never reused: what a per-thread memory of a layout checks, as
    // the address of a layout gone may be another's later.
    uint64_t serial = 0;
    std::string file;  // name without extension
    std::vector<mtd::MtdEntry> entries;
    std::vector<std::u16string> names;  // each entry's name from the Unicode names area
    // The record's initial image as the file carries it (empty when it has none); the
    // fields-view writer starts each segment from its first groupLength bytes.
    std::vector<uint8_t> initString;
    // Per entry: its line of labels.tsv (null when none); the entry the field is typed from
    // (above); and, when labels are asked for, whether codes.tsv has values of it.
    std::vector<const FieldLabel*> labels;
    std::vector<mtd::MtdEntry> typing;
    std::vector<bool> coded;
  };

  // Reads the list files and labels.tsv now; codes.tsv too when withLabels.
  ViewMetadata(std::string directory, bool withLabels);

  // The layout for a segment: code (code page 437 bytes), the version character (0 for none)
  // and the selector (code page 437, 5-character items); null when no usable file exists.
  // A layout lives as long as the object.
  const Layout* resolve(std::string_view selector, std::string_view code,
                        char versionCharacter);
  // The layout of the .mtd file of this name (without extension); null when it is not usable.
  const Layout* layoutNamed(std::string_view file) { return load(file); }
  // The code of a segment name from SEGNAME.MTE; empty when it is not listed.
  std::string findSegmentCode(std::string_view name) const;
  // The description of one value of an element (codes.tsv); null when none or when labels
  // were not asked for.
  const std::u16string* codeText(std::string_view file, std::string_view element,
                                 std::u16string_view value) const;
  bool hasLabels() const { return withLabels_; }

  // The directory the plug-in reads: ACORDMETADIR, or its default when that is not set.
  static std::string directoryFromEnvironment();

 private:
  // Each thread remembers the files it was given (the object's serial tells whose), so that
  // the threads of a run look a segment's file up without a lock between them.
  const Layout* load(std::string_view name);
  const Layout* loadShared(std::string_view name);
  // Fills the per-entry labels, typing entries and code flags of a layout just read.
  void describeEntries(Layout& layout) const;

  std::string directory_;  // ends with '/' unless empty
  bool withLabels_;
  mtd::SegmentList standards_;
  mtd::SegmentList defaults_;
  mtd::SegmentList segmentNames_;
  Labels labels_;
  Codes codes_;
  const uint64_t serial_;  // unique in the process
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<const Layout>, std::less<>> layouts_;  // guarded
};

struct ViewBuildOptions {
  int32_t ccsid = 437;  // code page of the message
  // Segment codes as read from the bitstream, one per segment in order (as for the tree's
  // CSV rows); when empty, codes come from the element names.
  std::vector<std::string> segmentCodes;
  // The first characters (up to al3::kLongHeaderLength) of each segment as read from the
  // bitstream, one per segment in order; when a segment has none here, its header columns
  // come from the tree's fields.
  std::vector<std::u16string> segmentHeaders;
  int centuryPivot = kDefaultCenturyPivot;  // six-digit dates
  MessageSource source;                     // copied into the view
};

// The fields view of one message whose parser root element is root.
FieldsView buildFieldsView(const Node& root, ViewMetadata& metadata,
                           const ViewBuildOptions& options = {});
// The same view straight from a message's own elements (its parser root), as they stand:
// nothing is parsed, so navigate the message first (Message::navigateAll). It is written over
// `view`, whose strings and lists are reused: a view kept per thread and built again for
// each message allocates next to nothing once it has grown.
void buildFieldsView(const CciElement& root, ViewMetadata& metadata,
                     const ViewBuildOptions& options, FieldsView& view);

// The segment elements under a message's parser root (and its Tran elements) that are kept
// whole: name-value elements, which the plug-in makes of a segment without metadata when
// unknown segments are kept.
size_t keptSegmentCount(const CciElement& root);

// ---- renderers ------------------------------------------------------------------------------

struct ViewOptions {
  bool labels = false;   // write labels (the view carries them when its metadata read them)
  bool compact = false;  // JSON: each message on one line (JSON Lines)
  bool bom = false;      // CSV: a UTF-8 byte order mark before the header
};

// JSON of one message:
//   {"source": {"file": "in.zip", "member": "a.al3", "message": 0, "offset": 0},
//    "segments": [{"id": 3, "code": "5BPI", "transaction": 1, "parent": 2, "level": "F1",
//                  "iteration": 1, "fields": [{"name": "FPREM", "value": 115.00,
//                  "label": "..."}, {"name": "LOBCD", "value": "AUTOP", "text":
//                  "Personal Auto", "label": "..."}, ...]}, ...]}
// member is null when the message was not in an archive; parent, level and iteration are null
// when the segment has none (shownLevel, shownIteration); iteration is a number when it is all
// digits, else a string. Field values: numbers are JSON numbers, booleans JSON booleans,
// dates, times and text strings. "text" (after "value") and "label" only with labels and only
// when the field has them. Pretty: one line per key of the message and of each
// segment and one per field, depth levels of two columns in front; compact: one line. No line
// end at the end.
std::string renderFieldsJson(const FieldsView& view, const ViewOptions& options, int depth = 0);

// The nested view's JSON of one message: the source as above, then "segments": the segments
// outside any transaction (the message header and trailer) and "transactions": [{"transaction":
// 1, "segments": [...]}, ...] with each transaction's top segments (nestSegments). Every
// segment is the fields view's object, with "children": [...] after its fields when it has
// children.
std::string renderNestedJson(const FieldsView& view, const ViewOptions& options, int depth = 0);

// XML of one message: <message file=".." member=".." index="0" offset="0"><segment id="3"
// code=".." transaction="1" parent="2" level="F1" iteration="1"><field name=".."
// type="number" label="..">115.00</field>...</segment>...</message> (member, parent, level and
// iteration only when there are such; a field's text="..", after type, and label only with
// labels and when it has them), names and text escaped as the tree's XML (render.h),
// indented by depth levels. Ends with a line end.
std::string renderFieldsXml(const FieldsView& view, const ViewOptions& options, int depth = 0);

// The nested view's XML: <message ...> as above holding the segments outside any transaction
// and a <transaction number="1"> element per transaction, in message order; each <segment>
// holds its fields, then its children's <segment> elements.
std::string renderNestedXml(const FieldsView& view, const ViewOptions& options, int depth = 0);

// CSV (RFC 4180, CR LF): the header row "file,member,message,offset,transaction,code,id,
// parent,level,iteration,name,label,value,text" (after a byte order mark when asked), then per
// message one row per field; a segment without fields gets one row with empty name, label,
// value and text. label and text are empty without labels. Empty cells stand for none. Every cell passes through spreadsheetSafe; numbers are
// plain ("-12.50").
void writeFieldsCsvHeader(std::ostream& out, const ViewOptions& options);
std::string renderFieldsCsvRows(const FieldsView& view, const ViewOptions& options);

// Prints messages' JSON or XML views one after another, as TreeListWriter prints trees: one
// alone when list is false, else a JSON array or a <messages> document; compact JSON is one
// message per line whatever list says. nested: the nested view rather than the fields view.
class FieldsListWriter {
 public:
  enum class Format { kJson, kXml };
  FieldsListWriter(std::ostream& out, Format format, bool list, const ViewOptions& options,
                   bool nested = false);
  // Safe on any thread; addRendered prints in the caller's order.
  std::string render(const FieldsView& view) const;
  void addRendered(const std::string& text) { frame_.addRendered(text); }
  void add(const FieldsView& view) { addRendered(render(view)); }
  void finish() { frame_.finish(); }

 private:
  Format format_;
  bool nested_;
  ViewOptions options_;
  RenderedList frame_;
};

// One message's fields view (or nested view) in the format, at depth levels.
std::string renderView(const FieldsView& view, FieldsListWriter::Format format, bool nested,
                       const ViewOptions& options, int depth);

// A CSV cell that a spreadsheet would run as a formula -- it begins with "=", "@", a tab or a
// CR, or with "+" or "-" followed by a character that is not a digit -- gets a leading
// apostrophe; any other text is returned as it is. Numbers ("-12.50", "+5") pass unchanged.
std::string spreadsheetSafe(std::string_view cell);


}  // namespace host

#endif  // ACORD_HOST_VIEWS_H_
