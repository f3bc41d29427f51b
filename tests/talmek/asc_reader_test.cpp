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
};

std::vector<Segment> readAll(const std::string& content, uint64_t* total = nullptr) {
  AscReader reader(content);
  std::vector<Segment> out;
  SegmentLines lines;
  while (reader.nextSegment(lines)) {
    Segment s;
    for (const AscLine& l : lines.stored) s.ids.emplace_back(l.elementId());
    s.linesReadAfter = reader.linesRead();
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
      // A new code on a line whose kind is not E ends the conversion.
      {"new code without E", joinLines({a1, field("2BBB", "B0001"), b1}),
       {{{"A0000"}, 1}}, 1},
      // A line too short to reach the segment code ends the segment, and its kind (none)
      // ends the conversion.
      {"short line", joinLines({a1, a2, "   D", a3}), {{{"A0000", "A0001"}, 2}}, 2},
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
    }
    EXPECT_EQ(total, c.totalRead);
  }
}

TEST(AscReaderTest, EveryPieceOfALongLineIsALineOfItsOwn) {
  // A block of 121 characters that is a field line of 1AAA, so every 121-character piece of
  // a long line made of blocks is a line of the segment: a line of one block is one piece,
  // of two blocks two, of two blocks and the first 30 characters of a third three (the last
  // piece still reaches the segment code). The line end goes with the piece that reaches
  // it and is never a piece of its own.
  std::string block = field("1AAA", "A0001");
  block.resize(121, 'x');
  for (const char* end : {"\n", "\r\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "CR LF" : "LF");
    std::string content = head("1AAA", "A0000") + end + block + end + block + block + end +
                          block + block + block.substr(0, 30) + end + field("1AAA", "A0009") +
                          end;
    uint64_t total = 0;
    std::vector<Segment> got = readAll(content, &total);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ids, (std::vector<std::string>{"A0000", "A0001", "A0001", "A0001", "A0001",
                                                    "A0001", "A0001", "A0009"}));
    EXPECT_EQ(total, 7u);  // 1 + 2 + 3 pieces and A0009
  }
}

TEST(AscReaderTest, LongLineIsReadInPiecesOfAtMost121Characters) {
  // 121 characters and then the line end: one line. 130 characters: a piece of 121 and one
  // of 9; the second does not reach the segment code and ends the run.
  std::string exact = field("1AAA", "A0001");
  exact.resize(121, 'x');
  std::string longer = field("1AAA", "A0002");
  longer.resize(130, 'y');
  uint64_t total = 0;
  std::vector<Segment> got =
      readAll(joinLines({head("1AAA", "A0000"), exact, longer, field("1AAA", "A0003")}), &total);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ids, (std::vector<std::string>{"A0000", "A0001", "A0002"}));
  EXPECT_EQ(total, 3u);  // A0001, A0002's first piece, its 9-character rest
}

TEST(AscReaderTest, StoredLineKeeps120BytesAndZeroPadsShortLines) {
  std::string full = field("1AAA", "A0001");
  full.resize(121, 'x');
  AscReader reader(joinLines({head("1AAA", "A0000"), full}));
  SegmentLines lines;
  ASSERT_TRUE(reader.nextSegment(lines));
  ASSERT_EQ(lines.stored.size(), 2u);
  EXPECT_EQ(lines.stored[0].at(98), ' ');   // the last written column
  EXPECT_EQ(lines.stored[0].at(99), '\0');  // a 99-character line is padded with zeros
  EXPECT_EQ(lines.stored[1].at(119), 'x');
}

TEST(AscReaderTest, LineWithoutElementIdEndsTheConvertedLines) {
  // A zero byte at offset 10 keeps the line in the segment (its code matches) but ends the
  // list of converted lines there.
  std::string blank = field("1AAA", "A0001");
  blank[10] = '\0';
  AscReader reader(joinLines({head("1AAA", "A0000"), field("1AAA", "A0001"), blank,
                              field("1AAA", "A0003")}));
  SegmentLines lines;
  ASSERT_TRUE(reader.nextSegment(lines));
  EXPECT_EQ(lines.stored.size(), 4u);
  EXPECT_EQ(lines.usedCount(), 2u);
  EXPECT_FALSE(lines.cut());
}

TEST(AscReaderTest, SegmentBeyond546LinesKeepsTheFirst546) {
  std::vector<std::string> text = {head("1AAA", "A0000")};
  for (int i = 0; i < 600; ++i) text.push_back(field("1AAA", "A0001"));
  text.push_back(head("2BBB", "B0000"));
  AscReader reader(joinLines(text));
  SegmentLines lines;
  ASSERT_TRUE(reader.nextSegment(lines));
  EXPECT_EQ(lines.stored.size(), 546u);
  EXPECT_EQ(lines.dropped, 55u);
  EXPECT_TRUE(lines.cut());
  EXPECT_EQ(reader.linesRead(), 601u);  // every line is still read and counted
  ASSERT_TRUE(reader.nextSegment(lines));
  EXPECT_EQ(lines.stored[0].elementId(), "B0000");
}

TEST(AscReaderTest, DroppedLinesAfterTheEndOfTheConvertedLinesCutNothing) {
  std::vector<std::string> text = {head("1AAA", "A0000")};
  std::string blank = field("1AAA", "A0001");
  blank[10] = '\0';
  text.push_back(blank);
  for (int i = 0; i < 600; ++i) text.push_back(field("1AAA", "A0001"));
  AscReader reader(joinLines(text));
  SegmentLines lines;
  ASSERT_TRUE(reader.nextSegment(lines));
  EXPECT_GT(lines.dropped, 0u);
  EXPECT_FALSE(lines.cut());
}

TEST(AscReaderTest, SegmentWithAZeroCodeEndsAtTheEndOfTheFile) {
  // "   E" ends 1AAA (its code is missing) and starts a segment whose code is four zero
  // bytes; the end of the file must end it rather than match the empty buffer for ever.
  std::vector<Segment> got = readAll(joinLines({head("1AAA", "A0000"), "   E", "   E"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].ids.size(), 2u);
}

TEST(ColumnNumberTest, ReadsLeadingBlanksThenDigits) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"   3", 3}, {"0012", 12}, {"    ", 0}, {"12 4", 12}, {" 1x2", 1},
      {"-3  ", 0}, {"9999", 9999}, {std::string("\0\0\0\0", 4), 0}};
  for (const auto& [text, value] : cases) EXPECT_EQ(readColumnNumber(text), value) << text;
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
