// Reading fixed-format COBOL copybooks: physical lines, period-ended statements, clause
// keywords and data names. Nothing here knows about sizes or offsets.
#ifndef ACORD_TOOLS_KORVATH_COPYBOOK_READER_H_
#define ACORD_TOOLS_KORVATH_COPYBOOK_READER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvath {

// Columns 73 on (the identification area) never reach a statement.
inline constexpr std::size_t kTextColumns = 72;
// Tabs stop at every 8th column, as compilers expand them, before columns are read.
inline constexpr std::size_t kTabWidth = 8;

// Adds one to a count; a count past the int32 range wraps around instead of overflowing.
inline void countUp(int32_t& count) {
  count = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
}

// One statement as COBOL reads it: the words and literals of one period-ended sentence, each
// separated from the next by one blank, without the period.
struct Statement {
  std::string text;
  int32_t line = 0;       // physical line (from 1) on which its first word stands
  bool readable = true;   // false: a literal is not closed or a control character stands
                          // outside a literal; text is then what was passed over
  bool periodAssumed = false;  // the file ended before its final period, or the next
                               // description began on a new line without one
};

// Turns the whole text of one copybook into statements, line by line as they are asked for.
// Lines: a line feed ends a line (a CR before it is dropped); tabs expand to the next multiple
// of 8 columns; columns 73 on are dropped (text there is noted, see takeNotes); columns 1-6 are never looked at; column 7 "*" or
// "/" makes a comment, "-" a continuation line (text from column 12), anything else an
// ordinary line (text from column 8). Words end at blanks; a comma or semicolon followed by a
// blank (or the end of the line) is a separator, and a period so followed ends a statement, so
// a line may hold several statements and a statement may span lines. Literals in apostrophes
// or quotation marks (a doubled quote stands for itself) are kept whole; a continuation line
// goes on with an open literal after its first quote; any other is joined like an ordinary
// line, after a blank. Passed over
// as a compiler does: "*>" and everything after it on a line, lines that start with ">>",
// and the directives EJECT, SKIP1, SKIP2, SKIP3 and TITLE 'literal', each with or without a
// period.
class CopybookReader {
 public:
  explicit CopybookReader(std::string source) : source_(std::move(source)) {}

  // The next statement; false at the end of the text (statement is then left as it was).
  bool next(Statement& statement);
  // Physical lines read so far, comment and blank lines included.
  int32_t linesRead() const { return lines_; }
  // Text found past column 72 of a line that is no comment: it is not read.
  struct Note {
    int32_t line = 0;
    std::string text;
  };
  std::vector<Note> takeNotes();

 private:
  struct Token {
    std::string text;
    int32_t line = 0;
    bool literal = false;
  };
  bool readLine();
  void scan(std::string_view text, int32_t lineNo, bool continuation);
  void endWord();
  void take(Token token);
  void endStatement(bool periodAssumed);
  Statement joinTokens(std::size_t from, std::size_t to, bool periodAssumed) const;
  void endOfText();
  void markUnreadable() { unreadable_ = true; }

  std::string source_;
  std::size_t at_ = 0;
  int32_t lines_ = 0;
  bool finished_ = false;
  std::deque<Statement> ready_;
  std::vector<Note> notes_;
  // The statement being built.
  std::vector<Token> tokens_;
  bool unreadable_ = false;
  // The word or literal being built; it may go on on a continuation line.
  std::string word_;
  int32_t wordLine_ = 0;
  bool inLiteral_ = false;
  bool wordIsLiteral_ = false;
  char quote_ = 0;
  // Directives: EJECT and SKIPn may be followed by a period, TITLE by a literal and a period.
  bool periodMayFollow_ = false;
  bool titleLiteral_ = false;
};

// Position of keyword in text, or none. An occurrence counts when it is preceded by a blank
// (or starts the text) and followed by a blank, a period, an opening parenthesis or the end of
// the text; letters compare without regard to case, as COBOL's reserved words do. Nothing
// inside a literal counts: every literal in apostrophes or quotation marks (a doubled quote
// stands for itself; an unclosed one runs to the end) is passed over.
std::optional<std::size_t> findKeyword(std::string_view text, std::string_view keyword);

// A name starting with a decimal digit gets "_" in front; every "-" becomes "_". Case and all
// other characters are kept.
std::string normaliseName(std::string_view name);

// True when text holds a byte below 0x20 or the byte 0x7F.
bool hasControlCharacter(std::string_view text);

// One statement split into its parts. level is the decimal value of the leading digits of the
// level word (0 when it has none, as for COPY); clauses is everything after the level word
// with leading blanks skipped, starting with the data name.
struct SplitStatement {
  int level = 0;
  std::string_view levelWord;
  std::string_view clauses;
  std::string_view dataName;  // first word of clauses; empty when clauses is empty
};

// None for a statement of one word (no blank after its first character).
std::optional<SplitStatement> splitStatement(std::string_view statement);

// Decimal value of the leading digits of word (0 without any). Values above kNumberCap are
// held at kNumberCap + 1, so that no arithmetic on them can overflow.
inline constexpr int64_t kNumberCap = 999'999'999;
int64_t leadingNumber(std::string_view word);

// The word that starts at pos in text after any blanks, up to the next blank or the end.
std::string_view wordAt(std::string_view text, std::size_t pos);

}  // namespace korvath

#endif  // ACORD_TOOLS_KORVATH_COPYBOOK_READER_H_
