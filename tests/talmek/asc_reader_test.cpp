// Cutting the ASC file into segments, and the repetition and segment name tables.
#include "tools/talmek/asc_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/talmek/asc_test_util.h"

namespace talmek {
namespace {

using testing::LineSpec;
using testing::joinLines;
using testing::lineText;

std::string head(const std::string& code, const std::string& id) {
  return lineText({.kind = 'E', .elementId = id, .code = code, .length = "010",
                   .description = "Header"});
}
std::string field(const std::string& code, const std::string& id, char kind = 'D') {
  return lineText({.kind = kind, .elementId = id, .code = code, .length = "005"});
}
// A leading line whose segment code starts with "0".
std::string leading() { return lineText({.kind = 'H', .elementId = "HDR00", .code = "0000"}); }

struct Segment {
  std::vector<std::string> ids;  // element ids of the stored lines
  uint64_t linesReadAfter;       // the reader's count once the segment is delivered
  std::vector<std::string> findings = {};
  bool refused = false;
};

std::vector<Segment> readAll(const std::string& content, uint64_t* total = nullptr) {
  AscReader reader(content);
  std::vector<Segment> out;
  SegmentLines lines;
  while (reader.nextSegment(lines)) {
    Segment s;
    for (const AscLine& l : lines.stored) s.ids.emplace_back(l.elementId());
    s.linesReadAfter = reader.linesRead();
    s.findings = lines.findings;
    s.refused = lines.refused;
    out.push_back(s);
  }
  if (total != nullptr) *total = reader.linesRead();
  return out;
}

struct ReaderCase {
  const char* what;
  std::string content;
  std::vector<Segment> segments;
  uint64_t totalRead;
};

TEST(AscReaderTest, CutsSegments) {
  std::string a1 = head("1AAA", "A0000"), a2 = field("1AAA", "A0001"),
              a3 = field("1AAA", "A0002");
  std::string b1 = head("2BBB", "B0000"), b2 = field("2BBB", "B0001");
  std::string end = lineText({.kind = 'T', .elementId = "END00", .code = "9END"});
  const std::vector<ReaderCase> cases = {
      // Two leading lines are skipped; the first segment's own first line is not counted
      // either, so only A0001 and A0002 are.
      {"skipped leading lines", joinLines({leading(), leading(), a1, a2, a3}),
       {{{"A0000", "A0001", "A0002"}, 2}}, 2},
      // The T line is read (and counted) as the end of 1AAA; the 2BBB after it is never read.
      {"T ends the run", joinLines({a1, a2, end, b1, b2}), {{{"A0000", "A0001"}, 2}}, 2},
      // B0000 ends 1AAA and starts 2BBB: counted once, with the first segment.
      {"two consecutive segments", joinLines({a1, a2, b1, b2}),
       {{{"A0000", "A0001"}, 2}, {{"B0000", "B0001"}, 3}}, 3},
      {"CR LF line ends", joinLines({a1, a2, b1, b2}, "\r\n"),
       {{{"A0000", "A0001"}, 2}, {{"B0000", "B0001"}, 3}}, 3},
      {"last line without a line end", joinLines({a1, a2}) + b1,
       {{{"A0000", "A0001"}, 2}, {{"B0000"}, 2}}, 2},
      // A new code on a line whose kind is not E is left out of the segment it stands in;
      // the conversion goes on.
      {"new code without E", joinLines({a1, field("2BBB", "B0001"), a2, b1, b2}),
       {{{"A0000", "A0001"},
         3,
         {"Line 2 has segment code 2BBB inside segment 1AAA - line not used\n"}},
        {{"B0000", "B0001"}, 4}},
       4},
      // A line too short to reach the segment code is one of the segment's: the segment
      // is refused, and the lines after it are still read.
      {"short line", joinLines({a1, a2, "   D", a3, b1}),
       {{{"A0000", "A0001", "A0002"},
         4,
         {"Line 3 has 4 characters, not 29 to 120 - segment 1AAA not converted\n"},
         true},
        {{"B0000"}, 4}},
       4},
      {"empty line", joinLines({a1, "", a2}),
       {{{"A0000", "A0001"}, 2, {"Line 2 is empty - line not used\n"}}}, 2},
      {"repeated line", joinLines({a1, a2, a3, a2}),
       {{{"A0000", "A0001", "A0002"}, 3, {"Line 4 repeats line 2 - line not used\n"}}}, 3},
      // An E line always starts a segment; a code met before is not converted again.
      {"segment code read before", joinLines({a1, a2, b1, a1, a3}),
       {{{"A0000", "A0001"}, 2},
        {{"B0000"}, 3},
        {{"A0000", "A0002"},
         4,
         {"Line 4 segment 1AAA already read at line 1 - segment not converted\n"},
         true}},
       4},
      // An E line of the segment's own code starts it again, unless it repeats one of its
      // lines (a copied header line).
      {"E line of the same code", joinLines({a1, a2, head("1AAA", "A0009")}),
       {{{"A0000", "A0001"}, 2},
        {{"A0009"},
         2,
         {"Line 3 segment 1AAA already read at line 1 - segment not converted\n"},
         true}},
       2},
      {"copied header line", joinLines({a1, a1, a2}),
       {{{"A0000", "A0001"}, 2, {"Line 2 repeats line 1 - line not used\n"}}}, 2},
      {"no E after the leading lines", joinLines({leading(), field("1AAA", "A0001")}), {}, 0},
      {"only leading lines", joinLines({leading(), leading()}), {}, 0},
      {"empty file", "", {}, 0},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t total = 0;
    std::vector<Segment> got = readAll(c.content, &total);
    ASSERT_EQ(got.size(), c.segments.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].ids, c.segments[i].ids) << "segment " << i;
      EXPECT_EQ(got[i].linesReadAfter, c.segments[i].linesReadAfter) << "segment " << i;
      EXPECT_EQ(got[i].findings, c.segments[i].findings) << "segment " << i;
      EXPECT_EQ(got[i].refused, c.segments[i].refused) << "segment " << i;
    }
    EXPECT_EQ(total, c.totalRead);
  }
}

// Lines are read whole, however long. One of 120 characters, or longer with nothing but
// blanks past 120, is a line of the segment; text past 120, or fewer than 29 characters
// (the end of the field length), makes the line unusable and the segment is refused.
TEST(AscReaderTest, LineWidths) {
  struct WidthCase {
    size_t width;
    char fill;
    bool usable;
  };
  for (const char* end : {"\n", "\r\n"}) {
    for (const WidthCase& c : {WidthCase{120, 'x', true}, WidthCase{121, 'x', false},
                               WidthCase{160, 'x', false}, WidthCase{160, ' ', true},
                               WidthCase{29, ' ', true}, WidthCase{28, ' ', false},
                               WidthCase{8, ' ', false}}) {
      SCOPED_TRACE(std::to_string(c.width) + c.fill + (end[0] == '\r' ? " CR LF" : " LF"));
      std::string wide = field("1AAA", "A0001");
      wide.resize(c.width, c.fill);
      AscReader reader(head("1AAA", "A0000") + end + wide + end + field("1AAA", "A0002") + end);
      SegmentLines lines;
      ASSERT_TRUE(reader.nextSegment(lines));
      EXPECT_EQ(lines.refused, !c.usable);
      EXPECT_EQ(lines.stored.size(), c.usable ? 3u : 2u);
      EXPECT_EQ(lines.lineCount, 3u);
      EXPECT_EQ(lines.findings,
                c.usable ? std::vector<std::string>{}
                         : std::vector<std::string>{"Line 2 has " + std::to_string(c.width) +
                                                    " characters, not 29 to 120 - segment "
                                                    "1AAA not converted\n"});
      EXPECT_EQ(reader.linesRead(), 2u);
      EXPECT_FALSE(reader.nextSegment(lines));
    }
  }
}

TEST(AscReaderTest, StoredLineKeeps120BytesAndZeroPadsShortLines) {
  std::string full = field("1AAA", "A0001");
  full.resize(120, 'x');
  AscReader reader(joinLines({head("1AAA", "A0000"), full}));
  SegmentLines lines;
  ASSERT_TRUE(reader.nextSegment(lines));
  ASSERT_EQ(lines.stored.size(), 2u);
  EXPECT_EQ(lines.stored[0].at(98), ' ');   // the last written column
  EXPECT_EQ(lines.stored[0].at(99), '\0');  // a 99-character line is padded with zeros
  EXPECT_EQ(lines.stored[1].at(119), 'x');
  EXPECT_EQ(lines.numbers, (std::vector<uint64_t>{1, 2}));
}

TEST(AscReaderTest, LineWithAZeroByteRefusesItsSegment) {
  // A zero byte at offset 10 once ended the converted lines there without a word.
  std::string zero = field("1AAA", "A0002");
  zero[10] = '\0';
  AscReader reader(joinLines({head("1AAA", "A0000"), field("1AAA", "A0001"), zero,
                              field("1AAA", "A0003")}));
  SegmentLines lines;
  ASSERT_TRUE(reader.nextSegment(lines));
  EXPECT_EQ(lines.stored.size(), 3u);
  EXPECT_TRUE(lines.refused);
  EXPECT_EQ(lines.findings,
            std::vector<std::string>{"Line 3 holds a zero byte - segment 1AAA not converted\n"});
}

TEST(AscReaderTest, LengthThatIsNoNumberRefusesItsSegment) {
  for (const char* length : {"0A5", "   ", "-05", "5  "}) {
    SCOPED_TRACE(length);
    AscReader reader(joinLines({head("1AAA", "A0000"),
                                lineText({.elementId = "A0001", .code = "1AAA", .length = length}),
                                field("1AAA", "A0002")}));
    SegmentLines lines;
    ASSERT_TRUE(reader.nextSegment(lines));
    EXPECT_TRUE(lines.refused);
    EXPECT_EQ(lines.findings, std::vector<std::string>{std::string("Line 2 field length (") +
                                                       length +
                                                       ") is no number - segment 1AAA not "
                                                       "converted\n"});
  }
}

TEST(AscReaderTest, SegmentBeyond546LinesKeepsTheFirst546) {
  std::vector<std::string> text = {head("1AAA", "A0000")};
  for (int i = 0; i < 600; ++i) {
    text.push_back(field("1AAA", "A" + std::to_string(1000 + i)));
  }
  text.push_back(head("2BBB", "B0000"));
  AscReader reader(joinLines(text));
  SegmentLines lines;
  ASSERT_TRUE(reader.nextSegment(lines));
  EXPECT_EQ(lines.stored.size(), 546u);
  EXPECT_EQ(lines.dropped, 55u);
  EXPECT_EQ(lines.lineCount, 601u);
  EXPECT_TRUE(lines.cut());
  EXPECT_EQ(reader.linesRead(), 601u);  // every line is still read and counted
  ASSERT_TRUE(reader.nextSegment(lines));
  EXPECT_EQ(lines.stored[0].elementId(), "B0000");
}

TEST(AscReaderTest, ShortLinesOfKindEStartNoSegment) {
  // "   E" does not reach the segment code: it is a line of 1AAA that cannot be used.
  std::vector<Segment> got = readAll(joinLines({head("1AAA", "A0000"), "   E", "   E"}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].refused);
  EXPECT_EQ(got[0].findings.size(), 2u);
}

TEST(AscReaderTest, HasSegmentNeedsAUsableLineOfKindE) {
  struct Case {
    const char* what;
    std::string content;
    bool has;
    uint64_t firstLine;
  };
  std::string longHead = head("1AAA", "A0000");
  longHead.resize(130, 'x');
  for (const Case& c : std::vector<Case>{
           {"sample start", joinLines({leading(), head("1AAA", "A0000")}), true, 2},
           {"empty file", "", false, 0},
           {"only leading lines", joinLines({leading(), "short"}), false, 0},
           {"PDF", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\n",
            false, 4},
           {"JSON", "{\n  \"segments\": [\"1MHG\", \"2TRG\", \"3MTG\"]\n}\n", false, 2},
           {"first line of kind D", joinLines({field("1AAA", "A0001")}), false, 1},
           {"E line too long", joinLines({longHead}), false, 1},
       }) {
    SCOPED_TRACE(c.what);
    AscReader reader(c.content);
    EXPECT_EQ(reader.hasSegment(), c.has);
    EXPECT_EQ(reader.firstLineNumber(), c.firstLine);
  }
}

TEST(ColumnNumberTest, ReadsLeadingBlanksThenDigits) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"   3", 3}, {"0012", 12}, {"    ", 0}, {"12 4", 12}, {" 1x2", 1},
      {"-3  ", 0}, {"9999", 9999}, {std::string("\0\0\0\0", 4), 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(readColumnNumber(text), value) << text;
}

TEST(ColumnNumberTest, IsANumberOnlyWhenDigitsRunToTheColumnsEnd) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"010", true},  {" 10", true},  {"  0", true},  {"999", true},
      {"   ", false}, {"0A5", false}, {"-05", false}, {"10 ", false},
      {"+10", false}, {"", false},    {std::string("0\0" "5", 3), false}};
  for (const auto& [text, number] : cases) EXPECT_EQ(isColumnNumber(text), number) << text;
}

// REPEAT.DAT rows: code, element id, kind, count, sequence, member count, name.
TEST(RepeatTableTest, MatchesCodeElementIdAndSequencePlusOne) {
  RepeatTable table = RepeatTable::fromText(
      "5ABCAB001R   3   5   0\n"       // ASC sequence 04
      "5ABCAB002C   2   7   3Items  \n"  // ASC sequence 06; the name keeps its blanks
      "5ABCAB003R   4   8   0\n");     // ASC sequence 07, not 08
  struct Case {
    const char* id;
    const char* sequence;
    const char* code;
    bool found;
    char kind;
    int32_t count;
  };
  const std::vector<Case> cases = {
      {"AB001", "04", "5ABC", true, 'R', 3},
      {"AB001", "05", "5ABC", false, '\0', 1},  // equal sequence numbers do not match
      {"AB001", "04", "6ABC", false, '\0', 1},
      {"AB002", "06", "5ABC", true, 'C', 2},
      {"AB003", "08", "5ABC", false, '\0', 1},
      {"AB003", "07", "5ABC", true, 'R', 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + std::string(" ") + c.sequence);
    RepeatMatch m = table.find(
        testing::line({.elementId = c.id, .code = c.code, .sequence = c.sequence}));
    EXPECT_EQ(m.row != nullptr, c.found);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.count, c.count);
  }
  EXPECT_EQ(table.rows()[1].groupName, "Items  ");
  EXPECT_EQ(table.rows()[1].memberCount(), 3);
}

TEST(RepeatTableTest, EmptyLineEndsTheTableAndCrLfIsALineEnd) {
  RepeatTable table = RepeatTable::fromText(
      "5ABCAB001R   3   2   0Name\r\n"
      "\r\n"
      "5ABCAB002R   3   2   0\n");
  ASSERT_EQ(table.rows().size(), 1u);
  EXPECT_EQ(table.rows()[0].groupName, "Name");
  EXPECT_EQ(table.find(testing::line({.elementId = "AB002"})).row, nullptr);
}

TEST(RepeatTableTest, CountBelowOneIsTakenAsOne) {
  RepeatTable table = RepeatTable::fromText("5ABCAB001R   0   2   0\n");
  RepeatMatch m = table.find(testing::line({.elementId = "AB001"}));
  ASSERT_NE(m.row, nullptr);
  EXPECT_EQ(m.count, 1);
}

TEST(RepeatTableTest, RowsAndGroupNamesBeyondTheTableAreNotUsed) {
  std::string text;
  for (int i = 0; i < 1030; ++i) text += "5ABCAB001R   2   2   0\n";
  RepeatTable full = RepeatTable::fromText(text);
  EXPECT_EQ(full.rows().size(), 1023u);
  EXPECT_TRUE(full.rowsCut());
  RepeatTable exactly = RepeatTable::fromText(text.substr(0, 1023 * 23));
  EXPECT_EQ(exactly.rows().size(), 1023u);
  EXPECT_FALSE(exactly.rowsCut());

  std::string name39(39, 'n');
  RepeatTable names = RepeatTable::fromText("5ABCAB001C   2   2   1" + name39 + "\n" +
                                            "5ABCAB002C   2   2   1" + name39 + "XYZ\n");
  EXPECT_EQ(names.rows()[0].groupName, name39);
  EXPECT_EQ(names.rows()[1].groupName, name39);
  EXPECT_EQ(names.namesCut(), std::vector<size_t>{2});
}

TEST(SegmentNameTableTest, EntriesAreSeparatedByCrAndLfIsDropped) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"CR LF", "1MHG MessageHeader\r\n2TRG Transaction\r\n",
       {"1MHG MessageHeader", "2TRG Transaction"}},
      // LF alone separates nothing: the whole file is one entry.
      {"LF only", "1MHG MessageHeader\n2TRG Transaction\n",
       {"1MHG MessageHeader2TRG Transaction"}},
      {"empty line ends the table", "1MHG A\r\n\r\n2TRG B\r\n", {"1MHG A"}},
      {"no final line end", "1MHG A\r\n2TRG B", {"1MHG A", "2TRG B"}},
      {"zero byte ends an entry", std::string("1MHG A\0" "2TRG B\r\n", 15), {"1MHG A", "2TRG B"}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SegmentNameTable::fromBytes(c.bytes).entries(), c.entries);
  }
}

TEST(SegmentNameTableTest, FindsTheFirstEntryOfACode) {
  SegmentNameTable table =
      SegmentNameTable::fromBytes("1MHG First\r\n1MHG Second\r\n2TRG\r\n3MTG:Trailer\r\n");
  EXPECT_EQ(table.find("1MHG"), "First");
  EXPECT_EQ(table.find("3MTG"), "Trailer");  // the separator may be any character
  EXPECT_EQ(table.find("2TRG"), "");         // shorter than five characters: empty name
  EXPECT_EQ(table.find("4XXX"), "");
}

TEST(SegmentNameTableTest, SegmentNameFileDropsTheSeparator) {
  SegmentNameTable table = SegmentNameTable::fromBytes("1MHG MessageHeader\r\n2TRG\r\n3MT\r\n");
  // Per entry: its first four characters, the entry from its sixth on, LF.
  EXPECT_EQ(table.segmentNameFile(), "1MHGMessageHeader\n2TRG\n3MT\n");
}

TEST(SegmentNameTableTest, BytesBeyond65536AreNotUsed) {
  std::string bytes = "1MHG " + std::string(65536, 'a');
  SegmentNameTable table = SegmentNameTable::fromBytes(bytes);
  EXPECT_TRUE(table.bytesCut());
  ASSERT_EQ(table.entries().size(), 1u);
  EXPECT_EQ(table.entries()[0].size(), 65536u);
  EXPECT_FALSE(SegmentNameTable::fromBytes(bytes.substr(0, 65536)).bytesCut());
}

}  // namespace
}  // namespace talmek
