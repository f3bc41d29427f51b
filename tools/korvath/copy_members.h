// COPY statements inside copybooks: the member named, its REPLACING phrases, where the
// member is looked up, and the replacement of its text.
#ifndef ACORD_TOOLS_KORVATH_COPY_MEMBERS_H_
#define ACORD_TOOLS_KORVATH_COPY_MEMBERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvath {

// COPY statements nest at most this deep.
inline constexpr int kMaxCopyDepth = 16;

// One REPLACING operand pair: the words to find and the words to put in their place.
// LEADING and TRAILING replace the start or the end of a word; a pattern of one word that
// begins and ends with a colon (":TAG:") is replaced wherever it stands inside a word.
struct Replacement {
  enum class Kind { kWords, kLeading, kTrailing } kind = Kind::kWords;
  std::vector<std::string> from;
  std::vector<std::string> to;
};

struct CopyStatement {
  std::string member;  // as written, quotes removed
  std::vector<Replacement> replacing;
  std::string problem;  // why the statement cannot be used; empty when it can
};

// None when the statement is no COPY statement.
std::optional<CopyStatement> readCopyStatement(std::string_view statement);

// A member name is a plain file name: no directory part, no "." or ".." and no control
// characters, so that it cannot lead outside the directories it is looked up in.
bool isPlainMemberName(std::string_view name);

// The first regular file named member, as it stands or with one of the extensions .cpy
// .CPY .cbl .CBL .cob .COB, in each directory in turn; empty when there is none.
std::string findMember(const std::string& member, const std::vector<std::string>& directories);

// The statement text with every replacement applied (outside literals, letters compared
// without regard to case, one replacement per place).
std::string applyReplacing(std::string_view statement, const std::vector<Replacement>& replacing);

}  // namespace korvath

#endif  // ACORD_TOOLS_KORVATH_COPY_MEMBERS_H_
