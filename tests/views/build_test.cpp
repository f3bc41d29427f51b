// Building the fields view: which .mtd file each segment gets, which fields are left, their
// labels; over a metadata directory written with the shared .mtd writer.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "al3/segment.h"
#include "host/views.h"
#include "both_ways.h"
#include "view_fixtures.h"

namespace views_test {
namespace {

// JSON text without the blanks and line ends between its tokens (strings kept as they are).
std::string withoutBlanks(std::string_view json) {
  // Two flags carry the state: inString keeps blanks that belong to a value, and escaped keeps an
  // escaped quote from ending the string. In "a\" b" the backslash sets escaped, the quote after
  // it is copied and clears it, and the blank before b therefore survives.
  std::string out;
  bool inString = false;
  bool escaped = false;
  for (char c : json) {
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

using host::FieldType;
using host::Node;

// Set on FPREM of 5BPI.mtd, where the sign stands in the last column: 00000011500+ has eleven
// digits and a plus sign in its 12 columns.
constexpr uint8_t kS2 = mtd::kNumeric | mtd::kSigned;

// The assignment replaces whatever flags2 fld() had set, so the entry carries kFiller alone there.
Def filler(std::string name, int32_t ofs, int32_t leng) {
  Def d = fld(std::move(name), ofs, leng);
  d.flags2 = mtd::kFiller;
  return d;
}

// Offsets of members count from the start of the line and not from their group, so the recursion
// has to move both. FGRP and its member FG1 are both written at 54 and both end up at 74; moving
// just the group would leave FG1 outside it.
void shift(std::vector<Def>& defs, int32_t by) {
  for (Def& d : defs) {
    d.ofs += by;
    shift(d.members, by);
  }
}

// One line with a header group and the given members after it. The members are written as
// if after a short header; those of a data segment (root "Xyz" or "_" and a digit 4-9) move
// behind its 30-character header, 20 columns further on.
std::vector<uint8_t> segmentFile(const std::string& root, int32_t length, std::vector<Def> members) {
  // The first character of a root is the underscore, so the digit of the code is root[1]. Xyz has
  // no digit to look at and is named outright. For _5BPI the length 60 becomes 80 and FPREM moves
  // from column 10 to 30; _2TRG and _3MTG stay as written.
  if (root == "Xyz" || (root.size() > 1 && root[1] >= '4' && root[1] <= '9')) {
    shift(members, al3::kLongHeaderLength - al3::kShortHeaderLength);
    length += al3::kLongHeaderLength - al3::kShortHeaderLength;
  }
  // The header group goes in after the shift, or it would be moved 20 columns along with the
  // members it has to precede.
  members.insert(members.begin(), headerDef());
  return mtdBytes(root, length, members);
}

class FieldsViewTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share these files and should treat
  // them as fixed. A test that needs one more file adds it under a name that is not used here,
  // since it stays for the tests that run later.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const TempDir& d = *dir_;
    // The segment of most tests: every kind of field.
    writeBytes(d / "5BPI.mtd",
               segmentFile("_5BPI", 60,
                           {fld("FPREM", 10, 12, kS2, 2), fld("FDATE", 22, 6, mtd::kDate),
                            fld("FFLAG", 28, 1, mtd::kYesNo), fld("FNAME", 29, 10),
                            fld("FBLNK", 39, 5), fld("FQ", 44, 3), filler("ZZDEL", 47, 3),
                            [] {
                              // A repeated field takes its length once per occurrence: two times 2
                              // columns from 50 fill 50 to 53. FGRP follows at 54 with two
                              // occurrences of 3 columns and ends at 60, the length given for the
                              // line. These columns must keep adding up when a field is changed.
                              Def rep = fld("FREP", 50, 2, mtd::kNumeric);
                              rep.occ = 2;
                              return rep;
                            }(),
                            grp("FGRP", 54, 3, 2, {fld("FG1", 54, 3)})}));
    // Other versions of it, told apart by the decimals of FPREM.
    writeBytes(d / "5BPI2.mtd", segmentFile("_5BPI", 20, {fld("FPREM", 10, 10, mtd::kNumeric, 0)}));
    // One decimal here, none in 5BPI2.mtd and two in 5BPI.mtd: the same digits give a different
    // number under each, which shows which file was really applied and not just which name was
    // reported.
    writeBytes(d / "5BPI3.mtd", segmentFile("_5BPI", 20, {fld("FPREM", 10, 10, mtd::kNumeric, 1)}));
    writeBytes(d / "5XYZ4.mtd", segmentFile("Xyz", 15, {fld("AMT", 10, 5, mtd::kNumeric)}));
    // The bare code is the name selected when nothing else is: 5BAR.mtd wins over 5BAR7.mtd.
    writeBytes(d / "5BAR7.mtd", segmentFile("_5BAR", 15, {fld("TXT", 10, 5, mtd::kNumeric)}));
    writeBytes(d / "5BAR.mtd", segmentFile("_5BAR", 15, {fld("TXT", 10, 5)}));
    writeBytes(d / "1MHG.mtd", segmentFile("_1MHG", 12, {fld("VERNO", 10, 2)}));
    writeBytes(d / "2TRG.mtd", segmentFile("_2TRG", 12, {fld("VERNO", 10, 2)}));
    // The group has 20 occurrences of 5 columns, a standard of 3 and its version of 2, so the line
    // is 10 + 20 * 5 = 110 long.
    writeBytes(d / "2TCG.mtd",
               segmentFile("_2TCG", 110,
                           {grp("Standard", 10, 5, 20, {fld("StdNo", 10, 3), fld("StdVer", 13, 2)})}));
    // The two files differ only in the decimals of CNT: 00012 reads as 12 with this one and as
    // 0.12 with 3MTG7.mtd.
    writeBytes(d / "3MTG.mtd", segmentFile("_3MTG", 15, {fld("CNT", 10, 5, mtd::kNumeric)}));
    writeBytes(d / "3MTG7.mtd", segmentFile("_3MTG", 15, {fld("CNT", 10, 5, mtd::kNumeric, 2)}));
    // Standard AAA version 01 uses group version 3 of 5BPI; 910 05 group version 7 of 3MTG.
    writeText(d / "STDFILE.MTE", "AAA015BPI3910053MTG7");
    writeText(d / "DEFFILE.MTE", "5XYZ4 5BAR7 ");
    // Pairs the code 5XYZ with the name Xyz, which is the root of 5XYZ4.mtd and the name of the
    // element in the tree, where other segments use an underscore and their code.
    writeText(d / "SEGNAME.MTE", "5XYZXyz\n");
    // A line holds the name of an .mtd file, a field and its label, parted by tabs. The odd lines
    // are there on purpose: a CR before the line end, a line without tabs, a second label for
    // FPREM, a label for another version and a byte that is not UTF-8. Reading must get past each
    // of them, as FG1 on the last line still has to be found.
    writeText(d / "labels.tsv",
              "5BPI\tFPREM\tFull term premium\n"
              "5BPI\tFDATE\tPolicy Effective Date\r\n"
              "5BPI\tFNAME\tInsured name caf\xC3\xA9\n"
              "a line without two tabs\n"
              "5BPI\tFPREM\ta second description is not taken\n"
              "5BPI3\tFPREM\tPremium of version 3\n"
              "5BPI\tFG1\tbad \xFF byte\n");
    mkfifo((d / "5FIF.mtd").c_str(), 0600);
    // Damaged files of version 3 and 4 of 5DMG: the bare code's file is used instead.
    std::vector<uint8_t> sound = segmentFile("_5DMG", 15, {fld("TXT", 10, 5)});
    // The intact file doubles as the source of the damaged ones, which differ from it in one
    // respect each: 5DMG3.mtd ends after 100 bytes, while 5DMG4.mtd has its full size and a link
    // to child 99, far beyond the few entries written. The first can be noticed from the size, the
    // second needs the links checked.
    writeBytes(d / "5DMG.mtd", sound);
    writeBytes(d / "5DMG3.mtd", std::vector<uint8_t>(sound.begin(), sound.begin() + 100));
    std::vector<uint8_t> badLink = sound;
    mtd::putInt32(badLink.data() + mtd::kHeaderSize + 12, 99);  // entry 0's childFirst
    writeBytes(d / "5DMG4.mtd", badLink);
  }
  // The pointer is cleared because HierarchyTest uses the same static member: its own set-up
  // creates a new directory there after this one is gone.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Gives each test an object of its own, so nothing one test has loaded can help or hide a fault
  // in another. The object is built directly in the caller's variable, so the type need not be
  // copyable or movable for this to compile. With labels false, the fields are expected to come
  // out without labels.
  static host::ViewMetadata metadata(bool labels) {
    return host::ViewMetadata(dir_->path().string(), labels);
  }

  // The 5BPI segment element with every kind of value.
  static Node policySegment(bool withFillers = true) {
    // The order of the children is that of the entries in 5BPI.mtd, since the tree is matched
    // against the file. With fillers there are 12 children: the header, six fields, ZZDEL, two
    // FREP and two FGRP. The test of trees that do not follow their file relies on this count and
    // on FPREM being child 1.
    std::vector<Node> children{headerNode(u"5BPI", u"060", u" ", withFillers),
                               field(u"FPREM", u"00000011500+"),
                               field(u"FDATE", u"020416"),
                               field(u"FFLAG", u"Y"),
                               field(u"FNAME", u"caf\u00e9      "),
                               field(u"FBLNK", u"     "),
                               field(u"FQ", u"???")};
    if (withFillers) children.push_back(field(u"ZZDEL", u"XYZ"));
    // Occurrences of a repeated field or group are siblings of the same name. The second of each
    // is blank here, so a view lists FREP and FG1 once although the file declares two.
    children.push_back(field(u"FREP", u"01"));
    children.push_back(field(u"FREP", u"  "));
    children.push_back(named(u"FGRP", {field(u"FG1", u"AB ")}));
    children.push_back(named(u"FGRP", {field(u"FG1", u"   ")}));
    return named(u"_5BPI", std::move(children));
  }

  // Joins the names in view order with single blanks, so one comparison checks which fields are
  // there, how many and in what order. Each UTF-16 unit is narrowed to a char, which is right as
  // long as the names are ASCII. Members of a group appear under their own name without the
  // group's.
  static std::string names(const host::ViewSegment& segment) {
    std::string out;
    for (const host::ViewField& f : segment.fields) {
      out += (out.empty() ? "" : " ") + std::string(f.name.begin(), f.name.end());
    }
    return out;
  }

  // Owned by the running suite, from SetUpTestSuite to TearDownTestSuite, and shared with the
  // derived fixture.
  static TempDir* dir_;
};

TempDir* FieldsViewTest::dir_ = nullptr;

// Follows each kind of value through its flags. 00000011500+ with two decimals becomes 115.00,
// 020416 becomes 2002-04-16, Y becomes true and 01 becomes 1. FBLNK is all blanks, FQ is all
// question marks and ZZDEL is a filler, so those three drop out, as do the blank second
// occurrences of FREP and FGRP.
TEST_F(FieldsViewTest, BlankUnknownAndFillerFieldsAreLeftOutAndTheRestTyped) {
  host::ViewMetadata meta = metadata(false);
  host::FieldsView view = viewBothWays(named(u"root", {policySegment()}), meta);
  ASSERT_EQ(view.segments.size(), 1u);
  const host::ViewSegment& s = view.segments[0];
  EXPECT_TRUE(s.code == u"5BPI");
  EXPECT_EQ(s.metadataFile, "5BPI");
  // The header's fields are not listed: the view tells the header by its columns.
  EXPECT_EQ(names(s), "FPREM FDATE FFLAG FNAME FREP FG1");
  struct Expected {
    FieldType type;
    std::u16string value;
  };
  const std::vector<Expected> expected = {
      {FieldType::kNumber, u"115.00"},   {FieldType::kDate, u"2002-04-16"},
      {FieldType::kBoolean, u"true"},    {FieldType::kText, u"caf\u00e9"},
      {FieldType::kNumber, u"1"},        {FieldType::kText, u"AB"}};
  // An ASSERT, because the loop below indexes s.fields by the expected count and would run past
  // the end of a shorter list.
  ASSERT_EQ(s.fields.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.fields[i].value.type, expected[i].type);
    EXPECT_TRUE(s.fields[i].value.value == expected[i].value);
    EXPECT_FALSE(s.fields[i].label.has_value());
  }
}

// ZZDEL stands between FQ and FREP in the file but not in this tree. Were the missing filler taken
// for a mismatch, the segment would fall back to text: the header's Identifier and Length would be
// listed first and FPREM would not be a number.
TEST_F(FieldsViewTest, FillersTheParserSkippedDoNotDisturbTheMatching) {
  host::ViewMetadata meta = metadata(false);
  host::FieldsView view =
      viewBothWays(named(u"root", {policySegment(false)}), meta);
  ASSERT_EQ(view.segments.size(), 1u);
  EXPECT_EQ(names(view.segments[0]), "FPREM FDATE FFLAG FNAME FREP FG1");
  EXPECT_EQ(view.segments[0].fields[0].value.type, FieldType::kNumber);
}

TEST_F(FieldsViewTest, LabelsComeFromLabelsTsvOfTheFileUsed) {
  host::ViewMetadata meta = metadata(true);
  host::FieldsView view = viewBothWays(named(u"root", {policySegment()}), meta);
  const host::ViewSegment& s = view.segments.at(0);
  // Returns nullopt both for a field without a label and for a name that is not in the view. The
  // last two checks use one of each: FFLAG is listed but has no line in labels.tsv, while
  // Identifier is a header field and not listed at all.
  auto labelOf = [&](std::u16string_view name) -> std::optional<std::u16string> {
    for (const host::ViewField& f : s.fields) {
      if (f.name == name) return f.label;
    }
    return std::nullopt;
  };
  EXPECT_TRUE(labelOf(u"FPREM") == u"Full term premium");     // the first line counts
  EXPECT_TRUE(labelOf(u"FDATE") == u"Policy Effective Date");  // CR dropped
  EXPECT_TRUE(labelOf(u"FNAME") == u"Insured name caf\u00e9");
  EXPECT_TRUE(labelOf(u"FG1") == u"bad \uFFFD byte");
  EXPECT_FALSE(labelOf(u"FFLAG").has_value());
  EXPECT_FALSE(labelOf(u"Identifier").has_value());
}

// Puts the ways of choosing a file into one message. The first 5BPI has a blank version and takes
// 3 from the standard AAA 01 in 2TCG; the second names version 2 itself, which wins over that
// list. 5XYZ has no file under its bare code and takes 5XYZ4 from DEFFILE.MTE, while 5BAR has one
// and keeps it. 3MTG gets 7 from the entry for 910 05.
TEST_F(FieldsViewTest, EachSegmentGetsTheFileThePluginWouldChoose) {
  std::vector<Node> standards;
  // One filled occurrence and 19 blank ones make up the 20 that 2TCG.mtd declares for the group.
  standards.push_back(named(u"Standard", {field(u"StdNo", u"AAA"), field(u"StdVer", u"01")}));
  for (int i = 1; i < 20; ++i) {
    standards.push_back(named(u"Standard", {field(u"StdNo", u"   "), field(u"StdVer", u"  ")}));
  }
  std::vector<Node> tcg{headerNode(u"2TCG", u"110", u" ")};
  tcg.insert(tcg.end(), standards.begin(), standards.end());
  // Both segments get the same element name and the same digits, so the version character in the
  // header and the place in the message are all that can lead to different files.
  auto bpi = [](std::u16string version, std::u16string premium) {
    return named(u"_5BPI", {headerNode(u"5BPI", u"020", std::move(version)),
                            field(u"FPREM", std::move(premium))});
  };
  // 1MHG and 3MTG stand outside the Tran elements and are expected with transaction 0; the
  // segments inside get 1 and 2 by the order of their Tran. Their index runs on through the whole
  // message and does not restart with a transaction.
  Node root = named(
      u"root",
      {named(u"_1MHG", {headerNode(u"1MHG", u"012", u" "), field(u"VERNO", u"5")}),
       named(u"Tran", {named(u"_2TRG", {headerNode(u"2TRG", u"012", u" "), field(u"VERNO", u"05")}),
                       named(u"_2TCG", tcg),
                       bpi(u" ", u"0000001234"),      // by the version list: 5BPI3
                       bpi(u"2", u"0000001234")}),    // by its version character: 5BPI2
       named(u"Tran", {named(u"_2TRG", {headerNode(u"2TRG", u"012", u" "), field(u"VERNO", u"05")}),
                       named(u"Xyz", {headerNode(u"5XYZ", u"015", u" "), field(u"AMT", u"00042")}),
                       named(u"_5BAR", {headerNode(u"5BAR", u"015", u" "), field(u"TXT", u"hello")}),
                       named(u"_5NON", {headerNode(u"5NON", u"015", u" "), field(u"X", u"060 ")})}),
       named(u"_3MTG", {headerNode(u"3MTG", u"015", u" "), field(u"CNT", u"00012")})});
  host::ViewMetadata meta = metadata(true);
  host::FieldsView view = viewBothWays(root, meta);
  struct Expected {
    std::u16string code;
    size_t transaction;
    std::string file;
  };
  const std::vector<Expected> expected = {
      {u"1MHG", 0, "1MHG"}, {u"2TRG", 1, "2TRG"}, {u"2TCG", 1, "2TCG"}, {u"5BPI", 1, "5BPI3"},
      {u"5BPI", 1, "5BPI2"}, {u"2TRG", 2, "2TRG"}, {u"5XYZ", 2, "5XYZ4"}, {u"5BAR", 2, "5BAR"},
      {u"5NON", 2, ""},     {u"3MTG", 0, "3MTG7"}};
  ASSERT_EQ(view.segments.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(view.segments[i].index, i);
    EXPECT_TRUE(view.segments[i].code == expected[i].code);
    EXPECT_EQ(view.segments[i].transaction, expected[i].transaction);
    EXPECT_EQ(view.segments[i].metadataFile, expected[i].file);
  }
  auto value = [&](size_t segment, std::u16string_view name) {
    for (const host::ViewField& f : view.segments[segment].fields) {
      if (f.name == name) return f.value;
    }
    return host::TypedValue{FieldType::kText, u"(none)", 0};
  };
  EXPECT_TRUE(value(3, u"FPREM").value == u"123.4");  // 5BPI3: one decimal
  EXPECT_TRUE(value(4, u"FPREM").value == u"1234");   // 5BPI2: none
  EXPECT_TRUE(value(6, u"AMT").value == u"42");       // 5XYZ4: by the default version
  EXPECT_TRUE(value(9, u"CNT").value == u"0.12");     // 3MTG7 through 1MHG's VERNO
  // Without a file the fields stay text, still without blanks.
  EXPECT_EQ(value(8, u"Length").type, FieldType::kText);
  EXPECT_TRUE(value(8, u"Length").value == u"015");
  EXPECT_TRUE(value(8, u"X").value == u"060");
  EXPECT_EQ(names(view.segments[8]), "Identifier Length X");
  // A label of one version does not label another.
  EXPECT_FALSE(view.segments[4].fields.back().label.has_value());
  ASSERT_TRUE(view.segments[3].fields.back().label.has_value());
  EXPECT_TRUE(*view.segments[3].fields.back().label == u"Premium of version 3");
}

// segmentCodes is matched to the segments by position. The element name Unlisted neither has the
// form of an underscore and a code nor appears in SEGNAME.MTE, so the name itself does not lead to
// 5BAR.
TEST_F(FieldsViewTest, CodesFromTheBitstreamWinOverElementNames) {
  host::ViewMetadata meta = metadata(false);
  host::ViewBuildOptions options;
  options.segmentCodes = {"5BAR"};
  host::FieldsView view = viewBothWays(
      named(u"root", {named(u"Unlisted", {headerNode(u"5BAR", u"015", u" "), field(u"TXT", u"x")})}),
      meta, options);
  ASSERT_EQ(view.segments.size(), 1u);
  EXPECT_TRUE(view.segments[0].code == u"5BAR");
  EXPECT_EQ(view.segments[0].metadataFile, "5BAR");
}

// The header is spelled out with blanks in its columns, 4 + 3 + 1 + 1 + 1 = 10, and TXT holds
// question marks, so no value is left to show. The segment must keep its place even so: the one
// after it has index 1, and parents and ids refer to segments by index.
TEST_F(FieldsViewTest, ASegmentWithoutFieldsLeftIsStillListed) {
  host::ViewMetadata meta = metadata(false);
  Node empty = named(u"_5BAR", {named(u"Header", {field(u"Identifier", u"    "),
                                                  field(u"Length", u"   "), field(u"Format", u" "),
                                                  field(u"Version", u" "), field(u"Reserved", u" ")}),
                                field(u"TXT", u"?????")});
  host::FieldsView view = viewBothWays(named(u"root", {empty, policySegment()}), meta);
  ASSERT_EQ(view.segments.size(), 2u);
  EXPECT_EQ(view.segments[0].metadataFile, "5BAR");
  EXPECT_TRUE(view.segments[0].fields.empty());
  EXPECT_EQ(view.segments[1].index, 1u);
}

TEST_F(FieldsViewTest, ATreeThatDoesNotFollowItsFileStaysText) {
  host::ViewMetadata meta = metadata(false);
  // One tree has a field too many, the other a wrong name. Typing is given up for the whole
  // segment, even for fields that would still match. As text, the header's Identifier and Length
  // are listed, then FPREM or OTHER, FDATE, FFLAG, FNAME, ZZDEL, FREP and FG1, which makes 9;
  // NOTINFILE makes it 10 in the larger tree of 13 children.
  Node extra = policySegment();
  extra.children.push_back(field(u"NOTINFILE", u"1"));
  Node renamed = policySegment();
  // Child 0 is the header, so this renames FPREM.
  renamed.children[1].name = u"OTHER";
  for (const Node& segment : {extra, renamed}) {
    host::FieldsView view = viewBothWays(named(u"root", {segment}), meta);
    ASSERT_EQ(view.segments.size(), 1u);
    for (const host::ViewField& f : view.segments[0].fields) {
      EXPECT_EQ(f.value.type, FieldType::kText);
    }
    // Blank and unknown values are still left out; fillers cannot be known without the file.
    EXPECT_EQ(view.segments[0].fields.size(), segment.children.size() == 13 ? 10u : 9u);
  }
}

TEST_F(FieldsViewTest, OnlyRegularFilesAreRead) {
  // 5FIF.mtd is a FIFO: opening it for reading would block a reader that did not check.
  host::ViewMetadata meta = metadata(false);
  host::FieldsView view = viewBothWays(
      named(u"root", {named(u"_5FIF", {headerNode(u"5FIF", u"015", u" "), field(u"A", u"1")})}),
      meta);
  ASSERT_EQ(view.segments.size(), 1u);
  EXPECT_EQ(view.segments[0].metadataFile, "");
}

TEST_F(FieldsViewTest, DamagedFilesCountAsMissing) {
  host::ViewMetadata meta = metadata(false);
  // Version 3 is the file cut short and version 4 the one with the bad link. Both must lead to the
  // bare code's file, as if the versioned one did not exist, and layout->file tells which file was
  // used, without its extension.
  for (char version : {'3', '4'}) {
    SCOPED_TRACE(version);
    auto layout = meta.resolve("", "5DMG", version);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->file, "5DMG");
  }
}

TEST_F(FieldsViewTest, NamesWithPathSeparatorsAreNeverOpened) {
  // A sound file at a/bcd.mtd below the directory: the code "a/bc" with version character d
  // would name it if names were not checked.
  std::filesystem::create_directory(*dir_ / "a");
  writeBytes(*dir_ / "a" / "bcd.mtd", segmentFile("_5BAR", 15, {fld("TXT", 10, 5)}));
  host::ViewMetadata meta = metadata(false);
  // With a version character the file name is the code followed by it, a/bcd here; with 0 it is
  // the code alone, so the next line reaches for the same file by the other route. The last check
  // finds 5BAR in the same object, which shows that the directory can be read and that the names
  // are what is refused.
  EXPECT_EQ(meta.resolve("", "a/bc", 'd'), nullptr);
  EXPECT_EQ(meta.resolve("", "a/bcd", 0), nullptr);
  EXPECT_NE(meta.resolve("", "5BAR", 0), nullptr);
}

TEST_F(FieldsViewTest, EachMetadataDirectoryGivesItsOwnFilesOnOneThread) {
  // Two directories holding a 5BAR.mtd of other lengths, and one without: what a thread
  // remembers of one object is never what another gives, whichever order they are asked in
  // and whether one lies where another was.
  std::filesystem::create_directory(*dir_ / "other");
  std::filesystem::create_directory(*dir_ / "empty");
  writeBytes(*dir_ / "other" / "5BAR.mtd", segmentFile("_5BAR", 25, {fld("TXT", 10, 15)}));
  host::ViewMetadata here = metadata(false);
  host::ViewMetadata other((*dir_ / "other").string(), false);
  // The second round asks the same objects again after others have been used in between, so an
  // answer remembered for one directory and handed out for another would show. mine is still read
  // after other has resolved its own file, so a layout must stay valid across calls on another
  // object.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const host::ViewMetadata::Layout* mine = here.resolve("", "5BAR", 0);
    const host::ViewMetadata::Layout* theirs = other.resolve("", "5BAR", 0);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(mine->entries[0].leng, theirs->entries[0].leng);
    // Entry 0 is the whole line. Both files get the same 20 columns for the longer header, 15 + 20
    // = 35 and 25 + 20 = 45, so the difference stays 10.
    EXPECT_EQ(theirs->entries[0].leng - mine->entries[0].leng, 10) << "the other file is longer";
    // none is destroyed at the end of each pass, and the next one may be built at the same
    // address. Anything a thread remembers by address alone would then answer for an object that
    // no longer exists.
    for (int k = 0; k < 2; ++k) {
      host::ViewMetadata none((*dir_ / "empty").string(), false);
      EXPECT_EQ(none.resolve("", "5BAR", 0), nullptr);
    }
  }
}

// The threads share meta and the const tree, while each call of viewBothWays makes its own views
// and elements. All start with nothing loaded, so the first use of 5BPI.mtd and of the labels can
// happen in several threads at once. A pass counts when the second segment, the one without
// fillers, is complete: 8 threads times 50 passes give 400.
TEST_F(FieldsViewTest, OneMetadataServesManyThreads) {
  host::ViewMetadata meta = metadata(true);
  const Node root = named(u"root", {policySegment(), policySegment(false)});
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        host::FieldsView view = viewBothWays(root, meta);
        if (view.segments.size() == 2 && view.segments[1].fields.size() == 6 &&
            view.segments[1].metadataFile == "5BPI") {
          ++good;
        }
      }
    });
  }
  // The threads hold references to meta, root and good, so they must be joined before these go out
  // of scope and before the count is read.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 400);
}

// ---- hierarchy and the nested view ----------------------------------------------------------

class HierarchyTest : public FieldsViewTest {
 protected:
  // This hides the base's static function, so the base has to be called by name, and first,
  // because it creates the directory written to below. The tear-down is inherited and removes the
  // directory.
  static void SetUpTestSuite() {
    FieldsViewTest::SetUpTestSuite();
    // The offsets already count the 30-character header, which is why mtdBytes is called directly
    // and not through segmentFile, which would move them again. The length is 30 + 5 = 35. WHEN
    // covers the same columns as DATA; the trees leave it blank, so it does not reach the view.
    for (const char* code : {"5BIS", "5PLC", "5LOC", "5RMK"}) {
      writeBytes(*dir_ / (std::string(code) + ".mtd"),
                 mtdBytes(std::string("_") + code, 35,
                          {oddlyNamedLongHeader(), fld("DATA", 30, 5),
                           fld("WHEN", 30, 5, mtd::kDate)}));
    }
  }

  // A data segment: level, iteration, the parent reference, and DATA.
  static Node data(std::u16string code, std::u16string level, std::u16string iteration,
                   std::u16string parent, std::u16string data) {
    // parent is the reference as it stands in the header, ten characters: a code of 4, a level of
    // 2 and an iteration of 4. 5BISB10001 names the 5BIS with level B1 and iteration 0001; ten
    // blanks name no parent.
    return named(u"_" + code, {oddlyNamedHeaderNode(code, u"035", level, iteration, parent),
                               field(u"DATA", data), field(u"WHEN", u"     ")});
  }
  // Segments with the short header, which have no level, iteration or parent. Their one field is
  // blank, at the width its .mtd file gives it, so they appear in a view without fields.
  static Node framing(std::u16string code, std::u16string length) {
    std::vector<Node> children{headerNode(code, length, u" ")};
    children.push_back(field(code == u"3MTG" ? u"CNT" : u"VERNO",
                             code == u"3MTG" ? u"     " : u"  "));
    return named(u"_" + code, std::move(children));
  }

  // Three levels (insured, policy, location), an orphan, a bundled second insured whose policy
  // has the first one's level and iteration, a remark under the first insured after the second
  // one came, and a second transaction whose policy names an insured of the first.
  static Node message() {
    const std::u16string none = u"          ";
    return named(
        u"root",
        {framing(u"1MHG", u"012"),
         named(u"Tran", {framing(u"2TRG", u"012"),
                         data(u"5BIS", u"B1", u"0001", none, u"ins1 "),
                         data(u"5PLC", u"P1", u"0001", u"5BISB10001", u"pol1 "),
                         data(u"5LOC", u"L1", u"0001", u"5PLCP10001", u"loc1 "),
                         data(u"5RMK", u"R1", u"0001", u"5XXXX10009", u"orph "),
                         data(u"5BIS", u"B1", u"0002", none, u"ins2 "),
                         data(u"5PLC", u"P1", u"0001", u"5BISB10002", u"pol2 "),
                         data(u"5LOC", u"L1", u"0001", u"5PLCP10001", u"loc2 "),
                         data(u"5RMK", u"R1", u"0002", u"5BISB10001", u"rmk1 ")}),
         named(u"Tran", {framing(u"2TRG", u"012"),
                         data(u"5PLC", u"P1", u"0001", u"5BISB10001", u"pol3 ")}),
         framing(u"3MTG", u"015")});
  }
};

// A reference goes to the latest earlier segment in the same transaction with that code, level and
// iteration. 5PLCP10001 fits segments 3 and 7, and the location at 8 gets 7. 5BISB10001 at 9
// reaches back to 2, past the other insured at 6, whose iteration differs. Segment 11 names the
// same insured from the second transaction and stays without a parent, like the orphan at 5.
TEST_F(HierarchyTest, IdsParentsLevelsAndIterationsFromTheHeaderColumns) {
  host::ViewMetadata meta = metadata(false);
  host::FieldsView view = viewBothWays(message(), meta);
  struct Expected {
    std::u16string code;
    std::optional<size_t> parent;
    std::u16string level;      // as read, empty for no header
    std::u16string iteration;  // as read
  };
  const std::optional<size_t> top;
  const std::vector<Expected> expected = {
      {u"1MHG", top, u"", u""},       {u"2TRG", top, u"", u""},
      {u"5BIS", top, u"B1", u"0001"}, {u"5PLC", 2, u"P1", u"0001"},
      {u"5LOC", 3, u"L1", u"0001"},   {u"5RMK", top, u"R1", u"0001"},
      {u"5BIS", top, u"B1", u"0002"}, {u"5PLC", 6, u"P1", u"0001"},
      {u"5LOC", 7, u"L1", u"0001"},   {u"5RMK", 2, u"R1", u"0002"},
      {u"2TRG", top, u"", u""},       {u"5PLC", top, u"P1", u"0001"},
      {u"3MTG", top, u"", u""}};
  ASSERT_EQ(view.segments.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const host::ViewSegment& s = view.segments[i];
    EXPECT_EQ(s.index, i);
    EXPECT_TRUE(s.code == expected[i].code);
    EXPECT_EQ(s.parent, expected[i].parent);
    EXPECT_EQ(s.header.present, !expected[i].level.empty());
    EXPECT_TRUE(s.header.level == expected[i].level);
    EXPECT_TRUE(s.header.iteration == expected[i].iteration);
    // The header's members are no fields of the view, whatever the metadata names them.
    for (const host::ViewField& f : s.fields) EXPECT_TRUE(f.name == u"DATA") << names(s);
  }
}

TEST_F(HierarchyTest, NestedViewByHand) {
  host::ViewMetadata meta = metadata(false);
  host::ViewBuildOptions options;
  options.source = host::MessageSource{"in.zip", "f.al3", 1, 57};
  host::FieldsView view = viewBothWays(message(), meta, options);
  // Leaves its object open: the caller adds either the closing brace or a children list and then
  // the brace. That way one helper serves leaves and parents, and the braces in the expected text
  // show the nesting. The iteration is passed as a number, 0001 as 1, and null stands for a header
  // without one.
  auto seg = [](const std::string& id, const std::string& code, const std::string& transaction,
                const std::string& parent, const std::string& level,
                const std::string& iteration, const std::string& fields) {
    return "{\"id\":" + id + ",\"code\":\"" + code + "\",\"transaction\":" + transaction +
           ",\"parent\":" + parent + ",\"level\":" + level + ",\"iteration\":" + iteration +
           ",\"fields\":[" + fields + "]";
  };
  auto datum = [](const std::string& text) {
    return "{\"name\":\"DATA\",\"value\":\"" + text + "\"}";
  };
  // Segments outside a transaction come first, so 12 stands next to 0 although it ends the
  // message. Within a transaction, children are printed inside their parent, so 9 comes before 5
  // and the ids are out of order; they are still the indexes of the view, which is what parent
  // refers to.
  const std::string expected =
      "{\"source\":{\"file\":\"in.zip\",\"member\":\"f.al3\",\"message\":1,\"offset\":57},"
      "\"segments\":[" +
      seg("0", "1MHG", "0", "null", "null", "null", "") + "}," +
      seg("12", "3MTG", "0", "null", "null", "null", "") + "}],"
      "\"transactions\":[{\"transaction\":1,\"segments\":[" +
      seg("1", "2TRG", "1", "null", "null", "null", "") + "}," +
      seg("2", "5BIS", "1", "null", "\"B1\"", "1", datum("ins1")) + ",\"children\":[" +
      seg("3", "5PLC", "1", "2", "\"P1\"", "1", datum("pol1")) + ",\"children\":[" +
      seg("4", "5LOC", "1", "3", "\"L1\"", "1", datum("loc1")) + "}]}," +
      seg("9", "5RMK", "1", "2", "\"R1\"", "2", datum("rmk1")) + "}]}," +
      seg("5", "5RMK", "1", "null", "\"R1\"", "1", datum("orph")) + "}," +
      seg("6", "5BIS", "1", "null", "\"B1\"", "2", datum("ins2")) + ",\"children\":[" +
      seg("7", "5PLC", "1", "6", "\"P1\"", "1", datum("pol2")) + ",\"children\":[" +
      seg("8", "5LOC", "1", "7", "\"L1\"", "1", datum("loc2")) + "}]}]}]},"
      "{\"transaction\":2,\"segments\":[" +
      seg("10", "2TRG", "2", "null", "null", "null", "") + "}," +
      seg("11", "5PLC", "2", "null", "\"P1\"", "1", datum("pol3")) + "}]}]}";
  host::ViewOptions compact;
  compact.compact = true;
  EXPECT_EQ(host::renderNestedJson(view, compact), expected);
  // The pretty form is the same document.
  EXPECT_EQ(withoutBlanks(host::renderNestedJson(view, host::ViewOptions{})), expected);
}

// Here 3MTG keeps its place after the transaction, where the JSON form moves such segments to the
// front. Attributes without a value are left out and not written as null: 5BIS has no parent
// attribute and 3MTG neither level nor iteration. A segment with nothing inside closes itself.
TEST_F(HierarchyTest, NestedXmlHoldsChildrenInsideTheirParents) {
  host::ViewMetadata meta = metadata(false);
  Node root = named(u"root", {named(u"Tran", {data(u"5BIS", u"B1", u"0001", u"          ", u"a"),
                                             data(u"5PLC", u"P1", u"0001", u"5BISB10001", u"b")}),
                             framing(u"3MTG", u"015")});
  host::FieldsView view = viewBothWays(root, meta);
  EXPECT_EQ(host::renderNestedXml(view, host::ViewOptions{}),
            "<message file=\"\" index=\"0\" offset=\"0\">\n"
            "  <transaction number=\"1\">\n"
            "    <segment id=\"0\" code=\"5BIS\" transaction=\"1\" level=\"B1\" iteration=\"1\">\n"
            "      <field name=\"DATA\" type=\"text\">a</field>\n"
            "      <segment id=\"1\" code=\"5PLC\" transaction=\"1\" parent=\"0\" level=\"P1\" "
            "iteration=\"1\">\n"
            "        <field name=\"DATA\" type=\"text\">b</field>\n"
            "      </segment>\n"
            "    </segment>\n"
            "  </transaction>\n"
            "  <segment id=\"2\" code=\"3MTG\" transaction=\"0\" />\n"
            "</message>\n");
}

TEST_F(HierarchyTest, HeaderCharactersFromTheBitstreamWinOverTheTree) {
  host::ViewMetadata meta = metadata(false);
  // By the tree alone the 5PLC would belong to segment 0, since its reference is 5BISB10001. The
  // bytes given below say B2 in place of B1, so a parent of 0 would mean that the tree had been
  // used. In those bytes the level starts at column 10, the iteration at 12 and the parent
  // reference at 16.
  Node root = named(u"root", {data(u"5BIS", u"B1", u"0001", u"          ", u"a"),
                             data(u"5PLC", u"P1", u"0001", u"5BISB10001", u"b"),
                             named(u"Unknown", {field(u"X", u"1")})});
  host::ViewBuildOptions options;
  options.segmentCodes = {"5BIS", "5PLC", "5ZZZ"};
  // The second segment's bytes name another parent; the third has no .mtd file, and its
  // header is read from its bytes alone (cut short: the rest reads as blanks).
  options.segmentHeaders = {u"", u"5PLC035 1 P10001" u"5BISB20001",
                            u"5ZZZ035   Z10007" u"5BIS"};
  host::FieldsView view = viewBothWays(root, meta, options);
  ASSERT_EQ(view.segments.size(), 3u);
  EXPECT_TRUE(view.segments[0].header.level == u"B1");  // from the tree
  EXPECT_EQ(view.segments[1].parent, std::nullopt);     // 5BIS B2 0001 is not there
  EXPECT_FALSE(view.segments[2].typed);
  EXPECT_TRUE(view.segments[2].header.level == u"Z1");
  EXPECT_TRUE(view.segments[2].header.iteration == u"0007");
  // The bytes end after the parent's code, at 20 characters. The level past the end comes back as
  // two blanks, its full width, and not as an empty string; with a blank level and iteration the
  // code 5BIS alone does not find segment 0.
  EXPECT_TRUE(view.segments[2].header.parentLevel == u"  ");
  EXPECT_EQ(view.segments[2].parent, std::nullopt);
}

TEST_F(HierarchyTest, MembersOfRepeatedGroupsAreTypedFromTheirOwnFlags) {
  // A group's members carry flags of their own when the metadata gives them some.
  writeBytes(*dir_ / "5GRP.mtd",
             mtdBytes("_5GRP", 46,
                      {oddlyNamedLongHeader(),
                       grp("Violation", 30, 8, 2, {fld("VIODT", 30, 6, mtd::kDate),
                                                   fld("VIOPT", 36, 2, mtd::kNumeric)})}));
  host::ViewMetadata meta = metadata(false);
  // Used for its header; the two groups take the place of the DATA and WHEN children it adds.
  Node segment = data(u"5GRP", u"G1", u"0001", u"          ", u"");
  segment.children.resize(1);  // the header only
  segment.children.push_back(named(u"Violation", {field(u"VIODT", u"240611"), field(u"VIOPT", u"02")}));
  segment.children.push_back(named(u"Violation", {field(u"VIODT", u"690101"), field(u"VIOPT", u"  ")}));
  host::FieldsView view = viewBothWays(named(u"root", {segment}), meta);
  ASSERT_EQ(view.segments.size(), 1u);
  ASSERT_TRUE(view.segments[0].typed);
  const std::vector<host::ViewField>& f = view.segments[0].fields;
  // Two groups of two members would make four fields, but the blank VIOPT of the second drops out.
  // The two dates lie on either side of the century split: 24 is read as 2024 and 69 as 1969.
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].value.type, FieldType::kDate);
  EXPECT_TRUE(f[0].value.value == u"2024-06-11");
  EXPECT_TRUE(f[1].value.value == u"2");
  EXPECT_TRUE(f[2].value.value == u"1969-01-01");
}

TEST_F(HierarchyTest, ChainsNestNoDeeperThanTheLimit) {
  host::ViewMetadata meta = metadata(false);
  std::vector<Node> chain;
  const size_t count = host::kMaxSegmentNesting + 3;
  // Pads to the four columns of an iteration, 7 to 0007. The number must not exceed 9999: with
  // five digits the unsigned subtraction would wrap round and ask for a huge string.
  auto iteration = [](size_t i) {
    std::string digits = std::to_string(i);
    return std::u16string(4 - digits.size(), u'0') + std::u16string(digits.begin(), digits.end());
  };
  for (size_t i = 0; i < count; ++i) {
    // Each segment names the one before it, which makes a single chain. The first must take the
    // blank branch, since i - 1 would wrap round at 0.
    chain.push_back(data(u"5LOC", u"L1", iteration(i),
                         i == 0 ? u"          " : u"5LOCL1" + iteration(i - 1), u"x"));
  }
  host::FieldsView view = viewBothWays(named(u"root", {named(u"Tran", chain)}), meta);
  // The limit does not touch the view itself: parent is set all along the chain, and only
  // nestSegments breaks it into pieces.
  for (size_t i = 1; i < count; ++i) EXPECT_EQ(view.segments[i].parent, i - 1);
  const host::SegmentNesting nesting = host::nestSegments(view);
  ASSERT_EQ(nesting.tops.size(), 1u);
  // 0 holds 1, which holds 2, ... down to 63; 64 would be the 65th level and starts again at
  // the top, holding 65, which holds 66.
  const size_t limit = host::kMaxSegmentNesting;
  // With a limit of 64 the chain has 67 segments, 0 to 66. Segment 63 gets an empty list although
  // 64 names it as its parent, so 64 must turn up among the tops, or it would be lost from the
  // output together with 65 and 66.
  EXPECT_EQ(nesting.tops[0].second, (std::vector<size_t>{0, limit}));
  EXPECT_EQ(nesting.children[limit - 1], std::vector<size_t>{});
  EXPECT_EQ(nesting.children[limit], std::vector<size_t>{limit + 1});
  EXPECT_EQ(nesting.children[limit + 1], std::vector<size_t>{limit + 2});
}

// Segments kept whole are the name-value elements among the segments: under the root and
// under its Tran elements (at any depth), never the members of a segment.
TEST(KeptSegments, CountedUnderTheRootAndItsTransactions) {
  struct Case {
    const char* what;
    Node root;
    size_t kept;
  };
  // field() gives an element with a name and a value, named() one with a name and children. That
  // difference is what is counted, as both have names in the form of a segment's.
  const Node kept = field(u"_5ZZZ", u"5ZZZ040 kept as it came");
  const Node parsed = named(u"_5BPI", {field(u"FPREM", u"1"), field(u"FNAME", u"x")});
  const std::vector<Case> cases = {
      {"no segments", named(u"root"), 0},
      {"parsed segments only", named(u"root", {parsed, parsed}), 0},
      {"kept at the top", named(u"root", {kept, parsed, kept}), 2},
      {"kept in transactions", named(u"root", {kept, named(u"Tran", {kept, parsed, kept}),
                                               named(u"Tran", {kept})}), 4},
      {"a Tran inside a Tran", named(u"root", {named(u"Tran", {named(u"Tran", {kept}), kept})}), 2},
      {"an empty Tran", named(u"root", {named(u"Tran"), kept}), 1},
      {"members are not segments", named(u"root", {named(u"_5BPI", {kept, kept})}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh tree for each case, so elements of an earlier case cannot add to the count. The
    // fourth case counts 1 at the top, 2 in the first Tran and 1 in the second, 4 in all; in the
    // last case the same kind of element sits inside a segment and counts as a member.
    host::Tree tree;
    EXPECT_EQ(host::keptSegmentCount(*elementsOf(c.root, tree)), c.kept);
  }
}

// The first two tabs part a line, and what follows belongs to the label, further tabs included.
// Four labels remain: A X, A Y, B X and C Z. The later line for A X is dropped in favour of the
// first. B X has nothing after its second tab and still counts, so find() gives an empty label
// there but nullptr for a pair that is not listed.
TEST(Labels, ParseRules) {
  host::Labels labels = host::Labels::parse(
      "A\tX\tone\r\nA\tY\ttwo\twith a tab\nno tabs\nonly\tone tab\nA\tX\tlater\nB\tX\t\n"
      "C\tZ\tlast line without LF");
  EXPECT_EQ(labels.size(), 4u);
  EXPECT_TRUE(*labels.find("A", "X") == u"one");
  EXPECT_TRUE(*labels.find("A", "Y") == u"two\twith a tab");
  EXPECT_TRUE(*labels.find("B", "X") == u"");
  EXPECT_TRUE(*labels.find("C", "Z") == u"last line without LF");
  EXPECT_EQ(labels.find("B", "Y"), nullptr);
  EXPECT_EQ(labels.find("only", "one tab"), nullptr);
}

// A byte that cannot be part of a valid sequence gives one U+FFFD of its own, so a bad sequence
// yields as many as it has bytes: two for the overlong form, three for the surrogate, four above
// the range. Decoding goes on with the next byte, which is why the z after a stray 80 is kept.
// U+1F600 becomes a surrogate pair, two units in the result.
TEST(Labels, Utf8Decoding) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const std::vector<Case> cases = {
      {"caf\xC3\xA9", u"caf\u00e9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"a\xC3", u"a\uFFFD"},                  // cut at the end
      {"\x80z", u"\uFFFDz"},
  };
  for (const Case& c : cases) EXPECT_TRUE(host::utf8ToUtf16(c.in) == c.out) << c.in;
}

}  // namespace
}  // namespace views_test
