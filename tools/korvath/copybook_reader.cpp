#include "tools/korvath/copybook_reader.h"

namespace korvath {
namespace {

// Column 7 (0-based 6) is the indicator area; text starts at column 8, or at column 12 on a
// continuation line.
constexpr std::size_t kIndicatorColumn = 6;
constexpr std::size_t kTextStart = 7;
constexpr std::size_t kContinuationTextStart = 11;

// One physical read: up to kLineReadSize characters, ending after a line feed when one comes
// first. False at the end of the input when nothing was read.
bool readPiece(std::istream& in, std::string& piece) {
  piece.clear();
  while (piece.size() < kLineReadSize) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) break;
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsAt(std::string_view text, std::size_t pos, std::string_view keyword) {
  if (pos + keyword.size() > text.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (upper(text[pos + i]) != upper(keyword[i])) return false;
  }
  return true;
}

}  // namespace

ReadResult readStatement(std::istream& in, std::string& statement, LineCounters& counters) {
  statement.clear();
  statement.reserve(kStatementCapacity);
  int budget = kStatementBudget;
  std::string piece;
  while (readPiece(in, piece)) {
    countUp(counters.fileLines);
    countUp(counters.totalLines);
    if (!piece.empty() && piece.back() == '\n') {
      piece.pop_back();
      if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    }
    // A tab is taken as one blank column: copybooks edited with tabs keep their columns, and
    // a tab after the final period does not hide the period.
    for (char& c : piece) {
      if (c == '\t') c = ' ';
    }
    std::string_view line(piece);
    if (line.size() > kTextColumns) line = line.substr(0, kTextColumns);
    if (line.size() <= kTextStart) continue;
    const char indicator = line[kIndicatorColumn];
    if (indicator == '*' || indicator == '/') continue;
    std::string_view text =
        line.substr(indicator == '-' ? std::min(kContinuationTextStart, line.size()) : kTextStart);
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    // A lone character (a period on its own line, say) neither ends nor joins a statement.
    if (text.size() == 1) continue;
    const int cost = static_cast<int>(text.size()) - 1;
    if (cost >= budget) {
      statement.clear();
      return ReadResult::kEndOfFile;
    }
    budget -= cost;
    statement.append(text);
    if (statement.back() == '.') {
      statement.pop_back();
      return ReadResult::kStatement;
    }
    statement.push_back(' ');
  }
  statement.clear();
  return ReadResult::kEndOfFile;
}

std::optional<std::size_t> findKeyword(std::string_view text, std::string_view keyword) {
  if (keyword.empty()) return std::nullopt;
  const std::size_t quote1 = text.find('\'');
  const std::size_t quote2 =
      quote1 == std::string_view::npos ? std::string_view::npos : text.find('\'', quote1 + 1);
  std::size_t from = 0;
  while (from + keyword.size() <= text.size()) {
    std::size_t pos = std::string_view::npos;
    for (std::size_t p = from; p + keyword.size() <= text.size(); ++p) {
      if (equalsAt(text, p, keyword)) {
        pos = p;
        break;
      }
    }
    if (pos == std::string_view::npos) return std::nullopt;
    const std::size_t end = pos + keyword.size();
    const bool afterOk =
        end == text.size() || text[end] == ' ' || text[end] == '.' || text[end] == '(';
    const bool beforeOk = pos == 0 || text[pos - 1] == ' ';
    if (!afterOk || !beforeOk) {
      from = pos + 1;
      continue;
    }
    if (quote2 != std::string_view::npos && pos >= quote1 && pos <= quote2) {
      from = quote2 + 1;
      continue;
    }
    return pos;
  }
  return std::nullopt;
}

std::string normaliseName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') out.push_back('_');
  for (char c : name) out.push_back(c == '-' ? '_' : c);
  return out;
}

std::optional<SplitStatement> splitStatement(std::string_view statement) {
  if (statement.size() < 2) return std::nullopt;
  const std::size_t blank = statement.find(' ', 1);
  if (blank == std::string_view::npos) return std::nullopt;
  SplitStatement split;
  split.level = static_cast<int>(leadingNumber(statement.substr(0, blank)));
  std::string_view rest = statement.substr(blank);
  const std::size_t start = rest.find_first_not_of(' ');
  split.clauses = start == std::string_view::npos ? std::string_view() : rest.substr(start);
  const std::size_t nameEnd = split.clauses.find_first_of(" .");
  split.dataName = split.clauses.substr(0, nameEnd);
  return split;
}

int64_t leadingNumber(std::string_view word) {
  int64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') break;
    if (value <= kNumberCap) value = value * 10 + (c - '0');
    if (value > kNumberCap) value = kNumberCap + 1;
  }
  return value;
}

std::string_view wordAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  const std::size_t start = text.find_first_not_of(' ', pos);
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(' ', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace korvath
