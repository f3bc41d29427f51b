// The entry list of a segment: root, header group and fields, fields with repetition rows,
// repeated groups, format flags.
#include "tools/talmek/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/talmek/asc_test_util.h"

namespace talmek {
namespace {

using testing::LineSpec;

struct Built {
  SegmentLayout layout;
  std::string report;
  std::string defaults;
};

// Builds the entries of lines after a root named "Root", as a run does after naming.
Built build(const std::vector<LineSpec>& specs, const std::string& repeatText = "") {
  // Every spec goes through the same line parser helper, so the tests feed the builder parsed
  // lines and not hand-filled structures.
  std::vector<AscLine> lines;
  for (const LineSpec& s : specs) lines.push_back(testing::line(s));
  // The registrar is given all four sinks, so they are declared before it and outlive it. Only the
  // report and defaults texts are returned; what goes to standards or console is dropped here.
  StringSink standards, defaults, report, console;
  Registrar registrar("", standards, defaults, report, console);
  RepeatTable repeats = RepeatTable::fromText(repeatText);
  Built out;
  // The root must be entry 0 before the other entries are built: the expected rows count on the
  // header group or the first field landing at index 1.
  startLayout(out.layout, "Root");
  buildSegmentEntries(out.layout, lines, "5ABC", repeats, registrar);
  out.report = report.text();
  out.defaults = defaults.text();
  return out;
}

// A header line is marked by kind 'E' and the description "Header". Its length is the three-digit
// text of the file, so "030" means 30 bytes.
LineSpec headerLine(const char* length) {
  return {.kind = 'E', .elementId = "ABC00", .length = length, .description = "Header"};
}
// The format is two characters, a letter and then a digit or a blank; the default of two blanks
// sets no flags in the expected rows.
LineSpec fieldLine(const char* id, const char* sequence, const char* length,
                   const char* format = "  ") {
  return {.elementId = id, .sequence = sequence, .length = length, .format = format};
}

// Every field of an entry that the converter sets, in one comparable row.
struct Row {
  // The parent, child and sibling values are indexes into the entry list. A 0 in a sibling or
  // child field means there is none, since index 0 is the root; a parent of 0 is the root itself.
  int lev, ofs, leng, parent, childFirst, childLast, siblingNext, siblingPrev, occ;
  int flags1, flags2, decimals;
  std::string name;
  // Compares all members, so one wrong link or offset fails the whole row.
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup when a comparison fails, so it has
// to stay in Row's namespace; otherwise a failure would print raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{lev " << r.lev << " ofs " << r.ofs << " leng " << r.leng << " parent "
            << r.parent << " children " << r.childFirst << ".." << r.childLast << " siblings "
            << r.siblingNext << "/" << r.siblingPrev << " occ " << r.occ << " flags " << r.flags1
            << "/" << r.flags2 << " dec " << r.decimals << " " << r.name << "}";
}

// Flattens the layout into rows, pairing entries with names by index. The three values that are
// the same for every entry here are checked on the way instead of being carried in Row.
std::vector<Row> rows(const SegmentLayout& layout) {
  std::vector<Row> out;
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const mtd::MtdEntry& e = layout.entries[i];
    EXPECT_EQ(e.type, mtd::kChar);
    EXPECT_EQ(e.max, 0);
    EXPECT_EQ(e.depending, 0);
    out.push_back({e.lev, e.ofs, e.leng, e.parent, e.childFirst, e.childLast, e.siblingNext,
                   e.siblingPrev, e.occ, e.flags1, e.flags2, e.decimals, layout.names[i]});
  }
  return out;
}

// The fields of the standard header, entries 2 to 13: lev 10, parent 1, chained siblings.
std::vector<Row> headerFields(int end) {
  // The table is written for the long header, with the sibling links running from 2 to 13; a short
  // header reuses its beginning.
  const std::vector<Row> all = {
      {10, 0, 4, 1, 0, 0, 3, 0, 1, 0, 0, 0, "Identifier"},
      {10, 4, 3, 1, 0, 0, 4, 2, 1, mtd::kNumeric, 0, 0, "Length"},
      {10, 7, 1, 1, 0, 0, 5, 3, 1, 0, 0, 0, "Format"},
      {10, 8, 1, 1, 0, 0, 6, 4, 1, 0, 0, 0, "Version"},
      {10, 9, 1, 1, 0, 0, 7, 5, 1, 0, mtd::kFiller, 0, "Reserved"},
      {10, 10, 2, 1, 0, 0, 8, 6, 1, 0, 0, 0, "ProcLevel"},
      {10, 12, 4, 1, 0, 0, 9, 7, 1, 0, 0, 0, "Iteration"},
      {10, 16, 4, 1, 0, 0, 10, 8, 1, 0, 0, 0, "Ref_Identifier"},
      {10, 20, 2, 1, 0, 0, 11, 9, 1, 0, 0, 0, "Ref_ProcLevel"},
      {10, 22, 4, 1, 0, 0, 12, 10, 1, 0, 0, 0, "Ref_Iteration"},
      {10, 26, 3, 1, 0, 0, 13, 11, 1, 0, 0, 0, "ActionFlag"},
      {10, 29, 1, 1, 0, 0, 0, 12, 1, 0, mtd::kFiller, 0, "Spare"},
  };
  // end is the index after the last header field, so end - 2 rows are kept: 7 gives the five
  // fields up to Reserved (10 bytes), 14 gives all twelve (30 bytes). It must lie between 3 and
  // 14, as back() needs at least one row.
  std::vector<Row> out(all.begin(), all.begin() + (end - 2));
  // A cut chain would still point at the first row left out, so the last kept field gets no next
  // sibling.
  out.back().siblingNext = 0;
  return out;
}

TEST(LayoutTest, HeaderAndTwoFieldsGiveSixteenEntries) {
  Built b = build({headerLine("030"), fieldLine("AB001", "02", "005", "N2"),
                   fieldLine("AB002", "03", "010", "A ")});
  std::vector<Row> expected = {
      // root: length 30 + 5 + 10, its contents entries 1 to 15
      {1, 0, 45, 0, 1, 15, 0, 0, 1, 0, 0, 0, "Root"},
      // the Header group: 30 bytes, long header (entries 2 to 13), followed by AB001
      {5, 0, 30, 0, 2, 13, 14, 0, 1, 0, 0, 0, "Header"},
  };
  for (const Row& r : headerFields(14)) expected.push_back(r);
  // Format "N2" gives the numeric flag and two decimals. The previous sibling is 1, the Header
  // group, and not 13, the last header field, which sits one level deeper.
  expected.push_back({5, 30, 5, 0, 0, 0, 15, 1, 1, mtd::kNumeric, 0, 2, "AB001"});
  expected.push_back({5, 35, 10, 0, 0, 0, 0, 14, 1, mtd::kAlphaBlank, 0, 0, "AB002"});
  EXPECT_EQ(rows(b.layout), expected);
  EXPECT_EQ(b.layout.runningOffset, 45);
  EXPECT_EQ(b.layout.rootLength, 45);
}

TEST(LayoutTest, HeaderOnlySegments) {
  struct Case {
    const char* length;
    int end;  // next free index
  };
  // At most 10 bytes: the short header; 11: the long one, its fields up to offset 30 all
  // the same.
  for (const Case& c : {Case{"010", 7}, Case{"011", 14}, Case{"005", 7}, Case{"030", 14}}) {
    SCOPED_TRACE(c.length);
    Built b = build({headerLine(c.length)});
    int n = std::stoi(c.length);
    // The root and group lengths come from the line and not from the header fields: "005" gives 5
    // although the five short header fields reach offset 10.
    std::vector<Row> expected = {{1, 0, n, 0, 1, c.end - 1, 0, 0, 1, 0, 0, 0, "Root"},
                                 {5, 0, n, 0, 2, c.end - 1, 0, 0, 1, 0, 0, 0, "Header"}};
    for (const Row& r : headerFields(c.end)) expected.push_back(r);
    EXPECT_EQ(rows(b.layout), expected);
    EXPECT_EQ(b.layout.runningOffset, n);
    // A header line alone does not register the segment; that waits for a line after it.
    EXPECT_FALSE(b.layout.registered);
  }
}

TEST(LayoutTest, LineWithoutLengthMakesNoEntryButRegisters) {
  for (const char* length : {"   ", "000"}) {
    SCOPED_TRACE(length);
    Built b = build({headerLine("010"), fieldLine("AB001", "02", length),
                     fieldLine("AB002", "03", "004")});
    // Eight entries are the root, the Header group, five short header fields and AB002 at index 7.
    // AB002 starts at 10, so the empty line used up no bytes.
    ASSERT_EQ(b.layout.entries.size(), 8u);
    EXPECT_EQ(b.layout.names[7], "AB002");
    EXPECT_EQ(b.layout.entries[7].ofs, 10);
    EXPECT_TRUE(b.layout.registered);
    // Registered with the first non-header line, the empty one: one DEFFILE record.
    EXPECT_EQ(b.defaults, "5ABC  ");
  }
}

TEST(LayoutTest, RepeatedFieldConsumesItsOccurrences) {
  // Count 3, kind R: one entry with occ 3; AB001's three lines are consumed, AB002 follows
  // at 10 + 3 * 4.
  Built b = build({headerLine("010"), fieldLine("AB001", "02", "004"),
                   fieldLine("AB001", "03", "004"), fieldLine("AB001", "04", "004"),
                   fieldLine("AB002", "05", "002")},
                  "5ABCAB001R   3   3   0\n");
  ASSERT_EQ(b.layout.entries.size(), 9u);
  // leng is the size of one occurrence, 4, and occ carries the 3; the next offset is 10 + 3 * 4 =
  // 22.
  EXPECT_EQ(rows(b.layout)[7], (Row{5, 10, 4, 0, 0, 0, 8, 1, 3, 0, 0, 0, "AB001"}));
  EXPECT_EQ(rows(b.layout)[8], (Row{5, 22, 2, 0, 0, 0, 0, 7, 1, 0, 0, 0, "AB002"}));
  EXPECT_EQ(b.layout.rootLength, 24);
}

TEST(LayoutTest, RowNameReplacesTheFieldName) {
  Built b = build({headerLine("010"), fieldLine("AB001", "02", "004"),
                   fieldLine("AB001", "03", "004")},
                  "5ABCAB001R   2   3   0Phone Numbers  \n");
  // The name is taken as it stands in the row, trailing blanks included.
  EXPECT_EQ(b.layout.names[7], "Phone Numbers  ");
}

// With a count of 1 the member count of 2 has no effect: there is one level 5 entry without
// children. It takes the row's name but keeps the flags of its line, unlike a real group.
TEST(LayoutTest, GroupRowWithCountOneIsAPlainField) {
  Built b = build({headerLine("010"), fieldLine("AB001", "02", "004", "N ")},
                  "5ABCAB001C   1   3   2Named\n");
  ASSERT_EQ(b.layout.entries.size(), 8u);
  EXPECT_EQ(rows(b.layout)[7],
            (Row{5, 10, 4, 0, 0, 0, 0, 1, 1, mtd::kNumeric, 0, 0, "Named"}));
}

TEST(LayoutTest, RepeatedGroupOfTwoTimesThreeMembers) {
  // Count 2, members of 2, 4 and 1 bytes: group length 7, the next field at 10 + 14 after
  // the six lines of both occurrences.
  Built b = build({headerLine("010"), fieldLine("AB001", "02", "002", "N "),
                   fieldLine("AB002", "03", "004"), fieldLine("AB003", "04", "001"),
                   fieldLine("AB001", "05", "002"), fieldLine("AB002", "06", "004"),
                   fieldLine("AB003", "07", "001"), fieldLine("AB004", "08", "003")},
                  "5ABCAB001C   2   3   3\n");
  std::vector<Row> got = rows(b.layout);
  ASSERT_EQ(got.size(), 12u);
  EXPECT_EQ(got[0], (Row{1, 0, 27, 0, 1, 11, 0, 0, 1, 0, 0, 0, "Root"}));
  // The header's next sibling is the group at 7, not a member.
  EXPECT_EQ(got[1].siblingNext, 7);
  // The group is named after its first line; so its first member, which begins the same,
  // gets the sequence number. No flags on a group or its members.
  EXPECT_EQ(got[7], (Row{5, 10, 7, 0, 8, 10, 11, 1, 2, 0, 0, 0, "AB001"}));
  // Member offsets count from the start of the segment and describe the first occurrence: 10, 12
  // and 16. The lines of the second occurrence make no entries of their own.
  EXPECT_EQ(got[8], (Row{10, 10, 2, 7, 0, 0, 9, 0, 1, 0, 0, 0, "AB001_02"}));
  EXPECT_EQ(got[9], (Row{10, 12, 4, 7, 0, 0, 10, 8, 1, 0, 0, 0, "AB002"}));
  EXPECT_EQ(got[10], (Row{10, 16, 1, 7, 0, 0, 0, 9, 1, 0, 0, 0, "AB003"}));
  EXPECT_EQ(got[11], (Row{5, 24, 3, 0, 0, 0, 0, 7, 1, 0, 0, 0, "AB004"}));
  EXPECT_EQ(b.layout.runningOffset, 27);
}

TEST(LayoutTest, GroupAsTheLastEntryEndsTheRoot) {
  Built b = build({headerLine("010"), fieldLine("AB001", "02", "002"),
                   fieldLine("AB002", "03", "003"), fieldLine("AB001", "04", "002"),
                   fieldLine("AB002", "05", "003")},
                  "5ABCAB001C   2   3   2Items\n");
  std::vector<Row> got = rows(b.layout);
  ASSERT_EQ(got.size(), 10u);
  // The root's last child is the highest index below it, here the group's second member at 9, and
  // not the group itself at 7. Its length is 10 + 2 * 5 = 20.
  EXPECT_EQ(got[0].childLast, 9);
  EXPECT_EQ(got[0].leng, 20);
  EXPECT_EQ(got[7], (Row{5, 10, 5, 0, 8, 9, 0, 1, 2, 0, 0, 0, "Items"}));
  EXPECT_EQ(got[8].name, "AB001");  // "Items" does not begin with AB001
}

TEST(LayoutTest, GroupRowsBelowOneAndGroupsPastTheEnd) {
  // Member count 0 is taken as 1: a group of one member per occurrence.
  Built one = build({headerLine("010"), fieldLine("AB001", "02", "002"),
                     fieldLine("AB001", "03", "002"), fieldLine("AB002", "04", "001")},
                    "5ABCAB001C   2   3   0\n");
  std::vector<Row> got = rows(one.layout);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got[7], (Row{5, 10, 2, 0, 8, 8, 9, 1, 2, 0, 0, 0, "AB001"}));
  EXPECT_EQ(got[9], (Row{5, 14, 1, 0, 0, 0, 0, 7, 1, 0, 0, 0, "AB002"}));

  // Three members asked for, two lines left: the group takes the two that exist.
  Built cut = build({headerLine("010"), fieldLine("AB001", "02", "002"),
                     fieldLine("AB002", "03", "003")},
                    "5ABCAB001C   2   3   3\n");
  got = rows(cut.layout);
  ASSERT_EQ(got.size(), 10u);
  // The count stays 2 although the lines cover one occurrence only, so the group still takes 2 * 5
  // bytes and the running offset ends at 10 + 10 = 20.
  EXPECT_EQ(got[7], (Row{5, 10, 5, 0, 8, 9, 0, 1, 2, 0, 0, 0, "AB001"}));
  EXPECT_EQ(got[0].childLast, 9);
  EXPECT_EQ(cut.layout.runningOffset, 20);
}

TEST(LayoutTest, FormatFlags) {
  struct Case {
    const char* what;
    LineSpec line;
    int flags1, flags2, decimals;
  };
  // The flags add up: the format, the element id and the special field each contribute their own.
  // A digit gives decimals after N or S, but not after A or X.
  const std::vector<Case> cases = {
      {"A blank", {.format = "A "}, mtd::kAlphaBlank, 0, 0},
      {"A digit", {.format = "A1"}, 0, 0, 0},
      {"N digit", {.format = "N2"}, mtd::kNumeric, 0, 2},
      {"N blank", {.format = "N "}, mtd::kNumeric, 0, 0},
      {"S digit", {.format = "S3"}, mtd::kNumeric | mtd::kSigned, 0, 3},
      {"T", {.format = "T "}, mtd::kFormatT, 0, 0},
      {"other", {.format = "X9"}, 0, 0, 0},
      {"filler", {.elementId = "ZZZZZ"}, 0, mtd::kFiller, 0},
      {"deleted", {.elementId = "ZZDEL", .format = "N "}, mtd::kNumeric, mtd::kFiller, 0},
      {"Y/N", {.special = "Y/N", .format = "A "}, mtd::kYesNo | mtd::kAlphaBlank, 0, 0},
      {"date", {.special = "DT8"}, mtd::kDate, 0, 0},
      {"time", {.special = "TI "}, mtd::kTime, 0, 0},
      {"phone", {.special = "PH "}, mtd::kPhone, 0, 0},
      {"Y/ alone", {.special = "Y/ "}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mtd::MtdEntry e;
    applyFormatFlags(testing::line(c.line), e);
    EXPECT_EQ(e.flags1, c.flags1);
    EXPECT_EQ(e.flags2, c.flags2);
    EXPECT_EQ(e.decimals, c.decimals);
  }
}

TEST(LayoutTest, SegmentWithoutHeaderLineLinksNoSelfLoop) {
  Built b = build({fieldLine("AB001", "01", "004"), fieldLine("AB002", "02", "003")});
  std::vector<Row> got = rows(b.layout);
  ASSERT_EQ(got.size(), 3u);
  // With no header group the first field takes index 1 and offset 0, and its previous sibling is
  // 0. A link back to 1, as a field after a header has, would point at itself.
  EXPECT_EQ(got[0], (Row{1, 0, 7, 0, 1, 2, 0, 0, 1, 0, 0, 0, "Root"}));
  EXPECT_EQ(got[1], (Row{5, 0, 4, 0, 0, 0, 2, 0, 1, 0, 0, 0, "AB001"}));
  EXPECT_EQ(got[2], (Row{5, 4, 3, 0, 0, 0, 0, 1, 1, 0, 0, 0, "AB002"}));
}

TEST(LayoutTest, SecondHeaderLineIsAField) {
  // The description begins with "Header" like the first line's, yet the line gets an ordinary
  // level 5 entry named after its element id, at 10 + 2 = 12.
  LineSpec second = fieldLine("ABC99", "03", "004");
  second.description = "Header again";
  Built b = build({headerLine("010"), fieldLine("AB001", "02", "002"), second});
  std::vector<Row> got = rows(b.layout);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[8], (Row{5, 12, 4, 0, 0, 0, 0, 7, 1, 0, 0, 0, "ABC99"}));
  EXPECT_EQ(b.layout.rootLength, 16);
}

TEST(LayoutTest, RootAloneIsNoGroup) {
  Built b = build({});
  // Without lines the child range stays 0 to 0 and the length is 0.
  EXPECT_EQ(rows(b.layout), (std::vector<Row>{{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, "Root"}}));
}

TEST(LayoutTest, HugeCountsDoNotWrap) {
  // A group of 9999 occurrences whose 300 members of 999 bytes are the last lines of the
  // segment: 9999 * 300 * 999 bytes, far past 2^31.
  std::vector<LineSpec> lines = {headerLine("010")};
  for (int i = 0; i < 300; ++i) {
    // Five characters and the terminating null: the ids run from A0000 to A0299, and the first
    // must match the element id in the repetition row.
    char id[6];
    std::snprintf(id, sizeof id, "A%04d", i);
    lines.push_back(fieldLine(id, "01", "999"));
  }
  // The row asks for 9999 members, but only 300 lines exist, so the group is cut to 300 as in the
  // test for groups past the end.
  Built b = build(lines, "5ABCA0000C9999   29999\n");
  // The LL suffix makes the product 64 bits wide; as int it would overflow. The sum is
  // 2,996,700,310, which rootLength has to hold exactly.
  EXPECT_EQ(b.layout.rootLength, 10 + 9999LL * 300 * 999);
  EXPECT_EQ(b.layout.runningOffset, b.layout.rootLength);
  // The entry's own length field is narrower, so it stops at the largest 32-bit value instead of
  // turning negative.
  EXPECT_EQ(b.layout.entries[0].leng, INT32_MAX);
  EXPECT_EQ(b.layout.entries.size(), 7u + 1 + 300);
}

TEST(LayoutTest, EarlyRegistrationRule) {
  struct Case {
    const char* code;
    const char* version;
    bool early;
  };
  // The first row is the base case and the others change one value each: a version starting with
  // 0, a code starting with 0, a blank version, and a version byte above 0x7F, which is negative
  // where char is signed. The last literal is split because a hex escape would otherwise take the
  // following 0 as another digit.
  for (const Case& c : {Case{"5ABC", "10", true}, Case{"5ABC", "01", false},
                        Case{"0ABC", "10", false}, Case{"5ABC", "  ", false},
                        Case{"5ABC", "\xC1" "0", false}}) {
    SCOPED_TRACE(std::string(c.code) + "/" + c.version);
    LineSpec s = headerLine("010");
    s.code = c.code;
    s.standardVersion = c.version;
    EXPECT_EQ(registersEarly(c.code, testing::line(s)), c.early);
  }
}

}  // namespace
}  // namespace talmek
