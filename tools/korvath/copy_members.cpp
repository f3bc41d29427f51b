/*
 * Turns a COPY statement into its parts, finds the file of the member it names, and rewrites
 * statement text with the pairs read from it. Reading and rewriting cut text with the same
 * splitWords, so the words of an operand line up with the words they are compared with.
 * applyReplacing relies on a pair having at least one word to find, which readCopyStatement
 * enforces. Nothing is kept between calls.
 */
#include "tools/korvath/copy_members.h"

#include <sys/stat.h>

#include <algorithm>

namespace korvath {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The first character of a decides how both are compared: a literal must match exactly, other
// words without regard to case. 'abc' and 'ABC' differ, while abc and ABC are the same.
bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const bool literal = !a.empty() && (a[0] == '\'' || a[0] == '"');
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (literal ? a[i] != b[i] : upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool startsWithIgnoringCase(std::string_view word, std::string_view prefix) {
  return word.size() >= prefix.size() && sameWord(word.substr(0, prefix.size()), prefix);
}

bool isLiteral(std::string_view word) {
  return !word.empty() && (word.find('\'') != std::string_view::npos ||
                           word.find('"') != std::string_view::npos);
}

// The words of a statement: separated by blanks, literals (which may hold blanks) whole.
std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      word.push_back(c);
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
    } else if (c == ' ') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      if (c == '\'' || c == '"') quote = c;
      word.push_back(c);
    }
  }
  // Text that does not end in a blank leaves its last word here, as does a literal that is never
  // closed, which takes in the rest of the text.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// One REPLACING operand at words[i]: pseudo-text ==...== (its words), or one word.
std::optional<std::vector<std::string>> readOperand(const std::vector<std::string>& words,
                                                    std::size_t& i) {
  if (i >= words.size()) return std::nullopt;
  std::string joined;
  if (words[i].rfind("==", 0) != 0) return std::vector<std::string>{words[i++]};
  // Pseudo-text: from the opening "==" to the next closing "==", blanks or none around it.
  for (; i < words.size(); ++i) {
    if (!joined.empty()) joined.push_back(' ');
    joined += words[i];
    // At least four characters, so that the opening == is not taken for the closing one. For == A
    // == the joined text has 7 characters and the 3 between the marks give the word A; ==== gives
    // an empty list.
    if (joined.size() >= 4 && joined.compare(joined.size() - 2, 2, "==") == 0) {
      ++i;
      return splitWords(std::string_view(joined).substr(2, joined.size() - 4));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<CopyStatement> readCopyStatement(std::string_view statement) {
  const std::vector<std::string> words = splitWords(statement);
  if (words.empty() || !sameWord(words[0], "COPY")) return std::nullopt;
  CopyStatement copy;
  if (words.size() < 2) {
    copy.problem = "COPY names no member";
    return copy;
  }
  copy.member = words[1];
  if (copy.member.size() >= 2 && (copy.member[0] == '\'' || copy.member[0] == '"') &&
      copy.member.back() == copy.member[0]) {
    copy.member = copy.member.substr(1, copy.member.size() - 2);
  }
  std::size_t i = 2;
  // OF or IN a library: the library is not a directory here; the member is looked up as usual.
  if (i + 1 < words.size() && (sameWord(words[i], "OF") || sameWord(words[i], "IN"))) i += 2;
  if (i < words.size() && sameWord(words[i], "SUPPRESS")) ++i;
  if (i < words.size() && sameWord(words[i], "REPLACING")) {
    ++i;
    while (i < words.size()) {
      Replacement r;
      if (sameWord(words[i], "LEADING")) {
        r.kind = Replacement::Kind::kLeading;
        ++i;
      } else if (sameWord(words[i], "TRAILING")) {
        r.kind = Replacement::Kind::kTrailing;
        ++i;
      }
      const auto from = readOperand(words, i);
      // An empty operand to find is refused, because applyReplacing would match it at a word
      // without moving forward and never end. An empty operand after BY is allowed and deletes
      // what was found.
      if (!from || from->empty() || i >= words.size() || !sameWord(words[i], "BY")) {
        copy.problem = "COPY " + copy.member + " has a REPLACING phrase that cannot be read";
        return copy;
      }
      ++i;
      const auto to = readOperand(words, i);
      if (!to) {
        copy.problem = "COPY " + copy.member + " has a REPLACING phrase that cannot be read";
        return copy;
      }
      r.from = *from;
      r.to = *to;
      copy.replacing.push_back(std::move(r));
    }
  } else if (i < words.size()) {
    copy.problem = "COPY " + copy.member + " has words that cannot be read after the member";
  }
  return copy;
}

bool isPlainMemberName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without the cast.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
  });
}

std::string findMember(const std::string& member, const std::vector<std::string>& directories) {
  if (!isPlainMemberName(member)) return {};
  static const char* const kExtensions[] = {"", ".cpy", ".CPY", ".cbl", ".CBL", ".cob", ".COB"};
  for (const std::string& directory : directories) {
    // The whole list of extensions is tried in one directory before the next is looked at, so
    // X.COB in the first directory wins over a plain X in the second.
    for (const char* extension : kExtensions) {
      const std::string path =
          (directory.empty() ? std::string() : directory + "/") + member + extension;
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
    }
  }
  return {};
}

std::string applyReplacing(std::string_view statement, const std::vector<Replacement>& replacing) {
  // With no pairs the text keeps its blanks as written; otherwise its words are joined again by
  // single blanks.
  if (replacing.empty()) return std::string(statement);
  const std::vector<std::string> words = splitWords(statement);
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < words.size()) {
    bool replaced = false;
    // The first pair that matches at word i wins, and what it puts in is not looked at again: with
    // A by B and B by C, the words A B become B C.
    for (const Replacement& r : replacing) {
      if (r.kind == Replacement::Kind::kWords && r.from.size() == 1 && r.from[0].size() > 2 &&
          r.from[0].front() == ':' && r.from[0].back() == ':') {
        continue;  // a tag, replaced inside words below
      }
      if (r.kind != Replacement::Kind::kWords) {
        const std::string& w = words[i];
        const std::string& p = r.from[0];
        if (isLiteral(w) || r.from.size() != 1 || w.size() < p.size()) continue;
        const bool leading = r.kind == Replacement::Kind::kLeading;
        if (leading ? startsWithIgnoringCase(w, p) : sameWord(w.substr(w.size() - p.size()), p)) {
          const std::string with = r.to.empty() ? std::string() : r.to[0];
          out.push_back(leading ? with + w.substr(p.size()) : w.substr(0, w.size() - p.size()) + with);
          ++i;
          replaced = true;
          break;
        }
        continue;
      }
      if (i + r.from.size() > words.size()) continue;
      bool match = true;
      for (std::size_t k = 0; k < r.from.size() && match; ++k) match = sameWord(words[i + k], r.from[k]);
      if (match) {
        out.insert(out.end(), r.to.begin(), r.to.end());
        i += r.from.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    std::string w = words[i++];
    if (!isLiteral(w)) {
      for (const Replacement& r : replacing) {
        if (r.kind != Replacement::Kind::kWords || r.from.size() != 1 || r.from[0].size() <= 2 ||
            r.from[0].front() != ':' || r.from[0].back() != ':') {
          continue;
        }
        const std::string& tag = r.from[0];
        std::string with;
        for (const std::string& t : r.to) with += (with.empty() ? "" : " ") + t;
        std::string result;
        std::size_t at = 0;
        // The tag is tried at each position in turn: with :TAG: by CUST, :TAG:-ID becomes CUST-ID.
        // Inserted text goes straight to the result, so a replacement that holds its own tag
        // cannot loop.
        while (at < w.size()) {
          if (startsWithIgnoringCase(std::string_view(w).substr(at), tag)) {
            result += with;
            at += tag.size();
          } else {
            result.push_back(w[at++]);
          }
        }
        w = std::move(result);
      }
    }
    out.push_back(std::move(w));
  }
  std::string text;
  for (const std::string& w : out) {
    // A LEADING or TRAILING pattern that covers the whole word and is replaced by nothing leaves
    // an empty word; dropping it avoids a double blank.
    if (w.empty()) continue;
    if (!text.empty()) text.push_back(' ');
    text += w;
  }
  return text;
}

}  // namespace korvath
