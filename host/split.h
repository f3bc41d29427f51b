// Splitting a file that holds several ACORD messages one after another, and walking the
// segments of one message, on bytes and without the plug-in.
//
// Segments are located as the parser locates them: by the three-digit length field at bytes 4-6
// of each segment, counted in characters after compressed runs are expanded (a run 0xFA h h c
// stands for hh copies of c; one whose digits are not hexadecimal for nothing), with control
// characters (below 32) skipped between segments. A
// message ends after its 3MTG segment and the control characters that follow it. When the walk
// cannot go on (a length field that is not a number of at least 10, a header cut off by the end
// of the data) the rest of the data stays with the message being walked, for the parser to
// reject. Splits fall on byte boundaries: a run is never cut.
#ifndef ACORD_HOST_SPLIT_H_
#define ACORD_HOST_SPLIT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// The character each byte of the messages' code page stands for (U+FFFD when none). Byte 0x00
// is read as a blank, as the parser does, and never as a control character.
using ByteTable = std::array<char16_t, 256>;

// Bytes 0x00-0x7F as ASCII, the rest unknown: right for code pages 437, 819, 850, 1252, ...
ByteTable asciiByteTable();

struct ByteSpan {
  size_t begin = 0;  // offset of the first byte
  size_t end = 0;    // offset after the last byte
};

// The messages of data, in order, covering it without gap. Empty data gives one empty message.
std::vector<ByteSpan> splitMessages(std::span<const uint8_t> data, const ByteTable& table);

// The segments of one message as expanded bytes (runs expanded, the control characters between
// segments left out), each cut at the end of the data when its length runs past it.
std::vector<std::string> messageSegments(std::span<const uint8_t> message,
                                         const ByteTable& table);

}  // namespace host

#endif  // ACORD_HOST_SPLIT_H_
