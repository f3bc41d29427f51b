// Writing a tree back as a bitstream: segment codes from element names, initial images,
// header stamping, value placement with its truncation counters, selectors from the tree
// and the output code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin/Veskor.h"
#include "plugin/broker.h"
#include "plugin/acordsub.h"
#include "plugin/metadata.h"
#include "plugin/mgmtmsg.h"
#include "tests/plugin/veskor_test_util.h"

namespace {

using core_test::Counters;
using core_test::field;
using core_test::group;
using core_test::headerGroup;
using core_test::Message;
using core_test::MetadataDir;
using core_test::raised;
using core_test::segmentFile;
using core_test::standardImage;

// Builds the tree to write under the message's root.
class TreeBuilder {
 public:
  explicit TreeBuilder(Message& m) : m_(m) {}
  CciElement* segment(CciElement* parent, std::u16string_view name) {
    return add(parent, CPI_ELEMENT_TYPE_NAME, name);
  }
  CciElement* text(CciElement* parent, std::u16string_view name, std::u16string_view value) {
    CciElement* e = add(parent, CPI_ELEMENT_TYPE_NAME_VALUE, name);
    m_.tree().setText(e, value);
    return e;
  }
  CciElement* number(CciElement* parent, std::u16string_view name, int64_t value) {
    CciElement* e = add(parent, CPI_ELEMENT_TYPE_NAME_VALUE, name);
    m_.tree().setInteger(e, value);
    return e;
  }
  // A name element whose value sits in a value child.
  CciElement* nameWithValue(CciElement* parent, std::u16string_view name,
                            std::u16string_view value) {
    CciElement* e = add(parent, CPI_ELEMENT_TYPE_NAME, name);
    CciElement* v = add(e, CPI_ELEMENT_TYPE_VALUE, u"");
    m_.tree().setText(v, value);
    return e;
  }
  CciElement* root() { return m_.root(); }

 private:
  CciElement* add(CciElement* parent, int32_t type, std::u16string_view name) {
    CciElement* e = m_.tree().create(type, name, m_.parser(), true);
    m_.tree().addAsLastChild(parent, e);
    return e;
  }
  Message& m_;
};

// 5VAL, 40 bytes:
//   0-9   header           "5VAL040   "
//   10-14 F5  (5, numeric) "00000"
//   15-20 N6  (6, numeric) "000000"
//   21-25 N5  (5, numeric) "00000"
//   26-31 T2  (2, occ 3)   "ababab"
//   32-39 Keep (8)         "KEEPKEEP"
const char kValInit[] = "5VAL040   00000000000" "00000" "ababab" "KEEPKEEP";

class Write : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::string(kValInit).size(), 40u);
    dir_.add("5VAL", segmentFile("Values", 40,
                                 {headerGroup(), field("F5", 10, 5, 1, mtd::kNumeric),
                                  field("N6", 15, 6, 1, mtd::kNumeric),
                                  field("N5", 21, 5, 1, mtd::kNumeric), field("T2", 26, 2, 3),
                                  field("Keep", 32, 8)},
                                 std::string(kValInit)));
    dir_.addSegment("1MHG", "MessageHeader", 120, {field("VERNO", 109, 2)});
    dir_.addSegment("2TRG", "TransactionHeader", 120, {field("VERNO", 109, 2)});
    dir_.addSegment("2TCG", "TransactionControl", 140, {field("List", 10, 121)});
    dir_.addSegment("3MTG", "MessageTrailer", 10);
  }

  // Writes the message's tree as writeBuffer does and returns the output.
  std::string write(Message& m) {
    m.startWriting();
    veskor::writeBuffer(m.parser(), m.context());
    return m.output();
  }

  MetadataDir dir_;
};

TEST_F(Write, PlacesValuesIntoTheirColumnsOverTheInitString) {
  Message m("");
  TreeBuilder t(m);
  CciElement* s = t.segment(t.root(), u"_5VAL");
  t.text(s, u"F5", u"AB");             // two letters over five zero digits
  t.number(s, u"N6", -42);             // right-aligned behind zero digits
  t.number(s, u"N5", 1234567);         // cut to its first five digits
  t.text(s, u"Unknown", u"zz");        // not in the metadata: ignored
  for (auto v : {u"x1", u"x2", u"x3", u"x4"}) t.text(s, u"T2", v);  // occ 3: the fourth is not used
  Counters before = Counters::now();
  std::string out = write(m);
  Counters after = Counters::now();
  // Keep is missing from the tree: it keeps the init string.
  EXPECT_EQ(out, std::string("5VAL040   ") + "AB000" + "000-42" + "12345" + "x1x2x3" + "KEEPKEEP");
  EXPECT_EQ(after.numericFieldsTruncated - before.numericFieldsTruncated, 1);
  EXPECT_EQ(after.displayFieldsTruncated, before.displayFieldsTruncated);
}

TEST_F(Write, EveryWayOfReadingTheTreeWritesTheSameBytes) {
  // Members found by name or by the host's ids, values read in place or copied out: text,
  // integers, a name whose value is its child, a long value, an element with no value.
  using veskor::broker::ElementCalls;
  for (ElementCalls calls : {ElementCalls::kRuns, ElementCalls::kOnePerElement,
                             ElementCalls::kStandard}) {
    Message m("");
    TreeBuilder t(m);
    CciElement* s = t.segment(t.root(), u"_5VAL");
    t.nameWithValue(s, u"F5", u"7");
    t.number(s, u"N6", -42);
    t.text(s, u"N5", u"ABCDEFG");
    t.text(s, u"T2", u"x1");
    t.segment(s, u"T2");  // neither value nor child: the occurrence keeps "ab"
    t.text(s, u"T2", std::u16string(1500, u'Z'));
    veskor::broker::useElementCallsForTesting(calls);
    const std::string out = write(m);
    veskor::broker::useElementCallsForTesting(ElementCalls::kRuns);
    EXPECT_EQ(out, std::string("5VAL040   ") + "00007" + "000-42" + "ABCDE" + "x1abZZ" + "KEEPKEEP")
        << static_cast<int>(calls);
  }
}

TEST_F(Write, ATreeShapedAsTheStepsWritesAsOneShapedOtherwise) {
  // Members exactly as parsing lays them out (the Header group first, every occurrence),
  // and the same tree with a member the metadata does not have, or with an occurrence
  // missing, part of the way in.
  enum class Shape { kAsParsed, kUnknownBetween, kOccurrenceMissing };
  struct Case {
    Shape shape;
    std::string bytes;
  } cases[] = {
      {Shape::kAsParsed, "5VAL040 V 00012000-42ABC00x1x2x3kEEPKEEP"},
      {Shape::kUnknownBetween, "5VAL040 V 00012000-42ABC00x1x2x3kEEPKEEP"},
      {Shape::kOccurrenceMissing, "5VAL040 V 00012000-42ABC00x1x2abkEEPKEEP"},
  };
  for (const Case& c : cases) {
    Message m("");
    TreeBuilder t(m);
    CciElement* s = t.segment(t.root(), u"_5VAL");
    CciElement* header = t.segment(s, u"Header");
    t.text(header, u"Code", u"5VAL");
    t.text(header, u"Length", u"040");
    t.text(header, u"Fill1", u" ");
    t.text(header, u"Version", u"V");
    t.text(header, u"Fill2", u" ");
    t.text(s, u"F5", u"12");
    t.text(s, u"N6", u"-42");  // a sign and digits: right-aligned behind zero digits
    if (c.shape == Shape::kUnknownBetween) t.text(s, u"Unknown", u"zz");
    t.text(s, u"N5", u"ABC");
    t.text(s, u"T2", u"x1");
    t.text(s, u"T2", u"x2");
    if (c.shape != Shape::kOccurrenceMissing) t.text(s, u"T2", u"x3");
    t.text(s, u"Keep", u"k");
    EXPECT_EQ(write(m), c.bytes) << static_cast<int>(c.shape);
  }
}

TEST_F(Write, LongCharacterValuesAreCutAndCounted) {
  Message m("");
  TreeBuilder t(m);
  CciElement* s = t.segment(t.root(), u"_5VAL");
  t.text(s, u"F5", u"ABCDEFG");
  t.text(s, u"T2", u"y1");
  t.text(s, u"T2", u"y2");  // two of three: the third occurrence keeps "ab"
  // Longer than the first read buffer of 1024 characters: read again at its full size.
  t.text(s, u"Keep", std::u16string(2000, u'Q'));
  Counters before = Counters::now();
  std::string out = write(m);
  EXPECT_EQ(out, std::string("5VAL040   ") + "ABCDE" + "000000" + "00000" + "y1y2ab" + "QQQQQQQQ");
  EXPECT_EQ(Counters::now().displayFieldsTruncated - before.displayFieldsTruncated, 2);
}

TEST_F(Write, ValueInANameElementsValueChild) {
  Message m("");
  TreeBuilder t(m);
  CciElement* s = t.segment(t.root(), u"_5VAL");
  t.nameWithValue(s, u"Keep", u"named");
  // "named" over the first five of "KEEPKEEP"; the last three keep "EEP".
  EXPECT_EQ(write(m), std::string("5VAL040   00000000000" "00000" "ababab") + "named" + "EEP");
}

TEST_F(Write, SegmentNamesComeFromTheSegmentNameList) {
  dir_.addText("SEGNAME.MTE", "5VALValues\n2TCGControl\n");
  dir_.reload();
  for (int i = 0; i < 2; ++i) {
    Message m("");
    TreeBuilder t(m);
    t.segment(t.root(), u"Values");
    EXPECT_EQ(write(m), kValInit) << i;  // the second time from what the thread remembers
  }
  // A reloaded list names the segment anew.
  dir_.addText("SEGNAME.MTE", "2TCGValues\n");
  dir_.reload();
  Message m("");
  TreeBuilder t(m);
  t.segment(t.root(), u"Values");
  EXPECT_EQ(write(m), standardImage("2TCG", 140));
}

TEST_F(Write, UnderscoreNameGivesTheCodeOfTheNextFourCharacters) {
  Message m("");
  TreeBuilder t(m);
  t.segment(t.root(), u"_2TCG");
  std::string out = write(m);
  EXPECT_EQ(out, standardImage("2TCG", 140));
}

TEST_F(Write, UnlistedNameRaisesNoMetadataWithAnEmptyCode) {
  Message m("");
  TreeBuilder t(m);
  t.segment(t.root(), u"_5VAL");
  t.segment(t.root(), u"NotASegment");
  m.startWriting();
  auto e = raised([&] { veskor::writeBuffer(m.parser(), m.context()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrNoMetadata);
  EXPECT_EQ(e->sourceFile(), "acordsub");
  EXPECT_EQ(e->function(), "createOutputSegment");
  EXPECT_EQ(e->line(), 1526);
  EXPECT_EQ(e->traceText(), "Error 110 getting meta data for segment \n");
  // The code, then the bytes written so far; the segment before stays in the output.
  EXPECT_EQ(e->inserts(), (std::vector<std::string>{"", "40"}));
  EXPECT_EQ(m.output(), kValInit);
}

TEST_F(Write, RecordLongerThanAThreeDigitLengthIsRefused) {
  dir_.add("5BIG", segmentFile("Big", 1200, {field("Code", 0, 4)}, std::string(1200, 'B')));
  Message m("");
  TreeBuilder t(m);
  t.segment(t.root(), u"_5BIG");
  m.startWriting();
  auto e = raised([&] { veskor::writeBuffer(m.parser(), m.context()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrNoMetadata);
  EXPECT_EQ(e->traceText(),
            "Error 110 getting meta data for segment 5BIG: record too long (1200 bytes, at most "
            "999)\n");
  EXPECT_EQ(e->inserts(), (std::vector<std::string>{"5BIG", "0"}));
  EXPECT_EQ(m.output(), "");
  for (int slot = 0; slot < veskor::kCacheSlots; ++slot) {
    EXPECT_EQ(veskor::slotDebugForTesting(slot).useCount, 0);
  }
}

TEST_F(Write, ImageWithoutInitStringIsBuiltFromTheEntriesAndStamped) {
  // No init string; a table of three numeric fields of 4 columns at 10: bytes 10-21 are
  // zero digits, the rest blanks; the header is stamped with the code, the length and the
  // version character of the element's Header.Version.
  dir_.add("5FBK", segmentFile("Fallback", 30,
                               {headerGroup(), field("Amounts", 10, 4, 3, mtd::kNumeric)},
                               std::nullopt));
  Message m("");
  TreeBuilder t(m);
  CciElement* s = t.segment(t.root(), u"_5FBK");
  CciElement* h = t.segment(s, u"Header");
  t.text(h, u"Version", u"3");
  std::string out = write(m);
  // The header group's Version field then places "3" at byte 8 again.
  EXPECT_EQ(out, std::string("5FBK030 3 ") + "000000000000" + std::string(8, ' '));
}

TEST_F(Write, TableUpToItsMaximumIsSkippedBeyondTheImage) {
  // max 9 occurrences of 4 columns at 10 in a 30-byte record: 10-29 zero digits, nothing
  // written past the image.
  core_test::Var table = field("Amounts", 10, 4, 3, mtd::kNumeric);
  table.max = 9;
  dir_.add("5MAX", segmentFile("Maxed", 30, {headerGroup(), table}, std::nullopt));
  Message m("");
  TreeBuilder t(m);
  t.segment(t.root(), u"_5MAX");
  EXPECT_EQ(write(m), std::string("5MAX030   ") + std::string(20, '0'));
}

TEST_F(Write, GroupTablesFillEveryOccurrence) {
  dir_.add("5GRP", segmentFile("Grouped", 30,
                               {headerGroup(), group("G", 10, 5, 2, {field("N", 10, 2, 1,
                                                                         mtd::kNumeric),
                                                                   field("C", 12, 3)})},
                               std::nullopt));
  Message m("");
  TreeBuilder t(m);
  CciElement* s = t.segment(t.root(), u"_5GRP");
  CciElement* g1 = t.segment(s, u"G");
  t.text(g1, u"C", u"abc");
  CciElement* g2 = t.segment(s, u"G");
  t.number(g2, u"N", 7);
  EXPECT_EQ(write(m), std::string("5GRP030   ") + "00abc" + "07   " + std::string(10, ' '));
}

TEST_F(Write, HeaderVersionFromVernoChoosesTheMetadata) {
  dir_.add("3MTG", segmentFile("MessageTrailer", 10, {headerGroup()}, standardImage("3MTG", 10)));
  // The trailer of standard 910 version 05 is group version 7.
  dir_.add("3MTG7", segmentFile("Trailer7", 12, {headerGroup()}, standardImage("3MTG", 12)));
  dir_.addText("STDFILE.MTE", "910053MTG7");
  dir_.reload();
  Message m("");
  TreeBuilder t(m);
  CciElement* h = t.segment(t.root(), u"_1MHG");
  t.number(h, u"VERNO", 5);
  t.segment(t.root(), u"_3MTG");
  std::string out = write(m);
  EXPECT_STREQ(m.ctx().headerVersion, "91005");
  ASSERT_EQ(out.size(), 132u);
  EXPECT_EQ(out.substr(109, 2), "05");
  EXPECT_EQ(out.substr(120), standardImage("3MTG", 12));
}

TEST_F(Write, HeaderWithoutVernoLeavesTheSelectorEmpty) {
  Message m("");
  TreeBuilder t(m);
  t.segment(t.root(), u"_1MHG");
  write(m);
  EXPECT_STREQ(m.ctx().headerVersion, "");
}

TEST_F(Write, VersionListOfA2TCGChoosesTheMetadataOfTheSegmentsAfterIt) {
  dir_.addSegment("5AAA", "Item", 20);
  dir_.add("5AAA3", segmentFile("Item3", 20, {headerGroup()}, std::string("5AAA020 3 ITEM3 INIT")));
  dir_.addText("STDFILE.MTE", "910055AAA3");
  dir_.reload();
  Message m("");
  TreeBuilder t(m);
  CciElement* tran = t.segment(t.root(), u"Tran");
  t.segment(tran, u"_2TRG");
  CciElement* tcg = t.segment(tran, u"_2TCG");
  t.text(tcg, u"List", u"91005");
  t.segment(tran, u"_5AAA");
  t.segment(t.root(), u"_3MTG");
  std::string out = write(m);
  EXPECT_EQ(std::string(m.ctx().versionList), "91005" + std::string(95, ' '));
  ASSERT_EQ(out.size(), 120u + 140u + 20u + 10u);
  EXPECT_EQ(out.substr(260, 20), "5AAA020 3 ITEM3 INIT");
  EXPECT_EQ(out.substr(280), standardImage("3MTG", 10));
}

TEST_F(Write, EmptyTranIsPassedOver) {
  Message m("");
  TreeBuilder t(m);
  t.segment(t.root(), u"_1MHG");
  t.segment(t.root(), u"Tran");
  t.segment(t.root(), u"_3MTG");
  EXPECT_EQ(write(m), standardImage("1MHG", 120) + standardImage("3MTG", 10));
}

TEST_F(Write, CodePage500WritesTheWholeSegmentInThatCodePage) {
  Message m("", 500);
  TreeBuilder t(m);
  CciElement* s = t.segment(t.root(), u"_5VAL");
  t.text(s, u"F5", u"AB");
  t.number(s, u"N6", -42);
  std::string expected437 =
      std::string("5VAL040   ") + "AB000" + "000-42" + "00000" + "ababab" + "KEEPKEEP";
  EXPECT_EQ(write(m), core_test::toCodePage(expected437, 500));
}

TEST_F(Write, WriteBufferCountsTheWriteAndReturnsTheBufferSize) {
  Message m("");
  TreeBuilder t(m);
  t.segment(t.root(), u"_5VAL");
  t.segment(t.root(), u"_3MTG");
  m.startWriting();
  Counters before = Counters::now();
  int32_t size = veskor::writeBuffer(m.parser(), m.context());
  Counters after = Counters::now();
  EXPECT_EQ(size, 50);
  EXPECT_EQ(m.ctx().position, 50);
  EXPECT_EQ(after.writeCount - before.writeCount, 1);
  EXPECT_EQ(after.outputSizeTotal - before.outputSizeTotal, 50);
  EXPECT_GE(veskor::statistics().maxOutputMsg.load(), 50);
}

}  // namespace

namespace {

TEST_F(Write, SegmentCodeFromANameIsNeverAPathIntoTheMetadataDirectory) {
  std::filesystem::create_directory(dir_.path() + "/5A");
  metadata_test::writeBytes(dir_.path() + "/5A/B.mtd",
                            segmentFile("Sneaky", 12, {field("Code", 0, 4)}, std::nullopt));
  Message m("");
  TreeBuilder t(m);
  t.segment(t.root(), u"_5A/B");
  m.startWriting();
  auto e = raised([&] { veskor::writeBuffer(m.parser(), m.context()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrNoMetadata);
  EXPECT_EQ(e->inserts(), (std::vector<std::string>{"5A/B", "0"}));
  EXPECT_EQ(m.output(), "");
}

}  // namespace

namespace {

// A member whose name does not fit the name buffer is passed over; the members after it are
// still found and placed.
TEST_F(Write, MemberWithANameTooLongForTheBufferIsPassedOver) {
  for (size_t length : {63u, 64u, 200u}) {
    Message m("");
    TreeBuilder t(m);
    CciElement* s = t.segment(t.root(), u"_5VAL");
    t.text(s, std::u16string(length, u'L'), u"zz");
    t.number(s, u"N6", 7);
    t.text(s, u"Keep", u"kept");
    EXPECT_EQ(write(m), std::string("5VAL040   00000") + "000007" + "00000" + "ababab" + "keptKEEP")
        << length << " characters";
  }
}

// A member whose name the metadata holds is written from its value however long the name,
// whichever calls the host offers: names compared by the host's ids, read one element at a
// time, or read through the standard calls alone.
TEST_F(Write, LongMemberNamesAreMatchedInFullOnEveryHostPath) {
  // 5ZZZ, 35 bytes: header, then fields named by 63, 64 and 200 characters at 10, 15 and 20,
  // a 64-character name that differs from the one above in its last character at 25, and B
  // at 30; every field five columns, blank in the image.
  const std::u16string n63(63, u'N');
  const std::u16string n64(64, u'N');
  const std::u16string n200(200, u'N');
  const std::u16string n64x = std::u16string(63, u'N') + u"X";
  auto narrow = [](const std::u16string& w) { return std::string(w.begin(), w.end()); };
  dir_.add("5ZZZ", segmentFile("Long", 35,
                               {headerGroup(), field(narrow(n63), 10, 5), field(narrow(n64), 15, 5),
                                field(narrow(n200), 20, 5), field(narrow(n64x), 25, 5),
                                field("B", 30, 5)},
                               std::string("5ZZZ035   ") + std::string(25, ' ')));
  using veskor::broker::ElementCalls;
  for (ElementCalls calls : {ElementCalls::kRuns, ElementCalls::kOnePerElement,
                             ElementCalls::kStandard}) {
    Message m("");
    TreeBuilder t(m);
    CciElement* s = t.segment(t.root(), u"_5ZZZ");
    t.text(s, n63, u"SIXTY");
    t.text(s, n64, u"LONG!");
    t.text(s, std::u16string(65, u'N'), u"wrong");  // no such member: passed over
    t.text(s, n200, u"2HUND");
    t.text(s, n64x, u"XLAST");
    t.text(s, u"B", u"bbbbb");
    veskor::broker::useElementCallsForTesting(calls);
    const std::string out = write(m);
    veskor::broker::useElementCallsForTesting(ElementCalls::kRuns);
    EXPECT_EQ(out, "5ZZZ035   SIXTYLONG!2HUNDXLASTbbbbb") << static_cast<int>(calls);
  }
}

struct NumericText {
  std::u16string value;
  std::string columns;  // F5 (numeric, 5 columns) after the write
  int numericTruncated;
  int displayTruncated;
};

void PrintTo(const NumericText& c, std::ostream* os) {
  *os << std::string(c.value.begin(), c.value.end());
}

class WriteNumericText : public Write, public ::testing::WithParamInterface<NumericText> {};

// A character value of a numeric field that is all digits (after an optional sign) is placed
// as an integer would be; any other text is placed as it stands, over the zero digits.
TEST_P(WriteNumericText, DigitsAreRightAlignedOtherTextStaysLeft) {
  const NumericText& c = GetParam();
  Message m("");
  TreeBuilder t(m);
  CciElement* s = t.segment(t.root(), u"_5VAL");
  t.text(s, u"F5", c.value);
  Counters before = Counters::now();
  std::string out = write(m);
  Counters after = Counters::now();
  EXPECT_EQ(out, std::string("5VAL040   ") + c.columns + "000000" "00000" "ababab" "KEEPKEEP");
  EXPECT_EQ(after.numericFieldsTruncated - before.numericFieldsTruncated, c.numericTruncated);
  EXPECT_EQ(after.displayFieldsTruncated - before.displayFieldsTruncated, c.displayTruncated);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteNumericText,
    ::testing::Values(NumericText{u"6", "00006", 0, 0}, NumericText{u"00012", "00012", 0, 0},
                      NumericText{u"-42", "00-42", 0, 0}, NumericText{u"+7", "000+7", 0, 0},
                      // Too long: its leading digits, as a number text is cut.
                      NumericText{u"1234567", "12345", 1, 0},
                      // Not a number: placed as it stands.
                      NumericText{u"12a", "12a00", 0, 0}, NumericText{u"-", "-0000", 0, 0},
                      NumericText{u" 6", " 6000", 0, 0}, NumericText{u"6 ", "6 000", 0, 0},
                      NumericText{u"1234567x", "12345", 0, 1},
                      // An empty value places nothing.
                      NumericText{u"", "00000", 0, 0}));

TEST_F(Write, DigitTextInANonNumericFieldStaysLeft) {
  Message m("");
  TreeBuilder t(m);
  CciElement* s = t.segment(t.root(), u"_5VAL");
  t.text(s, u"Keep", u"6");
  EXPECT_EQ(write(m), std::string("5VAL040   00000000000" "00000" "ababab") + "6EEPKEEP");
}

TEST_F(Write, TextBeyondPrintableAsciiIsWrittenInCodePage437CharacterByCharacter) {
  // Letters 437 has, a control character, ones it lacks (its substitute 0x7F; U+01C5 shares
  // its low byte with U+00C5) and a surrogate pair (a substitute for each half), twice over:
  // the second segment meets characters converted before.
  Message m("");
  TreeBuilder t(m);
  for (int i = 0; i < 2; ++i) {
    CciElement* s = t.segment(t.root(), u"_5VAL");
    t.text(s, u"N5", u"12a4b");  // as wide as its numeric field, and no number
    t.text(s, u"Keep", u"\u00C5\u01C5\u00E9\u0001\u4E00\U0001F600");
  }
  const std::string segment =
      std::string("5VAL040   0000000000012a4bababab") + "\x8F\x7F\x82\x01\x7F\x7F\x7F" + "P";
  EXPECT_EQ(write(m), segment + segment);
}

TEST_F(Write, DigitTextInCodePage500IsRightAlignedInThatCodePage) {
  Message m("", 500);
  TreeBuilder t(m);
  CciElement* s = t.segment(t.root(), u"_5VAL");
  t.text(s, u"F5", u"6");
  EXPECT_EQ(write(m), core_test::toCodePage(std::string("5VAL040   00006000000" "00000" "ababab"
                                                        "KEEPKEEP"),
                                            500));
}

}  // namespace
