// Splitting files of several messages and walking segments, on hand-made byte strings.
#include "host/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/codepage.h"

namespace host {
namespace {

// A segment: code, three-digit length, then filler up to the length.
std::string segment(const std::string& code, size_t length, char fill = 'x') {
  std::string text = code;
  std::string digits = std::to_string(length);
  text += std::string(3 - digits.size(), '0') + digits;
  text += std::string(length - text.size(), fill);
  return text;
}

std::span<const uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<std::pair<size_t, size_t>> spans(const std::string& text,
                                             const ByteTable& table = asciiByteTable()) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const ByteSpan& span : splitMessages(bytes(text), table)) out.emplace_back(span.begin, span.end);
  return out;
}

using Spans = std::vector<std::pair<size_t, size_t>>;

const std::string kMessage = segment("1MHG", 20) + segment("2TRG", 15) + segment("3MTG", 10);

TEST(SplitTest, MessagesEndAfterTrailerAndItsControlCharacters) {
  struct Case {
    std::string name;
    std::string data;
    Spans expected;
  };
  const std::string crlf = "\r\n";
  const size_t n = kMessage.size();  // 45 bytes
  const std::vector<Case> cases = {
      {"one message", kMessage, {{0, n}}},
      {"two back to back", kMessage + kMessage, {{0, n}, {n, 2 * n}}},
      // CR LF between segments stays inside; after the trailer it goes with the message.
      {"control characters",
       segment("1MHG", 20) + crlf + segment("2TRG", 15) + crlf + segment("3MTG", 10) + crlf +
           "\x01" + kMessage,
       {{0, n + 7}, {n + 7, 2 * n + 7}}},
      // A blank after the trailer is no control character: it starts the next piece.
      {"blank after trailer", kMessage + " " + kMessage, {{0, n}, {n, 2 * n + 1}}},
      // NUL reads as a blank, as the parser reads it.
      {"nul after trailer", kMessage + std::string(1, '\0') + kMessage, {{0, n}, {n, 2 * n + 1}}},
      // A length field that is not a number stops the walk: the rest stays with that message.
      {"bad length", kMessage + "1MHG0x9" + kMessage, {{0, n}, {n, 2 * n + 7}}},
      {"length below ten", kMessage + segment("1MHG", 20).replace(4, 3, "009") + kMessage,
       {{0, n}, {n, 2 * n + 20}}},
      {"signed length", kMessage + segment("1MHG", 20).replace(4, 3, "-20") + kMessage,
       {{0, n}, {n, 2 * n + 20}}},
      // Leading blanks are allowed in the length field: " 15" is 15.
      {"blank-led length",
       segment("1MHG", 20) + segment("2TRG", 15).replace(4, 3, " 15") + segment("3MTG", 10) +
           kMessage,
       {{0, n}, {n, 2 * n}}},
      {"cut-off header", kMessage + "1MH", {{0, n}, {n, n + 3}}},
      {"segment past the end", kMessage + segment("1MHG", 20).substr(0, 12), {{0, n}, {n, n + 12}}},
      {"no trailer", segment("1MHG", 20) + segment("2TRG", 15), {{0, 35}}},
      {"empty data", "", {{0, 0}}},
      {"only control characters", "\r\n", {{0, 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(c.data), c.expected) << c.name;
}

TEST(SplitTest, CompressedRunsCountAtTheirExpandedLength) {
  // 1MHG segment of 30 characters written as 10 bytes + a run of 0x14 = 20 blanks (4 bytes):
  // 14 bytes on disk. Without expansion the walk would land inside the next segment.
  std::string compressed = std::string("1MHG030xxx") + "\xFA" "14 ";
  std::string message = compressed + segment("2TRG", 15) + segment("3MTG", 10);
  EXPECT_EQ(spans(message + kMessage), (Spans{{0, 39}, {39, 84}}));

  // Lower-case hex digits count the same: 0x1e = 30 characters, the whole 1MHG body.
  std::string lower = std::string("\xFA") + "1ez";
  std::string viaRun = std::string("1MHG037") + lower + segment("2TRG", 15) + segment("3MTG", 10);
  // 1MHG037 (7) + run (4 bytes, 30 characters) = 37 characters in 11 bytes.
  EXPECT_EQ(spans(viaRun + kMessage), (Spans{{0, 36}, {36, 81}}));

  // The trailer ends inside a run of 8 'y': the split falls after the whole run, and the next
  // message starts right after it, not with the rest of the run.
  std::string trailer = std::string("3MTG012x") + "\xFA" "08y";
  std::string straddling = segment("1MHG", 20) + segment("2TRG", 15) + trailer;
  EXPECT_EQ(spans(straddling + kMessage), (Spans{{0, 47}, {47, 92}}));
  // Ended right before the run's last byte, the message is whole as the parser reads it
  // alone (its marker is among its last three bytes, so no run): the split falls there.
  std::string cut = segment("1MHG", 20) + segment("2TRG", 15) + "3MTG012xx" + "\xFA" "08";
  EXPECT_EQ(spans(cut + "y" + kMessage), (Spans{{0, 47}, {47, 93}}));

  // A run whose digits are not hexadecimal counts with the parser's 8-bit arithmetic: G is
  // 0x47 - 0x37 = 16, so GG is (16 * 16 + 16) mod 256 = 16 copies.
  std::string notHex = std::string("1MHG026abc") + "\xFA" "GGy" + "3MTG010xyz";
  EXPECT_EQ(spans(notHex + kMessage), (Spans{{0, 24}, {24, 69}}));
  // G5 is (16 * 16 + 5) mod 256 = 5 copies.
  std::string wrapped = std::string("1MHG015abc") + "\xFA" "G5y" + "3MTG010xyz";
  EXPECT_EQ(spans(wrapped + kMessage), (Spans{{0, 24}, {24, 69}}));
  // Runs that add nothing in total leave the message unexpanded: the 4 run bytes of count 00
  // are 4 characters of the 1MHG segment, and 3MTG follows them. Expanded, 1MHG would take
  // the first four bytes of 3MTG and both messages would be one.
  std::string unexpanded = std::string("1MHG014abc") + "\xFA" "00y" + "3MTG010xyz";
  EXPECT_EQ(spans(unexpanded + kMessage), (Spans{{0, 24}, {24, 69}}));
  // Counts 00 in 1MHG and 08 in 2TRG add -4 and +4: nothing in total, so the message is read
  // unexpanded, 14 bytes each; expanded, 2TRG would start inside 1MHG.
  std::string balanced = std::string("1MHG014abc") + "\xFA" "00y" + "2TRG014abc" + "\xFA" "08z" +
                         "3MTG010xyz";
  EXPECT_EQ(spans(balanced + kMessage), (Spans{{0, 38}, {38, 83}}));
  // Data made only of such runs is still one message, not none.
  EXPECT_EQ(spans("\xFA" "2\x8E" "5"), (Spans{{0, 4}}));

  // A 0xFA among the last three bytes is no run: read as ordinary bytes.
  EXPECT_EQ(spans(kMessage + "\xFA" "1"), (Spans{{0, 45}, {45, 47}}));
}

TEST(SplitTest, RunDigitsAreControlCharactersAsCodePage437ConvertsThem) {
  // Code page 437 as sessions read it: its IBM table has byte 0x1A for U+001C (and 0x1C for
  // U+007F, 0x7F for U+001A). A run whose first digit is the byte 0x1A counts as the parser
  // counts it after that round trip: 0x1A - 0x37 = -29, so 227, then (227 * 16 + 'z' 0x5A -
  // 0x37 = 35) mod 256 = 83 copies. Taken as the byte 0x1C it would be 115, and 1MHG would run
  // into 2TRG.
  ByteTable table;
  for (size_t b = 0; b < table.size(); ++b) {
    const auto byte = static_cast<uint8_t>(b);
    if (!bytesToUtf16(437, &byte, &table[b], 1)) table[b] = u'\uFFFD';
  }
  ASSERT_EQ(table[0x1A], u'\u001C');
  // 1MHG093: header, abc and the 83 copies of y are 93 characters in 14 bytes.
  const std::string message = std::string("1MHG093abc") + "\xFA\x1Az" "y" + segment("2TRG", 15) +
                              segment("3MTG", 10);
  EXPECT_EQ(spans(message + kMessage, table), (Spans{{0, 39}, {39, 84}}));
}

TEST(SplitTest, CodePageDecidesDigitsTrailerAndControlCharacters) {
  // An EBCDIC-like table: digits at 0xF0-0xF9, letters M T G H R at D4 E3 C7 C8 D9, blank at
  // 0x40, line feed at 0x25. ASCII bytes mean nothing in it.
  ByteTable table;
  table.fill(u'\uFFFD');
  for (int d = 0; d < 10; ++d) table[0xF0 + d] = static_cast<char16_t>(u'0' + d);
  table[0xD4] = u'M';
  table[0xE3] = u'T';
  table[0xC7] = u'G';
  table[0xC8] = u'H';
  table[0xD9] = u'R';
  table[0x40] = u' ';
  table[0x25] = u'\n';
  table[0xA7] = u'x';
  auto ebcdic = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
      switch (c) {
        case 'M': out += '\xD4'; break;
        case 'T': out += '\xE3'; break;
        case 'G': out += '\xC7'; break;
        case 'H': out += '\xC8'; break;
        case 'R': out += '\xD9'; break;
        case 'x': out += '\xA7'; break;
        case '\n': out += '\x25'; break;
        default: out += static_cast<char>(0xF0 + (c - '0'));
      }
    }
    return out;
  };
  std::string message = ebcdic(kMessage + "\n");
  EXPECT_EQ(spans(message + message, table), (Spans{{0, 46}, {46, 92}}));
  // Read as ASCII the same bytes hold no valid length field: one piece.
  EXPECT_EQ(spans(message + message), (Spans{{0, 92}}));
}

TEST(MessageSegmentsTest, ExpandsRunsAndDropsControlCharacters) {
  std::string message = std::string("1MHG015x") + "\xFA" "07-" + "\r\n" + segment("2TRG", 12) +
                        "\n" + segment("3MTG", 10) + "\r\n";
  std::vector<std::string> segments = messageSegments(bytes(message), asciiByteTable());
  EXPECT_EQ(segments, (std::vector<std::string>{"1MHG015x-------", "2TRG012xxxxx",
                                                "3MTG010xxx"}));
  // A segment cut off by the end of the data is returned as far as it goes; a bad length ends
  // the walk.
  EXPECT_EQ(messageSegments(bytes(segment("1MHG", 20).substr(0, 12)), asciiByteTable()),
            (std::vector<std::string>{"1MHG020xxxxx"}));
  EXPECT_EQ(messageSegments(bytes(segment("1MHG", 10) + "2TRGabc"), asciiByteTable()),
            (std::vector<std::string>{"1MHG010xxx"}));
}

}  // namespace
}  // namespace host

namespace host {
namespace {

TEST(MessageSegmentsTest, RunsThatAddNothingAreOrdinaryBytes) {
  std::string message = std::string("1MHG014abc") + "\xFA" "00y" + "2TRG014abc" + "\xFA" "08z" +
                        "3MTG010xyz";
  EXPECT_EQ(messageSegments(bytes(message), asciiByteTable()),
            (std::vector<std::string>{"1MHG014abc\xFA" "00y", "2TRG014abc\xFA" "08z",
                                      "3MTG010xyz"}));
  // Non-hexadecimal digits count with 8-bit arithmetic: G5 is 5 copies.
  EXPECT_EQ(messageSegments(bytes(std::string("1MHG015abc") + "\xFA" "G5y" + "3MTG010xyz"),
                            asciiByteTable()),
            (std::vector<std::string>{"1MHG015abcyyyyy", "3MTG010xyz"}));
}

TEST(BlankByteTest, IsTheByteOfTheCodePagesSpace) {
  EXPECT_EQ(blankByte(asciiByteTable()), 0x20);
  ByteTable table;
  table.fill(u'\uFFFD');
  table[0x40] = u' ';
  EXPECT_EQ(blankByte(table), 0x40);
  table.fill(u'\uFFFD');
  EXPECT_EQ(blankByte(table), 0x20) << "no blank at all";
}

}  // namespace
}  // namespace host

namespace host {
namespace {

TEST(SplitTest, DataEndingRightAfterAHeaderIsReadInsideItsBuffer) {
  // A line feed alone, and a segment that ends exactly at the end of the data: the walk looks
  // for a run at the end and must not read the byte after it (checked by the sanitizers).
  for (const std::string& data : {std::string("\n"), segment("1MHG", 10)}) {
    std::vector<uint8_t> exact(data.begin(), data.end());
    std::vector<ByteSpan> spans = splitMessages(exact, asciiByteTable());
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].end, exact.size());
  }
}

}  // namespace
}  // namespace host

namespace host {
namespace {

using namespace std::string_literals;

ByteTable codePageTable(int32_t ccsid) {
  ByteTable table;
  for (size_t b = 0; b < table.size(); ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    if (!bytesToUtf16(ccsid, &byte, &table[b], 1)) table[b] = u'\uFFFD';
  }
  return table;
}

TEST(SplitTest, PaddingAfterTheLastMessageIsPassedOverAndCounted) {
  struct Case {
    std::string name;
    std::string data;
    Spans expected;
    size_t padding;
  };
  const size_t n = kMessage.size();  // 45 bytes
  const std::string nuls(4, '\0');
  const std::vector<Case> cases = {
      {"six blanks", kMessage + "      ", {{0, n}}, 6},
      {"four NULs", kMessage + nuls, {{0, n}}, 4},
      // CR LF right after the trailer goes with the message as before; the blanks and the
      // Ctrl-Z after them are padding.
      {"line end, blanks, Ctrl-Z", kMessage + "\r\n  \x1A", {{0, n + 2}}, 3},
      {"mixed", kMessage + " \0\r\n\x1A\n "s, {{0, n}}, 7},
      {"after the second message", kMessage + kMessage + "  ", {{0, n}, {n, 2 * n}}, 2},
      // Anything else in it keeps it a piece of its own, for the parser to reject.
      {"a letter among blanks", kMessage + "  x ", {{0, n}, {n, n + 4}}, 0},
      {"a tab", kMessage + " \t", {{0, n}, {n, n + 2}}, 0},
      {"blanks between messages", kMessage + "  " + kMessage, {{0, n}, {n, 2 * n + 2}}, 0},
      // Only what follows a message is padding: data that is nothing else stays one piece.
      {"only blanks", "   ", {{0, 3}}, 0},
      {"only NULs", nuls, {{0, 4}}, 0},
  };
  for (const Case& c : cases) {
    size_t padding = 99;
    std::vector<std::pair<size_t, size_t>> found;
    for (const ByteSpan& span : splitMessages(bytes(c.data), asciiByteTable(), &padding)) {
      found.emplace_back(span.begin, span.end);
    }
    EXPECT_EQ(found, c.expected) << c.name;
    EXPECT_EQ(padding, c.padding) << c.name;
  }
}

TEST(SplitTest, PaddingIsReadInTheMessagesCodePage) {
  // Code page 500: blank 0x40, LF 0x25, CR 0x0D, Ctrl-Z 0x3F; 0x20 is no blank there.
  const ByteTable cp500 = codePageTable(500);
  std::string message;
  for (char c : kMessage) {
    uint8_t byte = 0;
    char16_t unit = static_cast<char16_t>(c);
    ASSERT_TRUE(utf16ToBytes(500, &unit, &byte, 1));
    message += static_cast<char>(byte);
  }
  const size_t n = message.size();
  size_t padding = 0;
  std::string padded = message + "\x40\x40\x00\x25\x0D\x3F"s;
  std::vector<ByteSpan> spans = splitMessages(bytes(padded), cp500, &padding);
  ASSERT_EQ(spans.size(), 1u);
  // LF 0x25 and CR 0x0D are control characters after the blanks: all padding, six bytes.
  EXPECT_EQ(spans[0].end, n);
  EXPECT_EQ(padding, 6u);
  // ASCII blanks are no blanks in code page 500: a piece of their own.
  spans = splitMessages(bytes(message + "  "), cp500, &padding);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(padding, 0u);
  // The splitter one message at a time gives the same.
  MessageSplitter splitter(bytes(padded), cp500);
  ByteSpan span;
  EXPECT_TRUE(splitter.next(span));
  EXPECT_FALSE(splitter.next(span));
  EXPECT_EQ(splitter.padding(), 6u);
}

}  // namespace
}  // namespace host
