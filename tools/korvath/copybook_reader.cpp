#include "tools/korvath/copybook_reader.h"

#include <algorithm>

namespace korvath {
namespace {

// Column 7 (0-based 6) is the indicator area; text starts at column 8, or at column 12 on a
// continuation line.
constexpr std::size_t kIndicatorColumn = 6;
constexpr std::size_t kTextStart = 7;
constexpr std::size_t kContinuationTextStart = 11;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsAt(std::string_view text, std::size_t pos, std::string_view keyword) {
  if (pos + keyword.size() > text.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (upper(text[pos + i]) != upper(keyword[i])) return false;
  }
  return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && equalsAt(a, 0, b);
}

bool isControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// A word of at most two letters before a quote is a literal's prefix (X'..', N"..", NX'..').
bool isLiteralPrefix(std::string_view word) {
  if (word.size() > 2) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// A physical line with its tabs expanded to the next multiple of kTabWidth columns.
std::string expandColumns(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c == '\t') {
      do {
        out.push_back(' ');
      } while (out.size() % kTabWidth != 0);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool isDigits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A word that is a level number of a data description entry.
bool isLevelWord(std::string_view w) {
  if (!isDigits(w) || w.size() > 2) return false;
  const int level = (w.size() == 1 ? 0 : (w[0] - '0') * 10) + (w.back() - '0');
  return (level >= 1 && level <= 49) || level == 66 || level == 77 || level == 78 || level == 88;
}

// Words after which a number at the start of a line goes on with the clause before it.
bool continuesClause(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "TIMES", "TO", "THRU", "THROUGH", "DEPENDING", "ON", "ASCENDING", "DESCENDING",
      "INDEXED", "KEY", "IS", "ARE", "ALSO"};
  for (std::string_view k : kWords) {
    if (equalsIgnoringCase(w, k)) return true;
  }
  return false;
}

}  // namespace

bool CopybookReader::next(Statement& statement) {
  // One line may complete no statement or several. endOfText() sets finished_, which ends the loop
  // even when the remaining text yields nothing.
  while (ready_.empty() && !finished_) {
    if (!readLine()) endOfText();
  }
  if (ready_.empty()) return false;
  statement = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

bool CopybookReader::readLine() {
  if (at_ >= source_.size()) return false;
  const std::string_view source(source_);
  const std::size_t end = source.find('\n', at_);
  std::string_view raw = source.substr(at_, end == std::string_view::npos ? std::string_view::npos
                                                                          : end - at_);
  at_ = end == std::string_view::npos ? source_.size() : end + 1;
  countUp(lines_);
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  std::string line = expandColumns(raw);
  std::string pastEnd;
  if (line.size() > kTextColumns) {
    pastEnd = line.substr(kTextColumns);
    line.resize(kTextColumns);
  }
  if (line.size() <= kTextStart) return true;
  const char indicator = line[kIndicatorColumn];
  if (indicator == '*' || indicator == '/') return true;
  // Columns 73 on are not read, as compilers do not read them; text there is worth a word, a
  // period or a clause may stand there.
  const std::size_t pastText = pastEnd.find_first_not_of(' ');
  if (pastText != std::string::npos) {
    const std::size_t pastLast = pastEnd.find_last_not_of(' ');
    notes_.push_back({lines_, pastEnd.substr(pastText, pastLast - pastText + 1)});
  }
  const bool continuation = indicator == '-';
  const std::string_view text = std::string_view(line).substr(
      continuation ? std::min(kContinuationTextStart, line.size()) : kTextStart);
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return true;
  // A compiler directive line (>>SOURCE, >>IF ...) describes no data.
  if (!continuation && text.substr(first, 2) == ">>") return true;
  scan(text, lines_, continuation);
  return true;
}

void CopybookReader::scan(std::string_view text, int32_t lineNo, bool continuation) {
  std::size_t p = 0;
  const std::size_t n = text.size();
  if (continuation && inLiteral_) {
    // An open literal goes on after the continuation line's first quote.
    p = text.find_first_not_of(' ');
    // readLine() hands over no blank text, so p is a valid position. Without a quote the literal
    // goes on at the first nonblank character.
    if (text[p] == quote_) ++p;
  } else {
    // Outside a literal a continuation line is joined as any other line, with a blank:
    // copybooks continue a clause that way ("PIC S9(3)V99" and "-    COMP-3.").
    // A literal still open at the end of the line before, and not continued, is never closed.
    if (inLiteral_) {
      inLiteral_ = false;
      markUnreadable();
    }
    endWord();
  }
  while (p < n) {
    const char c = text[p];
    if (inLiteral_) {
      if (c == quote_) {
        // Both quotes of a pair are kept, so 'IT''S' stays as written and findKeyword() can pass
        // over it by the same rule.
        if (p + 1 < n && text[p + 1] == quote_) {
          word_.append(2, c);
          p += 2;
          continue;
        }
        word_.push_back(c);
        ++p;
        inLiteral_ = false;
        endWord();
        continue;
      }
      word_.push_back(c);
      ++p;
      continue;
    }
    // In "PIC 9.99." the first period stays in the word and the second ends the statement.
    const bool endsHere = p + 1 == n || text[p + 1] == ' ';
    if (c == ' ') {
      endWord();
    } else if (word_.empty() && c == '*' && p + 1 < n && text[p + 1] == '>') {
      break;  // a comment to the end of the line
    } else if ((c == ',' || c == ';') && endsHere) {
      endWord();
    } else if (c == '.' && endsHere) {
      endWord();
      if (periodMayFollow_) {
        periodMayFollow_ = false;
      } else {
        titleLiteral_ = false;
        endStatement(false);
      }
    } else if (c == '\'' || c == '"') {
      // VALUE'AB' becomes two words, VALUE and the literal; in X'0F' the prefix stays in word_ and
      // the line number it set is kept.
      if (!isLiteralPrefix(word_)) endWord();
      if (word_.empty()) wordLine_ = lineNo;
      word_.push_back(c);
      inLiteral_ = true;
      wordIsLiteral_ = true;
      quote_ = c;
    } else {
      if (isControl(c)) markUnreadable();
      if (word_.empty()) wordLine_ = lineNo;
      word_.push_back(c);
    }
    ++p;
  }
}

void CopybookReader::endWord() {
  if (word_.empty()) return;
  Token token{std::move(word_), wordLine_, wordIsLiteral_};
  // A moved-from string has an unspecified value, so it is emptied before the next word is built.
  word_.clear();
  wordIsLiteral_ = false;
  take(std::move(token));
}

void CopybookReader::take(Token token) {
  if (titleLiteral_) {
    titleLiteral_ = false;
    if (token.literal) {
      periodMayFollow_ = true;
      return;
    }
  }
  periodMayFollow_ = false;
  // Directives count only as the first word of a statement, so a field named TITLE, as in "05
  // TITLE PIC X.", is kept.
  if (tokens_.empty() && !token.literal) {
    const std::string_view w = token.text;
    if (equalsIgnoringCase(w, "EJECT") || equalsIgnoringCase(w, "SKIP1") ||
        equalsIgnoringCase(w, "SKIP2") || equalsIgnoringCase(w, "SKIP3")) {
      periodMayFollow_ = true;
      return;
    }
    if (equalsIgnoringCase(w, "TITLE")) {
      titleLiteral_ = true;
      return;
    }
  }
  tokens_.push_back(std::move(token));
}

void CopybookReader::endStatement(bool periodAssumed) {
  if (tokens_.empty()) {
    unreadable_ = false;  // a period that ends nothing
    return;
  }
  // A description whose period was left out runs into the next one: a level number that
  // starts a line and is followed by a name or clause word begins a description of its own.
  // The one before it gets an assumed period, and the report says so.
  std::size_t from = 0;
  const bool description =
      !unreadable_ && !tokens_.front().literal && isLevelWord(tokens_.front().text);
  for (std::size_t i = 2; description && i + 1 < tokens_.size(); ++i) {
    const Token& t = tokens_[i];
    const Token& after = tokens_[i + 1];
    const bool startsLine = t.line != tokens_[i - 1].line;
    const bool nameFollows = !after.literal && !after.text.empty() &&
                             ((after.text[0] >= 'A' && after.text[0] <= 'Z') ||
                              (after.text[0] >= 'a' && after.text[0] <= 'z')) &&
                             !continuesClause(after.text);
    if (startsLine && !t.literal && isLevelWord(t.text) && nameFollows && i > from + 1) {
      ready_.push_back(joinTokens(from, i, true));
      from = i;
    }
  }
  ready_.push_back(joinTokens(from, tokens_.size(), periodAssumed));
  tokens_.clear();
  unreadable_ = false;
}

Statement CopybookReader::joinTokens(std::size_t from, std::size_t to, bool periodAssumed) const {
  Statement s;
  s.line = tokens_[from].line;
  for (std::size_t i = from; i < to; ++i) {
    if (!s.text.empty()) s.text.push_back(' ');
    s.text += tokens_[i].text;
  }
  s.readable = !unreadable_;
  s.periodAssumed = periodAssumed;
  return s;
}

std::vector<CopybookReader::Note> CopybookReader::takeNotes() {
  std::vector<Note> out;
  out.swap(notes_);
  return out;
}

void CopybookReader::endOfText() {
  // Must come before endStatement(), which copies the flag into the statement and then resets it.
  if (inLiteral_) {
    inLiteral_ = false;
    markUnreadable();
  }
  endWord();
  endStatement(true);
  finished_ = true;
}

std::optional<std::size_t> findKeyword(std::string_view text, std::string_view keyword) {
  if (keyword.empty()) return std::nullopt;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // Pass over the literal; a doubled quote stands for itself.
      std::size_t j = i + 1;
      while (j < n) {
        if (text[j] == c) {
          if (j + 1 < n && text[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      if (j >= n) return std::nullopt;
      i = j + 1;
      continue;
    }
    // For PIC in "05 A-PIC PIC X" position 5 is refused because a hyphen precedes it, and 9 is
    // returned.
    if ((i == 0 || text[i - 1] == ' ') && equalsAt(text, i, keyword)) {
      const std::size_t end = i + keyword.size();
      if (end == n || text[end] == ' ' || text[end] == '.' || text[end] == '(') return i;
    }
    ++i;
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

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), isControl);
}

std::optional<SplitStatement> splitStatement(std::string_view statement) {
  if (statement.size() < 2) return std::nullopt;
  // Searching from 1 keeps the level word from being empty. "05 CUST-ID PIC 9(4)" gives level 5,
  // clauses "CUST-ID PIC 9(4)" and data name "CUST-ID".
  const std::size_t blank = statement.find(' ', 1);
  if (blank == std::string_view::npos) return std::nullopt;
  SplitStatement split;
  split.levelWord = statement.substr(0, blank);
  split.level = static_cast<int>(leadingNumber(split.levelWord));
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
    // For 12345678901 the tenth digit gives 1234567890, the next line holds that at 1,000,000,000,
    // and later digits no longer change it.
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
