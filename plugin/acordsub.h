// The ACORD message itself: the UTF-16 working copy with its compressed runs expanded, the
// framing check, decoding one segment at a time into the broker's tree, and writing a tree
// back as a bitstream.
//
// Every rejection raises a broker exception (type 3, module "acordsub", catalog "acorderr")
// and does not return; docs/errors.md lists every number with its cause and fix.
//
// The segment's columns and the framing groups' codes are the bitstream's own rules
// (al3/segment.h), as are the compressed runs (al3/runs.h).
//
// Bounds: nothing is ever read outside the message or the working copy. Version characters
// and list positions beyond the working copy read as blanks; a field whose columns run past
// the end gets the characters that exist.
#ifndef ACORD_PLUGIN_ACORDSUB_H_
#define ACORD_PLUGIN_ACORDSUB_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "al3/runs.h"
#include "al3/segment.h"
#include "plugin/Veskor.h"
#include "plugin/metadata.h"

namespace veskor {

// Message numbers of the rejections.
inline constexpr uint32_t kErrNoHeaderGroup = 0xcfff000a;
inline constexpr uint32_t kErrNoTrailerGroup = 0xcfff000b;
inline constexpr uint32_t kErrNoTransactionGroup = 0xcfff000c;
inline constexpr uint32_t kErrSegmentLength = 0xcfff0014;
inline constexpr uint32_t kErrLengthsDoNotMatch = 0xcfff0015;
inline constexpr uint32_t kErrNoMetadata = 0xcfff0017;
inline constexpr uint32_t kErrMetadataLength = 0xcfff0018;
// The working copy of a message cannot be allocated.
inline constexpr uint32_t kErrWorkingCopyMemory = 0xcfff001a;
// The message expands to more characters than its limit.
inline constexpr uint32_t kErrMessageExpansion = 0xcfff001b;
// The message's segments would make more elements than its limit.
inline constexpr uint32_t kErrMessageElements = 0xcfff001c;

// What one message may make, each bounded by a multiple of the message's bytes and by a
// ceiling, so that a small hostile message (runs that expand 64-fold, a .mtd whose entries
// overlap by the thousand) costs memory in proportion to its size. Real messages stay far
// below: compressed runs shrink them about 1.6-fold and they make one element for every 3 to
// 5 bytes.
// The working copy (runs expanded): at most 16 characters per byte, 2^28 characters in all.
inline constexpr int64_t kMaxCharactersPerByte = 16;
inline constexpr int64_t kMaxWorkingCharacters = int64_t{1} << 28;
// The elements of the tree: at most 8 per byte of the message, 2^23 in all (each costs a
// host some hundred bytes).
inline constexpr int64_t kMaxElementsPerByte = 8;
inline constexpr int64_t kMaxMessageElements = int64_t{1} << 23;
// The limits for a message of `bytes` bytes.
constexpr int64_t workingCharactersLimit(int64_t bytes) {
  return bytes < 0 ? 0
         : bytes > kMaxWorkingCharacters / kMaxCharactersPerByte
             ? kMaxWorkingCharacters
             : bytes * kMaxCharactersPerByte;
}
constexpr int64_t messageElementsLimit(int64_t bytes) {
  return bytes < 0 ? 0
         : bytes > kMaxMessageElements / kMaxElementsPerByte ? kMaxMessageElements
                                                              : bytes * kMaxElementsPerByte;
}

using al3::kMaxSegmentLength;
using al3::kMinSegmentLength;
// Segments carry a three-digit length; the writer's own buffer holds any of them.
inline constexpr int32_t kOutputBufferSize = kMaxSegmentLength + 1;
inline constexpr int32_t kRunSize = static_cast<int32_t>(al3::kRunSize);

// The frame of one callback that parses or writes: each distinct metadata file is acquired
// once (MetadataHolds) and every hold is given back when the frame ends, also when an
// exception unwinds through it; the segments it parsed are added to segmentCount then, in
// one addition. Installed in ctx.frame for its lifetime. Without a frame, parseMessage and
// createOutputSegment acquire and release per segment and count at once.
class CallbackFrame {
 public:
  explicit CallbackFrame(ParserContext& ctx) : ctx_(ctx) { ctx_.frame = this; }
  ~CallbackFrame();
  CallbackFrame(const CallbackFrame&) = delete;
  CallbackFrame& operator=(const CallbackFrame&) = delete;
  MetadataHolds holds;
  int32_t segments = 0;  // parsed, not yet added to segmentCount
  // The rejection raised within the frame, if any; it passes to the context when the frame
  // ends, so that later navigations of the message raise it again.
  Rejection* rejection = nullptr;
  // The set of the host's names that element runs use (see broker::nameTable), asked for
  // once per frame; 0: elements are added one by one.
  uint64_t nameTable = 0;
  bool nameTableAsked = false;
  // The writer's ids of "Header" and "Version" in nameTable, asked for once per frame when
  // first needed (pathIds: 0 not yet, 1 known, -1 not to be had).
  uint32_t headerNameId = 0;
  uint32_t versionNameId = 0;
  int8_t pathIds = 0;

 private:
  ParserContext& ctx_;
};

// The set of the host's names that the frame's element runs and name ids use, asked for once
// per frame; 0 when the host offers neither.
uint64_t frameNameTable(CciParser* parser, CallbackFrame& frame);
// The ids in `table` of the `count` names nameOf(0..count-1) gives (nullptr: id 0), made now
// when nobody made them before; nullptr while another holder makes them and when the host
// has no id for one of them. nameIdsFor looks first whether they are made, as they nearly
// always are, so that nameOf becomes a std::function only for makeNameIds.
const uint32_t* makeNameIds(CciParser* parser, NameIds& ids, uint64_t table, int32_t count,
                            const std::function<const char16_t*(int32_t)>& nameOf);
template <typename NameOf>
const uint32_t* nameIdsFor(CciParser* parser, NameIds& ids, uint64_t table, int32_t count,
                           const NameOf& nameOf) {
  if (const uint32_t* made = ids.forTable(table)) return made;
  return makeNameIds(parser, ids, table, count, nameOf);
}
// nameIdsFor the names of a held file's steps (meta.steps set), one per step.
const uint32_t* stepNameIdsFor(CciParser* parser, const SlotView& meta, uint64_t table);
// code is the four characters of `literal`.
inline bool isCode(std::string_view code, const char (&literal)[al3::kCodeLength + 1]) {
  return code.size() == al3::kCodeLength &&
         std::memcmp(code.data(), literal, al3::kCodeLength) == 0;
}
// code is the group's code.
inline bool isCode(std::string_view code, const al3::SegmentCode& group) {
  return isCode(code, group.narrow);
}

// ---- framing ----

// Builds workingCopy / workingLength from the message bytes (expanding compressed runs,
// turning NUL bytes of the broker's buffer into the blank of the message's code page),
// validates the framing and counts the message. Does nothing for a management message.
// Throws on a rejection; the working copy built so far stays with the context. A message
// that would expand past workingCharactersLimit is refused (0xcfff001b) before any copy is
// allocated.
void prepareWorkingCopy(ParserContext& ctx);
// Gives the context a working copy of `characters` characters (releasing the one it held),
// zero-filled unless the caller writes every character itself (zeroed false), and sets
// workingLength. Raises 0xcfff001a when it cannot be allocated.
void allocateWorkingCopy(ParserContext& ctx, int64_t characters, bool zeroed = true);
// Validates 1MHG, 2TRG, further segments, 3MTG and nothing after it but control characters.
// Works on a local position: ctx.position is not changed.
void checkMessageFormat(ParserContext& ctx);
// The length field of the segment at start (characters 4-6) as a decimal integer; throws
// 0xcfff0014 (counted) when it is below 10 or not numeric. The whole field must lie inside
// the working copy (the callers check it).
int32_t getSegmentLength(const ParserContext& ctx, int32_t start);
// While pos < workingLength and the character at pos is below 32: pos + 1.
void skipControlCharacters(const ParserContext& ctx, int64_t& pos);
// The repeat count of a run from its two digit characters in code page 437 (al3/runs.h,
// shared with the host's splitter): 8-bit arithmetic, 0-255 whatever the characters are.
using al3::runCount;

// ---- unknown segments ----
// With ctx.unknownSegments a data segment whose metadata cannot be found is kept rather than
// rejected: parsing makes it one complete name-value element named by an underscore and the
// segment's four code characters as they stand, whose value is the whole segment as the
// working copy holds it (header included, compressed runs expanded). The writer puts such an
// element back as its characters in the message's code page when it is a name-value element
// without children whose character value starts with the code of its name and is as long as
// the length field at its columns 4-6 says (10 to 999). The framing groups (1MHG, 2TRG, 2TCG,
// 3MTG) are never kept: their metadata is needed.

// Whether a segment of this code without metadata is kept: the mode is on and the code is
// not a framing group's.
bool keepsUnknownSegment(const ParserContext& ctx, std::string_view code);

// ---- decoding ----

// Parses the one segment at ctx.position into the tree and moves position to the next one.
// A segment whose elements (as its metadata describes them, plus its Tran element and a kept
// longer segment's extra element) would take the message past messageElementsLimit is
// refused (0xcfff001c) before any of them is made.
void parseMessage(CciParser* parser, ParserContext& ctx);
// No end but the working copy's: the fields of a segment as long as its metadata.
inline constexpr int64_t kNoLimit = INT64_MAX;
// Adds the elements of entries [from, to) of the held metadata under currentElement,
// walking siblings; base is the segment position (in the working copy) of the enclosing
// occurrence. limit is the end of a segment shorter than its metadata (lengths tolerated):
// a field or group occurrence that starts at or after it is left out, a field that crosses
// it gets the characters before it.
void buildElements(CciParser* parser, ParserContext& ctx, int32_t from, int32_t to,
                   int64_t base, const SlotView& meta, int64_t limit = kNoLimit);
// A new name element under currentElement, which becomes complete-previous; the new element
// becomes currentElement and is returned.
CciElement* openGroup(CciParser* parser, ParserContext& ctx, const char16_t* name);
// currentElement becomes complete-next; its parent becomes currentElement.
void closeGroup(ParserContext& ctx);
// A complete name-value element under currentElement, with length characters as its value
// when length > 0.
void addField(CciParser* parser, ParserContext& ctx, const char16_t* name,
              const char16_t* characters, int32_t length);

// ---- serialisation ----

// Writes every segment element under the parser's root (descending into Tran elements) to
// the broker's output buffer; returns the bytes appended. A Tran element without children
// is passed over. Throws 0xcfff0017 for a segment without usable metadata; the segments
// appended before stay in the output.
int32_t writeTree(CciParser* parser, ParserContext& ctx);
// Builds the segment of ctx.currentElement from its metadata and appends it: the initial
// image (init string, or one built from the entries), the header when the image lacks one,
// the whole image in the message's code page, then the values found in the tree. buffer
// (bufferLength bytes) holds the image when it fits and keeps it after the call. Returns the
// segment length. Metadata longer than kMaxSegmentLength is refused (0xcfff0017).
// With ctx.tolerantLengths the segment is written at the length its header carries once the
// tree's values are placed (columns 4-6, 10 to 999; otherwise the metadata's): shorter, the
// image is cut there and a field across the end keeps the characters before it; longer, the
// columns beyond the metadata's length hold the characters of the extra element (the last
// child named kExtraElementName), blank-filled or cut (one display truncation) to fit.
int32_t createOutputSegment(CciParser* parser, ParserContext& ctx, uint8_t* buffer,
                            int32_t bufferLength, std::string_view code, const char* selector);
// The initial image of entries [from, to) into image (imageLength bytes) at base: the
// init string when the metadata has one, else blanks, and zero digits for numeric fields,
// every table at the largest of occ and max occurrences. Nothing outside the image is
// written.
void fillInitialImage(uint8_t* image, int32_t imageLength, int64_t base, const SlotView& meta,
                      int32_t from, int32_t to);
// Places the values of the tree elements from `element` on into the image for entry i and
// its siblings (matched by name, in order); returns the tree position after the last
// element used. codePage is the image's code page.
CciElement* fillValues(int32_t i, const SlotView& meta, CciElement* element, int32_t codePage,
                       uint8_t* image, int32_t imageLength, int64_t base);
// One value into the columns of `entry` at position: a character value as it is (cut to the
// field, counting displayFieldsTruncated), an integer right-aligned behind zero digits.
// Columns that do not lie wholly inside the image are not placed.
void putValue(uint8_t* image, int32_t imageLength, int64_t position, const mtd::MtdEntry& entry,
              CciElement* element, int32_t codePage);
// putValue for an element the host has shown already (view: what cpiViewElement gave for it,
// or nullptr to ask).
void putShownValue(uint8_t* image, int32_t imageLength, int64_t position,
                   const mtd::MtdEntry& entry, CciElement* element, int32_t codePage,
                   const CpiElementView* view);
// The first character of the element's Header.Version value when it is 1-9 or A-Z; 0 else.
char headerVersionCharacter(CciElement* segment);
// selector = "910" + the VERNO value right-aligned in two zero-padded characters, when the
// element has a VERNO value; otherwise the selector keeps its content.
void setVersionFromTree(char* selector, CciElement* segment);

// "acordsub V1.0 Release version (" build date and time ")".
const char* versionAcordsub();

}  // namespace veskor

#endif  // ACORD_PLUGIN_ACORDSUB_H_
