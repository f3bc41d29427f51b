// The reader's rules: columns, indicator area, continuation, the lone character, the budget,
// the keyword delimiters and the first-literal mask, and name normalising.
#include "tools/korvath/copybook_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace korvath {
namespace {

struct ReadAll {
  std::vector<std::string> statements;
  LineCounters counters;
};

ReadAll readAll(const std::string& text) {
  std::istringstream in(text);
  ReadAll r;
  std::string statement;
  while (readStatement(in, statement, r.counters) == ReadResult::kStatement) {
    r.statements.push_back(statement);
  }
  EXPECT_TRUE(statement.empty());
  return r;
}

// Columns 1-6 sequence area, 7 indicator, text from 8.
std::string line(const std::string& text) { return "000100 " + text + "\n"; }

struct ReaderCase {
  const char* what;
  std::string input;
  std::vector<std::string> statements;
  int lines;
};

TEST(ReadStatement, Rules) {
  const std::vector<ReaderCase> cases = {
      {"one line", line("01 REC."), {"01 REC"}, 1},
      {"lines are joined with one blank",
       line("05 A") + line("     PIC X(3)."),
       {"05 A PIC X(3)"},
       2},
      {"comment lines are skipped even with a period",
       "000100*05 A PIC X.\n000200/05 B.\n" + line("05 C PIC X."),
       {"05 C PIC X"},
       3},
      {"columns 1-6 are never looked at", "ABCDEF 01 REC.\n", {"01 REC"}, 1},
      {"D in column 7 is an ordinary line", "000100D01 REC.\n", {"01 REC"}, 1},
      {"continuation text starts at column 12",
       line("05 A PIC X VALUE 'AB") + "000200-    'CD'.\n",
       {"05 A PIC X VALUE 'AB 'CD'"},
       2},
      {"continuation columns 8-11 are dropped", line("05 A") + "000200-XXXXPIC X.\n",
       {"05 A PIC X"}, 2},
      {"columns 73-80 never reach the statement",
       line("05 A PIC X(3)." + std::string(58, ' ') + "IDENT.X."),
       {"05 A PIC X(3)"},
       1},
      {"a period at column 73 does not end the statement",
       line("05 A PIC X(3)" + std::string(52, ' ') + ".") + line("   VALUE SPACE."),
       {"05 A PIC X(3) VALUE SPACE"},
       2},
      {"a lone period continues the statement",
       line("05 A PIC X") + line("   .") + line("05 B PIC X."),
       {"05 A PIC X 05 B PIC X"},
       3},
      {"a lone character is ignored", line("05 A") + line("  X") + line("PIC X."),
       {"05 A PIC X"}, 3},
      {"short and blank lines are ignored", "0001\n\n      \n       \n" + line("01 R."),
       {"01 R"}, 5},
      {"trailing blanks are removed before the period test", line("01 R.      "), {"01 R"}, 1},
      {"a tab is one blank column",
       "\t\t     05 A\tPIC X(3).\t\t \n" + line("05 B PIC X."),
       {"05 A PIC X(3)", "05 B PIC X"},
       2},
      {"CR LF ends a line", "000100 01 REC.\r\n000200 05 A PIC X.\r\n", {"01 REC", "05 A PIC X"},
       2},
      {"an open statement at the end is dropped", line("01 R.") + line("05 A PIC X"), {"01 R"}, 2},
      {"two statements", line("01 R.") + line("05 A PIC X."), {"01 R", "05 A PIC X"}, 2},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadAll r = readAll(c.input);
    EXPECT_EQ(r.statements, c.statements);
    EXPECT_EQ(r.counters.fileLines, c.lines);
    EXPECT_EQ(r.counters.totalLines, c.lines);
  }
}

TEST(ReadStatement, LongPhysicalLinesAreReadInPiecesOf254) {
  // 300 characters: a first piece of 254 (cut to 72 columns), then a piece of the other 46
  // and the line feed, read as a line of its own with its own columns.
  std::string longLine = "000100 01 REC." + std::string(254 - 14, ' ');
  longLine += "XXXXXXX 05 A PIC X." + std::string(300 - 254 - 19, ' ') + "\n";
  const ReadAll r = readAll(longLine);
  EXPECT_EQ(r.counters.fileLines, 2);
  EXPECT_EQ(r.statements, (std::vector<std::string>{"01 REC", "05 A PIC X"}));
}

TEST(ReadStatement, CountersAddUpAcrossFiles) {
  LineCounters counters;
  std::string statement;
  std::istringstream a(line("01 R.") + "      * note\n");
  while (readStatement(a, statement, counters) == ReadResult::kStatement) {
  }
  EXPECT_EQ(counters.fileLines, 2);
  counters.fileLines = 0;
  std::istringstream b(line("05 A PIC X."));
  while (readStatement(b, statement, counters) == ReadResult::kStatement) {
  }
  EXPECT_EQ(counters.fileLines, 1);
  EXPECT_EQ(counters.totalLines, 3);
}

TEST(ReadStatement, BudgetAdmitsThreeCharactersPerUnitForTwoCharacterTexts) {
  // 2549 texts of two characters cost 1 each: the budget of 2550 is then down to 1 and the
  // last text "Z." (cost 1) no longer fits, so the statement is dropped and the file ends.
  std::string input;
  for (int i = 0; i < 2549; ++i) input += line("AB");
  std::string withPeriod = input + line("Z.") + line("01 NEXT.");
  ReadAll r = readAll(withPeriod);
  EXPECT_TRUE(r.statements.empty());
  EXPECT_EQ(r.counters.fileLines, 2550);  // reading stopped at the text that did not fit

  // 2548 two-character texts and a final "Z.": 2548 * 3 + 1 characters.
  input.clear();
  for (int i = 0; i < 2548; ++i) input += line("AB");
  r = readAll(input + line("Z."));
  ASSERT_EQ(r.statements.size(), 1u);
  EXPECT_EQ(r.statements[0].size(), 2548u * 3 + 1);
  EXPECT_LE(r.statements[0].size(), kStatementCapacity);
}

TEST(ReadStatement, BudgetChargesLengthLessOne) {
  // Texts of 65 characters cost 64: 39 of them cost 2496, a 40th (cost 64) would reach 2560.
  const std::string text65 = std::string(64, 'A') + "B";
  std::string input;
  for (int i = 0; i < 39; ++i) input += line(text65);
  ReadAll r = readAll(input + line("ENDS."));
  ASSERT_EQ(r.statements.size(), 1u);  // 2496 + 4 = 2500 < 2550
  input += line(text65);
  r = readAll(input + line("ENDS."));
  EXPECT_TRUE(r.statements.empty());
}

struct KeywordCase {
  const char* text;
  const char* keyword;
  std::optional<std::size_t> position;
};

TEST(FindKeyword, DelimitersAndLiterals) {
  const std::vector<KeywordCase> cases = {
      {"A PIC X(5)", "PIC", 2},
      {"PIC X", "PIC", 0},
      {"A PICX", "PIC", std::nullopt},
      {"A XPIC X", "PIC", std::nullopt},
      {"A X PIC", "PIC", 4},
      {"A OCCURS(3)", "OCCURS", 2},
      {"A SYNC.", "SYNC", 2},
      {"A PIC S9(4) COMP-3", "COMP", std::nullopt},
      {"A PIC S9(4) COMP-3", "COMP-3", 12},
      {"A PIC X(5) VALUE 'IS COMP TOO'", "COMP", std::nullopt},
      {"A PIC X(5) VALUE 'A' 'IS COMP TOO'", "COMP", 25},
      {"A PIC X(5) VALUE \"IS COMP TOO\"", "COMP", 21},
      {"A PIC X(5) VALUE 'COMP'", "COMP", std::nullopt},
      {"A PIC X VALUE 'X' COMP", "COMP", 18},
      {"A PIC X VALUE 'COMP", "COMP", std::nullopt},  // one apostrophe: no literal, no blank
      {"A pic x(3) comp-3", "COMP-3", 11},
      {"A Pic X", "PIC", 2},
      {"COMP PIC X", "COMP", 0},
  };
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.keyword);
    EXPECT_EQ(findKeyword(c.text, c.keyword), c.position);
  }
}

TEST(NormaliseName, DigitsAndHyphens) {
  EXPECT_EQ(normaliseName("WS-1ST-FIELD"), "WS_1ST_FIELD");
  EXPECT_EQ(normaliseName("2ND-PART"), "_2ND_PART");
  EXPECT_EQ(normaliseName("Mixed-Case"), "Mixed_Case");
  EXPECT_EQ(normaliseName("A$B"), "A$B");
  EXPECT_EQ(normaliseName(""), "");
}

TEST(SplitStatement, LevelNameAndClauses) {
  auto s = splitStatement("05 WS-1ST-FIELD PIC X(3)");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->level, 5);
  EXPECT_EQ(s->dataName, "WS-1ST-FIELD");
  EXPECT_EQ(s->clauses, "WS-1ST-FIELD PIC X(3)");
  s = splitStatement("COPY   MEMBER");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->level, 0);
  EXPECT_EQ(s->dataName, "MEMBER");
  EXPECT_FALSE(splitStatement("EJECT"));
  EXPECT_FALSE(splitStatement(" EJECT"));  // the blank search starts at the second character
  s = splitStatement("05 ");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->dataName.empty());
  EXPECT_EQ(splitStatement("123456789012345 X")->level, kNumberCap + 1);
}

}  // namespace
}  // namespace korvath
