// Splitting a file that holds several ACORD messages one after another, and walking the
// segments of one message, on bytes and without the plug-in.
//
// Segments are located as the parser locates them: by the three-digit length field at bytes 4-6
// of each segment, counted in characters after compressed runs are expanded, with control
// characters (below 32) skipped between segments. The run rules are the plug-in's own
// (al3/runs.h, a header-only module that both include and neither links): a run 0xFA d d c
// stands for the 8-bit count of its digits d d in copies of c, and a message whose runs add
// nothing in total is read unexpanded, run bytes included. A message ends after its first
// 3MTG segment and the control characters that follow it; where a message read expanded and
// read unexpanded would end differently, the reading that its own runs call for is taken
// (one whose piece is a well-framed message first, then the expanded one).
// When the walk cannot go on (a length field that is not a number of at least 10, a header cut
// off by the end of the data) the rest of the data stays with the message being walked, for
// the parser to reject. Splits fall on byte boundaries; a run is cut only where its marker
// lies among the last three bytes of a well-framed message, where the parser reads it as
// ordinary bytes.
#ifndef ACORD_HOST_SPLIT_H_
#define ACORD_HOST_SPLIT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host {

// The character each byte of the messages' code page stands for (U+FFFD when none). Byte 0x00
// is read as a blank, as the parser does, and never as a control character.
using ByteTable = std::array<char16_t, 256>;

// The byte that stands for a blank in the table's code page (0x40 in code page 500): what the
// parser turns a NUL byte into. 0x20 when no byte does.
uint8_t blankByte(const ByteTable& table);

// Bytes 0x00-0x7F as ASCII, the rest unknown: right for code pages 437, 819, 850, 1252, ...
ByteTable asciiByteTable();

struct ByteSpan {
  size_t begin = 0;  // offset of the first byte
  size_t end = 0;    // offset after the last byte
};

// Whether a byte after a file's last message is padding that transfers leave there: a blank,
// NUL, Ctrl-Z (U+001A), CR or LF, read in the table's code page (the blank of code page 500 is
// 0x40, its LF 0x25). Byte 0x1A is Ctrl-Z too, as DOS files end with it: the IBM table of code
// page 437 reads it as another control character.
bool isPadding(const ByteTable& table, uint8_t byte);

// The messages of data, in order, covering it without gap but for the padding after the last
// message (isPadding: nothing but such bytes up to the end), which is passed over; padding,
// when given, gets its length. Empty data gives one empty message, and data that is padding
// from its first byte is one message all the same: only what follows a message is padding.
std::vector<ByteSpan> splitMessages(std::span<const uint8_t> data, const ByteTable& table,
                                    size_t* padding = nullptr);

// The messages of an input that arrives in pieces, found one at a time: the caller holds the
// input from the first byte not yet given and says whether that reaches the input's end.
// Each answer is the one that splitting the whole input gives (splitMessages): where it
// would depend on bytes past the end of what is held (a walk that ends there or within a
// run's four bytes of it, padding that runs up to it), the caller is asked for more instead.
class StreamSplitter {
 public:
  enum class Step {
    kMessage,  // a message of `length` bytes starts the data: drop them before the next call
    kMore,     // the answer needs bytes past the data's end (never when final)
    kRest,     // the message is the whole rest of the input, however long (never when final)
    kEnd,      // every message has been given: the bytes left were padding (padding())
  };
  // table must outlive the splitter.
  explicit StreamSplitter(const ByteTable& table) : table_(table) {}
  // data: the input from the first byte not yet given on; final: it runs to the input's end.
  // Finding a message reads only its own bytes (and those of a reading that runs past its
  // end only when the choice needs it).
  Step next(std::span<const uint8_t> data, bool final, size_t& length);
  // Whether a message has been given: only bytes after one can be padding.
  bool given() const { return given_; }
  // The bytes of padding after the last message: known once next() has returned kEnd.
  size_t padding() const { return padding_; }

 private:
  const ByteTable& table_;
  bool given_ = false;
  bool ended_ = false;
  size_t padding_ = 0;
};

// The same messages of data held whole, one at a time, each found when it is asked for: a
// caller can hand out the first messages of a large file before the last are found.
class MessageSplitter {
 public:
  // data and table must outlive the splitter; offsets are offsets in data.
  MessageSplitter(std::span<const uint8_t> data, const ByteTable& table)
      : data_(data), splitter_(table) {}
  // The next message; false when every message has been given.
  bool next(ByteSpan& message);
  // The bytes of padding after the last message: known once next() has returned false.
  size_t padding() const { return splitter_.padding(); }

 private:
  std::span<const uint8_t> data_;
  size_t begin_ = 0;
  StreamSplitter splitter_;
};

// The segments of one message as expanded bytes (runs expanded, the control characters between
// segments left out), each cut at the end of the data when its length runs past it.
std::vector<std::string> messageSegments(std::span<const uint8_t> message,
                                         const ByteTable& table);

// The first count characters of each of those segments: its first count bytes read in the
// table's code page (fewer when the segment is shorter).
std::vector<std::u16string> segmentHeads(std::span<const uint8_t> message,
                                         const ByteTable& table, size_t count);

// The code of each of those segments as characters: its first four bytes read in the table's
// code page (fewer when the segment is shorter).
std::vector<std::u16string> segmentCodes(std::span<const uint8_t> message,
                                         const ByteTable& table);

// Where one segment of a message lies.
struct SegmentPlace {
  std::string code;       // the first four characters as bytes
  size_t index = 0;       // in the message
  size_t position = 0;    // in the parser's working copy (characters after runs are expanded)
  size_t byteOffset = 0;  // in the message as it stands; inside a run, the run's first byte
  // The offset after its last byte, and where the next segment starts (or the message ends):
  // the bytes between are the control characters that follow it. Both npos when the segment
  // ends inside a compressed run or is cut off by the end of the message.
  size_t byteEnd = std::string::npos;
  size_t nextOffset = std::string::npos;
};

// The segments of one message with their places, walked as messageSegments walks them; the
// walk stops where that one does. A segment whose code is there but whose length field is no
// length is the last place, with byteEnd and nextOffset npos.
std::vector<SegmentPlace> segmentPlaces(std::span<const uint8_t> message,
                                        const ByteTable& table);

// The segment a plug-in exception's inserts point at: a decimal insert that is the position of
// a segment start whose code is an insert too (a position alone may be a message's end, not a
// segment's). None when nothing fits.
std::optional<SegmentPlace> rejectedSegment(const std::vector<SegmentPlace>& places,
                                            const std::vector<std::string>& inserts);

}  // namespace host

#endif  // ACORD_HOST_SPLIT_H_
