// The reader's rules: columns and tabs, indicator area, continuation, separators and periods,
// directives and floating comments, literals, text that cannot be read, the keyword
// delimiters and literal masking, and name normalising.
#include "tools/korvath/copybook_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace korvath {
namespace {

// Everything one pass over a text yields. statements and lines grow together, so lines[i] belongs
// to statements[i]; unreadable statements go to a list of their own and leave no entry in lines.
struct ReadAll {
  std::vector<std::string> statements;
  std::vector<int32_t> lines;  // the line each statement starts on
  std::vector<std::string> unreadable;
  // True once a single statement of the text, readable or not, was ended without a period of its
  // own.
  bool periodAssumed = false;
  // Counts physical lines, comment and blank ones included: four short or blank lines followed by
  // "01 R." give 5.
  int32_t linesRead = 0;
};

// Drains a reader by calling next until it returns false, sorting each statement by its readable
// flag. The line count is fetched only after the loop, when the whole text has been consumed.
ReadAll readAll(const std::string& text) {
  CopybookReader reader(text);
  ReadAll r;
  Statement statement;
  while (reader.next(statement)) {
    if (statement.readable) {
      r.statements.push_back(statement.text);
      r.lines.push_back(statement.line);
    } else {
      r.unreadable.push_back(statement.text);
    }
    // The flag is or-ed in, so a later statement with a real period cannot clear it. A test that
    // must know which statement lacked its period has to call the reader itself.
    r.periodAssumed = r.periodAssumed || statement.periodAssumed;
  }
  r.linesRead = reader.linesRead();
  return r;
}

// Columns 1-6 sequence area, 7 indicator, text from 8.
std::string line(const std::string& text) { return "000100 " + text + "\n"; }

// One row of the table below. lines is the expected total of physical lines, not the starting line
// of a statement as in ReadAll.
struct ReaderCase {
  const char* what;
  std::string input;
  std::vector<std::string> statements;
  int lines;
};

// Every row must read without an unreadable statement and without an assumed period; inputs that
// break either rule belong in the separate tests further down. Widths in the inputs are counted
// from the 7 characters that line() puts in front: in the row on a period at column 73, 7 + 13
// characters of text + 52 blanks fill column 72, so the period falls just outside the text area.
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
      {"a continued literal goes on after the first quote of the continuation line",
       line("05 A PIC X VALUE 'AB") + "000200-    'CD'.\n",
       {"05 A PIC X VALUE 'ABCD'"},
       2},
      {"a continuation line that continues no literal is joined with a blank",
       line("05 A PIC S9(3)V99") + "000200-    COMP-3.\n", {"05 A PIC S9(3)V99 COMP-3"}, 2},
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
      {"a lone period ends the statement",
       line("05 A PIC X") + line("   .") + line("05 B PIC X."),
       {"05 A PIC X", "05 B PIC X"},
       3},
      {"a period that ends nothing is passed over", line("01 R.") + line(".") + line("05 B PIC X."),
       {"01 R", "05 B PIC X"}, 3},
      {"a word of one character is a word", line("05 A") + line("  X") + line("PIC X."),
       {"05 A X PIC X"}, 3},
      {"short and blank lines are ignored", "0001\n\n      \n       \n" + line("01 R."),
       {"01 R"}, 5},
      {"trailing blanks are removed before the period test", line("01 R.      "), {"01 R"}, 1},
      {"tabs stop at every 8th column",
       "\t05 A\tPIC X(3).\t\t \n" + line("05 B PIC X."),
       {"05 A PIC X(3)", "05 B PIC X"},
       2},
      {"a tab in the sequence area reaches column 9", "00\t05 A PIC X.\n", {"05 A PIC X"}, 1},
      {"CR LF ends a line", "000100 01 REC.\r\n000200 05 A PIC X.\r\n", {"01 REC", "05 A PIC X"},
       2},
      {"two statements", line("01 R.") + line("05 A PIC X."), {"01 R", "05 A PIC X"}, 2},
      {"several statements on a line", line("05 G PIC X. 05 H PIC X.  05 I PIC 9."),
       {"05 G PIC X", "05 H PIC X", "05 I PIC 9"}, 1},
      {"a separator comma or semicolon is no part of a word",
       line("05 A PIC X(5), VALUE SPACES; .") + line("05 B PIC 9,9."),
       {"05 A PIC X(5) VALUE SPACES", "05 B PIC 9,9"}, 2},
      {"a period inside a picture does not end the statement", line("05 A PIC 9.99 VALUE 1.5."),
       {"05 A PIC 9.99 VALUE 1.5"}, 1},
      {"a period inside a literal does not end the statement",
       line("05 A PIC X(4) VALUE 'A. B'. 05 B PIC X."), {"05 A PIC X(4) VALUE 'A. B'", "05 B PIC X"},
       1},
      {"a doubled quote stays inside the literal",
       line("05 A PIC X(3) VALUE 'A''. B'.") + line("05 B PIC X."),
       {"05 A PIC X(3) VALUE 'A''. B'", "05 B PIC X"}, 2},
      {"a literal with a prefix", line("05 A PIC X VALUE X'00'."), {"05 A PIC X VALUE X'00'"}, 1},
      {"a floating comment ends the line", line("05 A PIC X. *> 05 NOT PIC X.") + line("05 B PIC X."),
       {"05 A PIC X", "05 B PIC X"}, 2},
      {"a floating comment inside a statement", line("05 A *> the field") + line("PIC X."),
       {"05 A PIC X"}, 2},
      {"*> inside a literal is text", line("05 A PIC X(2) VALUE '*>'."), {"05 A PIC X(2) VALUE '*>'"},
       1},
      {"EJECT and SKIP without a period", line("EJECT") + line("05 A PIC X.") + line("SKIP1") +
       line("05 B PIC X.") + line("skip2") + line("SKIP3") + line("05 C PIC X."),
       {"05 A PIC X", "05 B PIC X", "05 C PIC X"}, 7},
      {"EJECT and SKIP with a period", line("EJECT.") + line("05 A PIC X.") + line("SKIP2.") +
       line("05 B PIC X."), {"05 A PIC X", "05 B PIC X"}, 4},
      {"TITLE with its literal", line("TITLE 'PART TWO'") + line("05 A PIC X.") +
       line("TITLE \"X.\".") + line("05 B PIC X."), {"05 A PIC X", "05 B PIC X"}, 4},
      {"a directive line", line(">>SOURCE FORMAT FIXED") + line("05 A PIC X."), {"05 A PIC X"}, 2},
  };
  for (const ReaderCase& c : cases) {
    // The rows share the same expectations, so a failure would not say which input caused it
    // without this label.
    SCOPED_TRACE(c.what);
    const ReadAll r = readAll(c.input);
    EXPECT_EQ(r.statements, c.statements);
    EXPECT_TRUE(r.unreadable.empty());
    EXPECT_FALSE(r.periodAssumed);
    EXPECT_EQ(r.linesRead, c.lines);
  }
}

// The loop spreads one statement over 601 lines with no period among them; only the lone period
// after the loop closes it. Both the text and the line count must come through unshortened.
TEST(ReadStatement, StatementsHaveNoLengthBudget) {
  // An 88 level with 600 values over 600 lines is one statement, and what follows is read.
  std::string text = line("05 A PIC 999.") + line("88 A-OK VALUES");
  // The expected text is built beside the input. Each number gets one blank here, although its
  // line has four in front, because joining lines leaves a single blank between words.
  std::string values;
  for (int i = 0; i < 600; ++i) {
    text += line("    " + std::to_string(i));
    values += " " + std::to_string(i);
  }
  const ReadAll r = readAll(text + line(".") + line("05 B PIC X."));
  EXPECT_EQ(r.statements,
            (std::vector<std::string>{"05 A PIC 999", "88 A-OK VALUES" + values, "05 B PIC X"}));
  // Two opening lines, 600 values, the lone period and the last item: 2 + 600 + 1 + 1 = 604.
  EXPECT_EQ(r.linesRead, 604);
}

TEST(ReadStatement, StatementsKnowTheirFirstLine) {
  const ReadAll r = readAll("      * comment\n" + line("01 R.  05 A") + line("  PIC X.") +
                            line("05 B PIC X."));
  EXPECT_EQ(r.statements, (std::vector<std::string>{"01 R", "05 A PIC X", "05 B PIC X"}));
  EXPECT_EQ(r.lines, (std::vector<int32_t>{2, 2, 4}));
}

// The text after character 254 is shaped like a fixed-format line of its own: seven characters, a
// blank, then a complete item. A reader that took the input in pieces of that size would report a
// second line and an extra 05 A. The padding works out as 254 + 19 + 27 = 300 characters.
TEST(ReadStatement, LongPhysicalLinesAreOneLine) {
  // 300 characters: one line, of which columns 73 on are dropped.
  std::string longLine = "000100 01 REC." + std::string(254 - 14, ' ');
  longLine += "XXXXXXX 05 A PIC X." + std::string(300 - 254 - 19, ' ') + "\n";
  const ReadAll r = readAll(longLine);
  EXPECT_EQ(r.linesRead, 1);
  EXPECT_EQ(r.statements, (std::vector<std::string>{"01 REC"}));
}

TEST(ReadStatement, TextThatCannotBeReadIsPassedOverWhole) {
  // A literal that is neither closed nor continued, and a control character outside a
  // literal: the statement holding it is handed back as unreadable; the next one is read.
  ReadAll r = readAll(line("05 A PIC X(3) VALUE 'ABC") + line("05 B PIC X."));
  // The second line has no continuation indicator, so the open literal is not carried on. Its text
  // is still joined with a blank, and the statement runs to that line's period, which is why 05 B
  // is lost with it.
  EXPECT_EQ(r.unreadable, (std::vector<std::string>{"05 A PIC X(3) VALUE 'ABC 05 B PIC X"}));
  r = readAll(line("05 A PIC X VALUE 'ABC") + line("05 B PIC X.") + line("05 C PIC X."));
  // Reading resumes directly after the period that closed the unreadable statement, so only 05 C
  // survives.
  EXPECT_EQ(r.statements, (std::vector<std::string>{"05 C PIC X"}));
  // The zero byte is appended as a single character; inside one string literal it would end the
  // text when converted to std::string.
  r = readAll(line(std::string("05 A") + '\0' + "B PIC X.") + line("05 C PIC X."));
  ASSERT_EQ(r.unreadable.size(), 1u);
  // The length is given for the same reason: 4 characters, the zero byte and 7 more make 12.
  EXPECT_EQ(r.unreadable[0], std::string("05 A\0B PIC X", 12));
  EXPECT_EQ(r.statements, (std::vector<std::string>{"05 C PIC X"}));
  // A control character inside a literal is text.
  r = readAll(line(std::string("05 A PIC X VALUE '") + '\x01' + "'."));
  EXPECT_TRUE(r.unreadable.empty());
  ASSERT_EQ(r.statements.size(), 1u);
  // A literal left open at the end of the text.
  r = readAll(line("05 A PIC X VALUE 'AB"));
  // With no period left to find, the open literal decides: the rest comes back as unreadable, not
  // as a statement with an assumed period.
  EXPECT_EQ(r.unreadable, (std::vector<std::string>{"05 A PIC X VALUE 'AB"}));
}

// Calls the reader directly, since readAll merges the flags of all statements. The same Statement
// is passed to each call, so next has to set periodAssumed anew every time, and it returns false
// only after the unfinished statement has been delivered.
TEST(ReadStatement, AStatementOpenAtTheEndIsKeptWithAnAssumedPeriod) {
  CopybookReader reader(line("01 R.") + line("05 A PIC X"));
  Statement s;
  ASSERT_TRUE(reader.next(s));
  EXPECT_EQ(s.text, "01 R");
  EXPECT_FALSE(s.periodAssumed);
  ASSERT_TRUE(reader.next(s));
  EXPECT_EQ(s.text, "05 A PIC X");
  EXPECT_TRUE(s.periodAssumed);
  EXPECT_EQ(s.line, 2);
  EXPECT_FALSE(reader.next(s));
  EXPECT_EQ(reader.linesRead(), 2);
}

TEST(ReadStatement, LastLineWithoutLineFeedCounts) {
  // The second line is written out with seven blanks, because line() would add the line feed whose
  // absence is being tested.
  const ReadAll r = readAll(line("01 R.") + "       05 A PIC X.");
  EXPECT_EQ(r.statements, (std::vector<std::string>{"01 R", "05 A PIC X"}));
  EXPECT_EQ(r.linesRead, 2);
}

struct KeywordCase {
  const char* text;
  const char* keyword;
  // Zero-based offset of the keyword in text; nullopt when it does not occur as a word outside
  // literals.
  std::optional<std::size_t> position;
};

// A hyphen does not end a keyword, so COMP is not found in COMP-3, while an opening parenthesis or
// a period does. Case is ignored. In the 'IT''S COMP' row the doubled apostrophe keeps the literal
// open from 17 to 28, so the COMP inside it at 24 is skipped and the one at 30 is reported.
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
      {"A PIC X(5) VALUE 'A' 'IS COMP TOO'", "COMP", std::nullopt},
      {"A PIC X(5) VALUE \"IS COMP TOO\"", "COMP", std::nullopt},
      {"A PIC X(20) VALUE \"Use comp rate\"", "COMP", std::nullopt},
      {"A PIC X(8) VALUE 'IT''S COMP' COMP", "COMP", 30},
      {"A PIC X VALUE 'A' \"B\" 'C' POINTER", "POINTER", 26},
      {"A PIC X VALUE \"'\" COMP", "COMP", 18},
      {"A PIC X(9) VALUE X'POINTER'", "POINTER", std::nullopt},
      {"A PIC X(5) VALUE 'COMP'", "COMP", std::nullopt},
      {"A PIC X VALUE 'X' COMP", "COMP", 18},
      {"A PIC X VALUE 'COMP", "COMP", std::nullopt},  // one apostrophe: no literal, no blank
      {"A pic x(3) comp-3", "COMP-3", 11},
      {"A Pic X", "PIC", 2},
      {"COMP PIC X", "COMP", 0},
  };
  for (const KeywordCase& c : cases) {
    // The keyword is part of the label because one text appears twice, searched for COMP and for
    // COMP-3.
    SCOPED_TRACE(std::string(c.text) + " / " + c.keyword);
    EXPECT_EQ(findKeyword(c.text, c.keyword), c.position);
  }
}

// Hyphens become underscores, and an underscore goes in front only when the first character is a
// digit. Letter case and the dollar sign are kept, and an empty name stays empty.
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
  // clauses starts at the data name, not behind it, so a search in it also sees the name.
  EXPECT_EQ(s->clauses, "WS-1ST-FIELD PIC X(3)");
  s = splitStatement("COPY   MEMBER");
  ASSERT_TRUE(s);
  // A first word that is not a number gives level 0. The oracle test relies on this: it keeps
  // levels 1 to 49 only, which leaves COPY statements out.
  EXPECT_EQ(s->level, 0);
  EXPECT_EQ(s->dataName, "MEMBER");
  // Without a blank there is nothing to split, so no result comes back.
  EXPECT_FALSE(splitStatement("EJECT"));
  EXPECT_FALSE(splitStatement(" EJECT"));  // the blank search starts at the second character
  // One blank after the first word is enough for a result, even with nothing behind it; callers
  // have to expect an empty dataName.
  s = splitStatement("05 ");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->dataName.empty());
  // Fifteen digits would not fit a 32-bit integer. The level stops at one above kNumberCap, so an
  // oversized number stays distinguishable from the cap itself.
  EXPECT_EQ(splitStatement("123456789012345 X")->level, kNumberCap + 1);
}

}  // namespace
}  // namespace korvath
