// Reading fixed-format COBOL copybooks: physical lines, period-ended statements, clause
// keywords and data names. Nothing here knows about sizes or offsets.
#ifndef ACORD_TOOLS_KORVATH_COPYBOOK_READER_H_
#define ACORD_TOOLS_KORVATH_COPYBOOK_READER_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace korvath {

// One physical read takes at most this many characters; a longer line is read in pieces and
// every piece is handled as a line of its own.
inline constexpr std::size_t kLineReadSize = 254;
// Columns 73 on (the identification area) never reach a statement.
inline constexpr std::size_t kTextColumns = 72;
// Every statement starts with this budget. Each appended text costs its length less one (the
// blank put between two texts is free); a text whose cost reaches the budget left ends the file.
inline constexpr int kStatementBudget = 2550;
// The longest statement the budget admits: texts of one character are ignored, so the cheapest
// text is two characters (cost 1) and adds three characters with its blank; at most
// kStatementBudget - 1 of them fit, the last one keeping its blank only when no period ends it.
inline constexpr std::size_t kStatementCapacity = 3 * (kStatementBudget - 1);

// Lines read, counted by the caller: every physical read counts, comments and blank lines too.
struct LineCounters {
  int32_t fileLines = 0;   // lines read from the current input file
  int32_t totalLines = 0;  // lines read from all input files
};

// Adds one to a count; a count past the int32 range wraps around instead of overflowing.
inline void countUp(int32_t& count) {
  count = static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
}

enum class ReadResult { kStatement = 0, kEndOfFile = 1 };

// Reads the next period-ended statement into statement (emptied first; it never grows beyond
// kStatementCapacity). Returns kEndOfFile at the end of the input, and also when a statement
// exhausts its budget (the unfinished statement is dropped and the file counts as finished);
// the statement is then empty. A statement still open at the end of the input is dropped.
// A line ending of CR LF is taken as one line feed, as a text-mode read does; a tab is one
// blank column.
ReadResult readStatement(std::istream& in, std::string& statement, LineCounters& counters);

// Position of keyword in text, or none. An occurrence counts when it is preceded by a blank
// (or starts the text) and followed by a blank, a period, an opening parenthesis or the end of
// the text; letters compare without regard to case, as COBOL's reserved words do. An
// occurrence inside the text's first apostrophe-delimited literal is passed over; later
// literals, and literals in quotation marks, are not masked.
std::optional<std::size_t> findKeyword(std::string_view text, std::string_view keyword);

// A name starting with a decimal digit gets "_" in front; every "-" becomes "_". Case and all
// other characters are kept.
std::string normaliseName(std::string_view name);

// One statement split into its parts. level is the decimal value of the leading digits of the
// level word (0 when it has none, as for COPY); clauses is everything after the level word
// with leading blanks skipped, starting with the data name.
struct SplitStatement {
  int level = 0;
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
