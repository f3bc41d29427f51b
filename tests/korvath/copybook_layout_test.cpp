// The layout pass: offsets, lengths, tables, REDEFINES skipping, SYNC padding, levels, and
// the rules for PICTURE strings, usages and unnamed descriptions.
#include "tools/korvath/copybook_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/korvath/korvath_report.h"

namespace korvath {
namespace {

CopybookLayout layOut(const std::vector<std::string>& statements) {
  CopybookLayout layout;
  for (const std::string& s : statements) layout.addStatement(s);
  layout.finish();
  return layout;
}

// What the tests look at of one variable.
struct Expect {
  std::string name;
  int64_t ofs;
  int64_t leng;
  int64_t occ;
};

void expectVars(const CopybookLayout& layout, const std::vector<Expect>& expected) {
  ASSERT_EQ(layout.variableCount(), static_cast<int>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const CopybookVar& v = layout.var(static_cast<int>(i) + 1);
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(v.name, expected[i].name);
    EXPECT_EQ(v.ofs, expected[i].ofs);
    EXPECT_EQ(v.leng, expected[i].leng);
    EXPECT_EQ(v.occ, expected[i].occ);
  }
}

TEST(Layout, RecordOfEightBytes) {
  const auto l = layOut({"01 REC", "05 A PIC X(3)", "05 B PIC S9(4) COMP", "05 C PIC S9(5) COMP-3"});
  expectVars(l, {{"REC", 0, 8, 1}, {"A", 0, 3, 1}, {"B", 3, 2, 1}, {"C", 5, 3, 1}});
  EXPECT_EQ(l.var(3).type, mtd::kInt);
  EXPECT_EQ(l.var(4).type, mtd::kPack);
  EXPECT_EQ(l.var(2).type, mtd::kChar);
  EXPECT_EQ(l.areaOffset(), 8);
  // Tree links: REC holds A..C, A-B-C are siblings.
  EXPECT_EQ(l.var(1).childFirst, 2);
  EXPECT_EQ(l.var(1).childLast, 4);
  EXPECT_EQ(l.var(2).siblingNext, 3);
  EXPECT_EQ(l.var(3).siblingPrev, 2);
  EXPECT_EQ(l.var(4).parent, 1);
  EXPECT_EQ(l.processedStatements(), 4);
}

TEST(Layout, FixedTableAddsItsFurtherOccurrencesWhenClosed) {
  const auto l = layOut({"01 G", "05 T OCCURS 3", "10 X PIC X(2)", "10 Y PIC 9", "05 Z PIC X"});
  // T's element is 3 bytes; Z follows the 3 occurrences; G grows by 9 for T.
  expectVars(l, {{"G", 0, 10, 1}, {"T", 0, 3, 3}, {"X", 0, 2, 1}, {"Y", 2, 1, 1}, {"Z", 9, 1, 1}});
  EXPECT_EQ(l.var(2).childLast, 4);
  EXPECT_EQ(l.var(2).siblingNext, 5);
}

TEST(Layout, NestedTablesMultiply) {
  const auto l = layOut({"01 G", "05 T OCCURS 2", "10 U OCCURS 3", "15 X PIC X(2)", "05 Z PIC X"});
  // U: element 2, 6 in all; T: element 6, 12 in all.
  expectVars(l, {{"G", 0, 13, 1}, {"T", 0, 6, 2}, {"U", 0, 2, 3}, {"X", 0, 2, 1}, {"Z", 12, 1, 1}});
}

TEST(Layout, VariableTableAtItsMinimumWithMaximumExtension) {
  const auto l = layOut({"01 R", "05 N PIC 99", "05 T PIC X(4) OCCURS 1 TO 10 DEPENDING ON N"});
  expectVars(l, {{"R", 0, 6, 1}, {"N", 0, 2, 1}, {"T", 2, 4, 1}});
  EXPECT_EQ(l.var(3).max, 10);
  EXPECT_EQ(l.var(3).depending, 1);  // N is entry 1
  EXPECT_EQ(l.areaOffset(), 6);
  EXPECT_EQ(l.maximumExtension(), 36);
}

TEST(Layout, DependingOnForms) {
  // TO gives the maximum; without TO the count is the maximum and the minimum is 1; ON is
  // optional.
  auto l = layOut({"01 R", "05 N PIC 99", "05 T PIC X OCCURS 2 TO 5 TIMES DEPENDING N"});
  EXPECT_EQ(l.var(3).occ, 2);
  EXPECT_EQ(l.var(3).max, 5);
  EXPECT_EQ(l.var(3).depending, 1);
  l = layOut({"01 R", "05 N PIC 99", "05 T PIC X OCCURS 4 DEPENDING ON N"});
  EXPECT_EQ(l.var(3).occ, 1);
  EXPECT_EQ(l.var(3).max, 4);
  EXPECT_EQ(l.var(3).depending, 1);
  EXPECT_EQ(l.areaOffset(), 3);
  EXPECT_EQ(l.maximumExtension(), 3);
  // The counter is normalised before it is looked up: WS-N is found as WS_N (entry 1).
  l = layOut({"01 R", "05 WS-N PIC 99", "05 T PIC X OCCURS 1 TO 3 DEPENDING ON WS-N"});
  EXPECT_EQ(l.var(3).depending, 1);
  EXPECT_TRUE(l.takeNotes().empty());
}

TEST(Layout, CounterNameIsLookedUpExactlyThenWithoutCase) {
  // COBOL names are caseless: ws_n finds WS_N (entry 1) when no name is written exactly so.
  auto l = layOut({"01 R", "05 WS-N PIC 99", "05 T PIC X OCCURS 1 TO 3 DEPENDING ON ws-n"});
  EXPECT_EQ(l.var(3).depending, 1);
  EXPECT_TRUE(l.takeNotes().empty());
  // The exact spelling wins over an earlier name that differs only in case: entry 2.
  l = layOut({"01 R", "05 H3-N PIC 99", "05 h3-n PIC 99",
              "05 T PIC X OCCURS 1 TO 3 DEPENDING ON h3-n"});
  EXPECT_EQ(l.var(4).depending, 2);
  l = layOut({"01 R", "05 h3-n PIC 99", "05 T PIC X OCCURS 1 TO 3 DEPENDING ON H3-N"});
  EXPECT_EQ(l.var(3).depending, 1);
  EXPECT_TRUE(l.takeNotes().empty());
}

TEST(Layout, OccursZeroTakesNoSpace) {
  const auto l = layOut({"01 R", "05 N PIC 9", "05 T PIC X(3) OCCURS 0 TO 4 DEPENDING ON N",
                         "05 Z PIC X"});
  expectVars(l, {{"R", 0, 2, 1}, {"N", 0, 1, 1}, {"T", 1, 3, 0}, {"Z", 1, 1, 1}});
  EXPECT_EQ(l.maximumExtension(), 12);
}

TEST(Layout, UnknownCounterIsNoneAndNoted) {
  auto l = layOut({"01 R", "05 T PIC X OCCURS 1 TO 3 DEPENDING ON MISSING-N"});
  EXPECT_EQ(l.var(2).depending, 0);
  EXPECT_EQ(l.takeNotes(), (std::vector<std::string>{"Counter MISSING_N of table T not found"}));
}

TEST(Layout, RedefinesSkipsTheRedefiningDescriptionAndItsMembers) {
  const auto l = layOut({"01 R", "05 B PIC X(4)", "05 A REDEFINES B", "10 C PIC X", "05 D PIC X"});
  expectVars(l, {{"R", 0, 5, 1}, {"B", 0, 4, 1}, {"D", 4, 1, 1}});
  EXPECT_EQ(l.skippedStatements(), 2);
  EXPECT_EQ(l.processedStatements(), 3);
}

TEST(Layout, RedefinesEndsAtALevelWordThatIsNoNumber) {
  const auto l = layOut({"01 R", "05 B PIC X(4)", "05 A REDEFINES B", "COPY OTHER", "10 C PIC X"});
  // COPY has level 0: it ends the skipped part and counts as processed, adding no variable.
  // C, deeper than the last variable B, becomes B's member, and B, now a group, gives up the
  // storage of its own PICTURE.
  expectVars(l, {{"R", 0, 1, 1}, {"B", 0, 1, 1}, {"C", 0, 1, 1}});
  EXPECT_EQ(l.var(3).parent, 2);
  EXPECT_EQ(l.skippedStatements(), 1);
  EXPECT_EQ(l.processedStatements(), 4);
}

TEST(Layout, SyncPadsInsideTheGroup) {
  const auto l = layOut({"01 G", "05 B PIC X", "05 C PIC S9(4) COMP SYNC"});
  expectVars(l, {{"G", 0, 4, 1}, {"B", 0, 1, 1}, {"C", 2, 2, 1}});
  EXPECT_EQ(l.var(1).maxAlign, 2);
  EXPECT_EQ(l.var(3).align, 2);
}

TEST(Layout, SyncOnAFirstMemberMovesTheGroups) {
  // G2 starts with the synchronised item, so G2 moves with it; G1 holds the pad.
  const auto l = layOut({"01 G1", "05 A PIC X", "05 G2", "10 C PIC S9(9) COMP SYNC", "10 D PIC X"});
  expectVars(l, {{"G1", 0, 9, 1}, {"A", 0, 1, 1}, {"G2", 4, 5, 1}, {"C", 4, 4, 1}, {"D", 8, 1, 1}});
  EXPECT_EQ(l.var(3).align, 4);
}

TEST(Layout, SyncTablePadsItsElement) {
  // The element (X, C = 1 + pad 1 + 2 = 4 bytes) is a multiple of 2: no pad. With a third
  // byte the element 5 is padded to 6.
  const auto l = layOut({"01 G", "05 T OCCURS 2", "10 X PIC X", "10 C PIC S9(4) COMP SYNC",
                         "10 Y PIC X", "05 Z PIC X"});
  expectVars(l, {{"G", 0, 13, 1}, {"T", 0, 6, 2}, {"X", 0, 1, 1}, {"C", 2, 2, 1}, {"Y", 4, 1, 1},
                 {"Z", 12, 1, 1}});
}

TEST(Layout, EightByteBinaryAlignsOnEight) {
  const auto l = layOut({"01 G", "05 A PIC X", "05 C PIC S9(18) COMP SYNC"});
  expectVars(l, {{"G", 0, 16, 1}, {"A", 0, 1, 1}, {"C", 8, 8, 1}});
}

TEST(Layout, SeveralRecordsFollowOneAnother) {
  const auto l = layOut({"01 A PIC X(10)", "01 B PIC X(5)"});
  expectVars(l, {{"A", 0, 10, 1}, {"B", 10, 5, 1}});
  EXPECT_EQ(l.var(1).siblingNext, 2);
  EXPECT_EQ(l.var(2).parent, 0);
  EXPECT_EQ(l.areaOffset(), 15);
}

TEST(Layout, Levels88And77And66AddNoVariable) {
  const auto l = layOut({"01 R", "05 F PIC X", "88 F-ON VALUE 'Y'", "77 W PIC X(4)",
                         "66 RN RENAMES F", "05 G PIC X"});
  expectVars(l, {{"R", 0, 2, 1}, {"F", 0, 1, 1}, {"G", 1, 1, 1}});
  EXPECT_EQ(l.processedStatements(), 6);
}

TEST(Layout, TextThatIsNoDescriptionIsRefusedAndChangesNothing) {
  // One word, a level word that is no level number, a level number out of range, a name
  // with a control character: each is refused and leaves the layout as it was.
  const std::vector<std::string> refused = {
      "EJECT", "FOO", "HELLO WORLD PIC X", "O5 A PIC X", "5A B PIC X", "50 A PIC X",
      "00 A PIC X", "99 A PIC X", std::string("05 A\0B PIC X", 12), "05 A\x7f PIC X",
      "EXEC SQL INCLUDE X END-EXEC"};
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    CopybookLayout layout;
    layout.addStatement("01 R");
    EXPECT_EQ(layout.addStatement(text), StatementResult::kNotReadable);
    EXPECT_EQ(layout.addStatement("05 F PIC X"), StatementResult::kTaken);
    layout.finish();
    expectVars(layout, {{"R", 0, 1, 1}, {"F", 0, 1, 1}});
    EXPECT_EQ(layout.processedStatements(), 2);
  }
  // COPY and the levels 66, 77 and 88 are taken; letters in a name above 0x7F are no
  // control characters.
  CopybookLayout layout;
  for (const char* text : {"01 R", "COPY MEMBER", "77 W PIC X", "05 \xc4N PIC X",
                           "88 ON VALUE 'Y'", "66 RN RENAMES F"}) {
    EXPECT_EQ(layout.addStatement(text), StatementResult::kTaken) << text;
  }
}

TEST(Layout, GroupsCloseAtAHigherLevel) {
  const auto l = layOut({"01 R", "05 G", "10 A PIC X", "10 H", "15 B PIC X(2)", "05 C PIC X"});
  expectVars(l, {{"R", 0, 4, 1}, {"G", 0, 3, 1}, {"A", 0, 1, 1}, {"H", 1, 2, 1}, {"B", 1, 2, 1},
                 {"C", 3, 1, 1}});
  EXPECT_EQ(l.var(2).childLast, 5);
  EXPECT_EQ(l.var(4).childLast, 5);
  EXPECT_EQ(l.var(1).childLast, 6);
  EXPECT_EQ(l.var(2).siblingNext, 6);
  EXPECT_EQ(l.var(3).siblingNext, 4);
  EXPECT_EQ(l.var(6).parent, 1);
}

TEST(Layout, UnnamedDescriptionIsFiller) {
  const auto l = layOut({"01 R", "05 PIC X(5)", "05 OCCURS 2", "10 A PIC X", "05 VALUE SPACES"});
  ASSERT_EQ(l.variableCount(), 5);
  EXPECT_EQ(l.var(2).name, "FILLER");
  EXPECT_EQ(l.var(2).leng, 5);
  EXPECT_EQ(l.var(3).name, "FILLER");
  EXPECT_EQ(l.var(3).occ, 2);
  EXPECT_EQ(l.var(5).name, "FILLER");
}

TEST(Layout, NumericFlagFromTheFirstSymbol) {
  const auto l = layOut({"01 R", "05 A PIC 9(3)", "05 B COMP-1", "05 C PIC X", "05 D PIC ZZ9",
                         "05 E PIC $$9.99"});
  EXPECT_EQ(l.var(1).firstSymbol, 0);
  EXPECT_EQ(l.var(2).firstSymbol, '9');
  EXPECT_EQ(l.var(3).firstSymbol, 0);  // no PICTURE: never numeric
  EXPECT_EQ(l.var(4).firstSymbol, 'X');
  EXPECT_EQ(l.var(5).firstSymbol, '9');
  EXPECT_EQ(l.var(6).firstSymbol, '9');
}

struct PictureCase {
  const char* picture;
  int64_t positions;
  char firstSymbol;
};

TEST(Picture, EverySymbolForACharacterPositionCounts) {
  const std::vector<PictureCase> cases = {
      {"S9(5)V99", 7, '9'},   {"X(10)", 10, 'X'},   {"XXX", 3, 'X'},
      {"Z(5)", 5, '9'},       {"ZZ9", 3, '9'},      {"-9(5)", 6, '9'},
      {"$$,$$9.99", 9, '9'},  {"9(5)CR", 7, '9'},   {"9(3)DB", 5, '9'},
      {"+9.9E+99", 8, '9'},   {"A(3)", 3, 'A'},     {"99/99/99", 8, '9'},
      {"B9B0", 4, '9'},       {"***9", 4, '9'},     {"SV9(3)P(2)", 3, '9'},
      {"N(4)", 8, 0},         {"G(2)", 4, 0},       {"x(3)", 3, 'X'},
      {"s9(4)v99", 6, '9'},   {"9cr", 3, '9'},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.picture);
    const PictureInfo info = measurePicture(c.picture);
    EXPECT_EQ(info.positions, c.positions);
    EXPECT_EQ(info.firstSymbol, c.firstSymbol);
    EXPECT_TRUE(info.valid);
  }
}

struct DecimalsCase {
  const char* picture;
  int64_t decimals;
  int64_t scaling;
};

TEST(Picture, AssumedDecimalPointAndScaling) {
  const std::vector<DecimalsCase> cases = {
      {"S9(7)V99", 2, 0},   {"9V9(3)", 3, 0},    {"s9(4)v99", 2, 0},  {"V99", 2, 0},
      {"9(5)", 0, 0},       {"S9(5)V", 0, 0},    // a V with no digits after it
      // P before the digits: the point stands left of the P's (PP9(3) is VPP999).
      {"PP9(3)", 5, 0},     {"VPP999", 5, 0},    {"VPP9", 3, 0},      {"P(3)9", 4, 0},
      {"SPP99", 4, 0},
      // P after the digits: the point stands right of them, the value is scaled up.
      {"9(3)PP", 0, 2},     {"S9P(4)", 0, 4},    {"99PPV", 0, 2},
      // P after V and digits: the point stays at the V.
      {"SV9(3)P(2)", 5, 0},
      // Edited numbers: digit positions after V; an actual point gives none.
      {"ZZ9V99", 2, 0},     {"Z(3)VZZ", 2, 0},   {"**9V9", 1, 0},     {"9V9B9", 2, 0},
      {"$$,$$9.99", 0, 0},  {"-9(5)", 0, 0},
      // Character strings have none, whatever they hold.
      {"X(5)", 0, 0},       {"A(3)", 0, 0},      {"99/99/99", 0, 0},  {"9X", 0, 0},
  };
  for (const DecimalsCase& c : cases) {
    SCOPED_TRACE(c.picture);
    const PictureInfo info = measurePicture(c.picture);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.decimals, c.decimals);
    EXPECT_EQ(info.scaling, c.scaling);
  }
}

TEST(Layout, DecimalsOfNumericItemsOfEveryUsage) {
  auto l = layOut({"01 R", "05 PACKED-AMT PIC S9(7)V99 COMP-3", "05 ZONED-AMT PIC 9(5)V99",
                   "05 RATE PIC S9V9(3) COMP", "05 LONG-RATE PIC S9(3)V9(6) BINARY",
                   "05 FACTOR PIC PP9(3) PACKED-DECIMAL", "05 HUNDREDS PIC 9(3)PP",
                   "05 REAL COMP-1", "05 NAME PIC X(4)",
                   // A PICTURE on a group gives it no decimals: it holds no storage.
                   "05 G PIC 9V99", "10 M PIC 9V9",
                   // A usage stated on a group passes down; the decimals are the member's.
                   "05 H USAGE COMP-3", "10 I PIC S9(3)V9"});
  struct Row {
    const char* name;
    int8_t type;
    int64_t leng;
    int decimals;
  };
  const std::vector<Row> rows = {
      {"R", mtd::kChar, 0, 0},          {"PACKED_AMT", mtd::kPack, 5, 2},
      {"ZONED_AMT", mtd::kChar, 7, 2},  {"RATE", mtd::kInt, 2, 3},
      {"LONG_RATE", mtd::kInt, 4, 6},   {"FACTOR", mtd::kPack, 2, 5},
      {"HUNDREDS", mtd::kChar, 3, 0},   {"REAL", mtd::kFloat, 4, 0},
      {"NAME", mtd::kChar, 4, 0},       {"G", mtd::kChar, 2, 0},
      {"M", mtd::kChar, 2, 1},          {"H", mtd::kChar, 3, 0},
      {"I", mtd::kPack, 3, 1},
  };
  ASSERT_EQ(l.variableCount(), static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CopybookVar& v = l.var(static_cast<int>(i) + 1);
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(v.name, rows[i].name);
    EXPECT_EQ(v.type, rows[i].type);
    if (i > 0) {
      EXPECT_EQ(v.leng, rows[i].leng);
    }
    EXPECT_EQ(v.decimals, rows[i].decimals);
  }
  // The entries carry them; flags1 stays the numeric flag alone.
  const std::vector<mtd::MtdEntry> entries = toEntries(l);
  EXPECT_EQ(entries[1].decimals, 2);
  EXPECT_EQ(entries[3].decimals, 3);
  EXPECT_EQ(entries[3].flags1, mtd::kNumeric);
  EXPECT_EQ(entries[5].decimals, 5);
  EXPECT_EQ(entries[8].decimals, 0);
  // The scale of HUNDREDS cannot be written; the report says so.
  EXPECT_EQ(l.takeNotes(),
            (std::vector<std::string>{"Scaling of HUNDREDS at line 0 not recorded - its value "
                                      "is its digits times 10^2"}));
}

TEST(Picture, StringsNoCompilerAcceptsAreInvalid) {
  for (const char* picture : {"", "9(", "X(2", "X(25", "X()", "(5)", "9C", "9D", "X(5)Q", "X(A)",
                              "9(5)1", "X'"}) {
    SCOPED_TRACE(picture);
    EXPECT_FALSE(measurePicture(picture).valid);
  }
  // Such a description is refused with the reason, and the layout goes on without it.
  CopybookLayout layout;
  layout.addStatement("01 R");
  EXPECT_EQ(layout.addStatement("05 A PIC X(2 05 B PIC X(25)"), StatementResult::kRefused);
  EXPECT_EQ(layout.refusal(), "PICTURE string X(2 is not valid");
  EXPECT_EQ(layout.addStatement("05 C PIC X(3)"), StatementResult::kTaken);
  layout.finish();
  expectVars(layout, {{"R", 0, 3, 1}, {"C", 0, 3, 1}});
}

struct UsageCase {
  const char* description;
  int8_t type;
  int64_t size;
};

TEST(Usage, ShortAndLongForms) {
  const std::vector<UsageCase> cases = {
      {"05 A PIC X(7)", mtd::kChar, 7},
      {"05 A PIC X(7) DISPLAY", mtd::kChar, 7},
      {"05 A PIC S9(4) COMP", mtd::kInt, 2},
      {"05 A PIC S9(5) COMP", mtd::kInt, 4},
      {"05 A PIC S9(9) BINARY", mtd::kInt, 4},
      {"05 A PIC S9(10) COMP-4", mtd::kInt, 8},
      {"05 A PIC S9(18) COMP-5", mtd::kInt, 8},
      {"05 A PIC 9(4) COMPUTATIONAL", mtd::kInt, 2},
      {"05 A PIC 9(9) COMPUTATIONAL-5", mtd::kInt, 4},
      {"05 A PIC 9(9) USAGE IS COMPUTATIONAL-4", mtd::kInt, 4},
      {"05 A PIC S9(5) COMP-3", mtd::kPack, 3},
      {"05 A PIC S9(6) COMPUTATIONAL-3", mtd::kPack, 4},
      {"05 A PIC S9(7) PACKED-DECIMAL", mtd::kPack, 4},
      {"05 A PIC S9(7) USAGE IS PACKED-DECIMAL", mtd::kPack, 4},
      {"05 A COMP-1", mtd::kFloat, 4},
      {"05 A COMPUTATIONAL-1", mtd::kFloat, 4},
      {"05 A USAGE COMP-2", mtd::kFloat8, 8},
      {"05 A COMPUTATIONAL-2", mtd::kFloat8, 8},
      {"05 A INDEX", mtd::kIndex, 4},
      {"05 A USAGE IS INDEX", mtd::kIndex, 4},
      {"05 A POINTER", mtd::kPtr, 4},
      {"05 A PROCEDURE-POINTER", mtd::kPtr, 8},
      {"05 A USAGE IS PROCEDURE-POINTER", mtd::kPtr, 8},
      {"05 A USAGE PROGRAM-POINTER", mtd::kPtr, 8},
      {"05 A USAGE FUNCTION-POINTER", mtd::kPtr, 4},
      {"05 A PIC X(20) VALUE \"Use comp rate\"", mtd::kChar, 20},
      {"05 A PIC X(20) VALUE 'A' 'POINTER'", mtd::kChar, 20},
      {"05 A PIC S9(4) VALUE 'COMP' COMP", mtd::kInt, 2},
      {"05 A PIC S9(3) SIGN IS TRAILING SEPARATE CHARACTER", mtd::kChar, 4},
      {"05 A PIC S9(3) SIGN LEADING", mtd::kChar, 3},
      {"05 A PIC S9(3) COMP-3 SIGN SEPARATE", mtd::kPack, 2},
      {"05 A USAGE IS POINTER", mtd::kPtr, 4},
      {"05 A pic s9(4) comp-3", mtd::kPack, 3},
      {"05 A PICTURE IS X(5)", mtd::kChar, 5},
      {"05 A PIC S9(5) SIGN LEADING SEPARATE", mtd::kChar, 6},
      {"05 A PIC 9(5) SIGN SEPARATE", mtd::kChar, 5},  // no S, no sign position
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.description);
    const auto l = layOut({"01 R", c.description});
    ASSERT_EQ(l.variableCount(), 2);
    EXPECT_EQ(l.var(2).type, c.type);
    EXPECT_EQ(l.var(2).leng, c.size);
  }
}

TEST(Layout, SynchronizedIsSync) {
  const auto l = layOut({"01 G", "05 B PIC X", "05 C PIC S9(4) COMP SYNCHRONIZED"});
  EXPECT_EQ(l.var(3).ofs, 2);
}

TEST(Limits, MoreThan4096VariablesStop) {
  CopybookLayout layout;
  layout.addStatement("01 R");
  for (int i = 1; i < kMaxVariables; ++i) layout.addStatement("05 F PIC X");
  EXPECT_EQ(layout.limit(), LayoutLimit::kNone);
  EXPECT_EQ(layout.variableCount(), kMaxVariables);
  layout.addStatement("05 F PIC X");
  EXPECT_EQ(layout.limit(), LayoutLimit::kTooManyVariables);
  EXPECT_EQ(layout.variableCount(), kMaxVariables);
}

TEST(Limits, MoreThan65535BytesOfNamesStop) {
  // Names of 99 characters take 100 bytes each; the area also has its final zero byte, so
  // 655 of them take 65501 bytes and a 656th would take 65601.
  const std::string name(99, 'N');
  CopybookLayout layout;
  for (int i = 0; i < 655; ++i) layout.addStatement("01 " + name + " PIC X");
  EXPECT_EQ(layout.limit(), LayoutLimit::kNone);
  layout.addStatement("01 " + name + " PIC X");
  EXPECT_EQ(layout.limit(), LayoutLimit::kNamesTooLong);
  EXPECT_EQ(layout.variableCount(), 655);
}

TEST(Limits, HugeRecordsStopInsteadOfOverflowing) {
  auto l = layOut({"01 R", "05 T OCCURS 99999", "10 U OCCURS 99999", "15 X PIC X(99999)"});
  EXPECT_EQ(l.limit(), LayoutLimit::kAreaTooLarge);
  l = layOut({"01 R", "05 X PIC X(99999999999999999999)"});
  EXPECT_EQ(l.limit(), LayoutLimit::kAreaTooLarge);
  l = layOut({"01 R", "05 N PIC 9", "05 X PIC X(999999) OCCURS 1 TO 9999 DEPENDING ON N"});
  EXPECT_EQ(l.limit(), LayoutLimit::kAreaTooLarge);
  // Records whose image would take a gigabyte are refused before any image is built.
  l = layOut({"01 R", "05 N PIC 9", "05 T PIC X(100) OCCURS 1 TO 9999999 DEPENDING ON N"});
  EXPECT_EQ(l.limit(), LayoutLimit::kAreaTooLarge);
  l = layOut({"01 R", "05 T PIC X OCCURS 999999999"});
  EXPECT_EQ(l.limit(), LayoutLimit::kAreaTooLarge);
  // The largest record that is laid out.
  l = layOut({"01 R", "05 T PIC X(1024) OCCURS 16384"});
  EXPECT_EQ(l.limit(), LayoutLimit::kNone);
  EXPECT_EQ(l.areaOffset(), kMaxAreaLength);
  l = layOut({"01 R", "05 T PIC X(1024) OCCURS 16384", "05 B PIC X"});
  EXPECT_EQ(l.limit(), LayoutLimit::kAreaTooLarge);
}

// Group USAGE and SIGN pass to the members that state none; a group has no storage of its
// own. Every expectation here was measured with GnuCOBOL (tests/tools/cobol_layout.py), but
// for the POINTER group, which GnuCOBOL refuses and mainframe COBOL allows.
struct GroupCase {
  const char* what;
  std::vector<std::string> statements;
  std::vector<Expect> vars;
  std::vector<int8_t> types;
};

TEST(Layout, GroupUsageAndSignPassToTheirMembers) {
  const std::vector<GroupCase> cases = {
      {"COMP-3 group", {"01 R", "05 G USAGE COMP-3", "10 A PIC S9(9)V99"},
       {{"R", 0, 6, 1}, {"G", 0, 6, 1}, {"A", 0, 6, 1}}, {mtd::kChar, mtd::kChar, mtd::kPack}},
      {"COMP group", {"01 R", "05 H COMP", "10 B PIC S9(4)", "10 C PIC 9(9)"},
       {{"R", 0, 6, 1}, {"H", 0, 6, 1}, {"B", 0, 2, 1}, {"C", 2, 4, 1}},
       {mtd::kChar, mtd::kChar, mtd::kInt, mtd::kInt}},
      {"SIGN LEADING SEPARATE group", {"01 R", "05 S SIGN LEADING SEPARATE", "10 C PIC S9(3)"},
       {{"R", 0, 4, 1}, {"S", 0, 4, 1}, {"C", 0, 4, 1}}, {mtd::kChar, mtd::kChar, mtd::kChar}},
      {"a member's own usage wins",
       {"01 R", "05 G USAGE IS PACKED-DECIMAL", "10 A PIC S9(5)", "10 B PIC X(3) DISPLAY",
        "10 C PIC S9(4) BINARY"},
       {{"R", 0, 8, 1}, {"G", 0, 8, 1}, {"A", 0, 3, 1}, {"B", 3, 3, 1}, {"C", 6, 2, 1}},
       {mtd::kChar, mtd::kChar, mtd::kPack, mtd::kChar, mtd::kInt}},
      {"usage passes down several levels, and ends with its group",
       {"01 R", "05 G COMPUTATIONAL-3", "10 H", "15 A PIC S9(3)", "05 B PIC S9(3)"},
       {{"R", 0, 5, 1}, {"G", 0, 2, 1}, {"H", 0, 2, 1}, {"A", 0, 2, 1}, {"B", 2, 3, 1}},
       {mtd::kChar, mtd::kChar, mtd::kChar, mtd::kPack, mtd::kChar}},
      {"POINTER group of items without PICTURE",
       {"01 R", "05 G USAGE POINTER", "10 P1", "10 P2", "05 Q PIC X"},
       {{"R", 0, 9, 1}, {"G", 0, 8, 1}, {"P1", 0, 4, 1}, {"P2", 4, 4, 1}, {"Q", 8, 1, 1}},
       {mtd::kChar, mtd::kChar, mtd::kPtr, mtd::kPtr, mtd::kChar}},
      {"COMP-1 group table",
       {"01 R", "05 T COMP-1 OCCURS 3", "10 F1", "10 F2", "05 Q PIC X"},
       {{"R", 0, 25, 1}, {"T", 0, 8, 3}, {"F1", 0, 4, 1}, {"F2", 4, 4, 1}, {"Q", 24, 1, 1}},
       {mtd::kChar, mtd::kChar, mtd::kFloat, mtd::kFloat, mtd::kChar}},
      {"a group's own SIGN without SEPARATE keeps its members' sign in the digit",
       {"01 R", "05 S SIGN TRAILING SEPARATE", "10 C PIC S9(3) SIGN LEADING", "10 D PIC S9(3)"},
       {{"R", 0, 7, 1}, {"S", 0, 7, 1}, {"C", 0, 3, 1}, {"D", 3, 4, 1}},
       {mtd::kChar, mtd::kChar, mtd::kChar, mtd::kChar}},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto l = layOut(c.statements);
    expectVars(l, c.vars);
    for (std::size_t i = 0; i < c.types.size() && i < c.vars.size(); ++i) {
      EXPECT_EQ(l.var(static_cast<int>(i) + 1).type, c.types[i]) << c.vars[i].name;
    }
  }
}

}  // namespace
}  // namespace korvath
