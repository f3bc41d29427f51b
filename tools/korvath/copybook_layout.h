// The layout of one record area, computed in one pass over the statements of its copybooks:
// a tree of groups and elementary fields in source order with offsets, lengths, occurrence
// counts, types and alignment.
//
// Groups get their lengths by accumulation: every elementary size, alignment pad and table
// extension is added to all enclosing groups when it becomes known. A table (OCCURS) is laid
// out with its first occurrence while its members are read; the further occurrences (at the
// minimum count) are added when a description at the same or a higher level follows, or the
// input ends.
#ifndef ACORD_TOOLS_KORVATH_COPYBOOK_LAYOUT_H_
#define ACORD_TOOLS_KORVATH_COPYBOOK_LAYOUT_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mtd/mtd_format.h"

namespace korvath {

// Tables of fixed size: at most this many variables, and this many bytes in the names area
// (every name with its zero byte, and the final zero byte).
inline constexpr int kMaxVariables = 4096;
inline constexpr int64_t kMaxNamesBytes = 65535;
// The largest record area (with its variable tables at their maximum) that is laid out: the
// initial image is built in memory, so its size is bounded. Every length and offset stays far
// below the range of the file's 32-bit fields.
inline constexpr int64_t kMaxAreaLength = 16 * 1024 * 1024;
inline constexpr int kMaxLevel = 49;

// The usage of a description, as stated or as passed down from the enclosing group.
enum class Usage : uint8_t {
  kDisplay,           // none stated, or DISPLAY: character data
  kBinary,            // BINARY, COMP, COMP-4, COMP-5 and their long forms
  kPacked,            // PACKED-DECIMAL, COMP-3
  kFloat,             // COMP-1
  kFloat8,            // COMP-2
  kIndex,             // INDEX
  kPointer,           // POINTER, FUNCTION-POINTER (and the bare word PROCEDURE)
  kProcedurePointer,  // PROCEDURE-POINTER, PROGRAM-POINTER: 8 bytes
  kBinaryChar,        // BINARY-CHAR: 1 byte
  kBinaryShort,       // BINARY-SHORT: 2 bytes
  kBinaryLong,        // BINARY-LONG: 4 bytes
  kBinaryDouble,      // BINARY-DOUBLE: 8 bytes
  kCompX,             // COMP-X: as many bytes as the digits need, or one per X
  kNational,          // NATIONAL: two bytes per character position
};

// The working record of one variable. Indexes count variables from 1 in source order; 0 is a
// virtual root that holds the top-level variables and is never written.
struct CopybookVar {
  int lev = 0;
  int64_t ofs = 0;
  int64_t leng = 0;
  int parent = 0;
  int childFirst = 0;
  int childLast = 0;
  int siblingNext = 0;
  int siblingPrev = 0;
  int lastMember = 0;  // for a group (and the root): its last direct member so far
  int64_t occ = 1;
  int64_t max = 0;
  int depending = 0;  // entry index (variable number - 1) of the counter; 0 = none
  int align = 0;      // alignment unit applied to this variable's offset; 0 = none
  int maxAlign = 0;   // for a group: largest SYNC unit inside it
  char firstSymbol = 0;  // first counted PICTURE symbol: '9', 'A', 'X'; 0 = none
  int decimals = 0;      // fraction digits of a numeric elementary item (PictureInfo)
  int8_t type = mtd::kChar;
  Usage usage = Usage::kDisplay;  // as stated, or the group's for a member that states none
  bool signSeparate = false;      // SIGN ... SEPARATE, stated or the group's
  bool syncAll = false;           // under a level-01 group with SYNC: every item synchronised
  int64_t redefinedExtent = 0;    // longest redefinition of this item, 0 = none
  std::string name;  // normalised
  int32_t nameOfs = 0;
  int32_t unicodeNameOfs = 0;
};

// Size in positions of a PICTURE string and its first counted symbol. Every symbol that
// stands for a character position counts with its repetition factor: 9 A X Z $ * , . / 0 B
// N G + - E one each (N and G two, being two-byte characters), CR and DB two; S, V and P
// none. Symbols compare without regard to case.
struct PictureInfo {
  int64_t positions = 0;
  int64_t characters = 0;  // character positions, N and G counting one each
  char firstSymbol = 0;
  bool hasSign = false;  // an S stands in the string
  // The assumed decimal point of a numeric or numeric-edited string (none of A X N G): the
  // digit positions (9, Z, *) and P that stand after V, or after and including P written
  // before the first digit (PP9(3) is VPP999: 5 decimals). P written after the digits scales
  // the value up instead: 9(3)PP holds hundreds, scaling 2. 0 and 0 for any other string.
  int64_t decimals = 0;
  int64_t scaling = 0;
  // False for a string no compiler accepts: empty, a character that is no PICTURE symbol, a
  // repetition factor that is not "(digits)" after a symbol, C without R or D without B, S
  // anywhere but first or together with editing symbols, more than one V or ".", V together
  // with ".", or more than 38 digits in a numeric string.
  bool valid = true;
};
PictureInfo measurePicture(std::string_view picture);

// The usage a description states, if any. Usage clauses are tested in the order DISPLAY,
// BINARY, PACKED, COMP, COMP-1, COMP-2, COMP-3, COMP-4, COMP-5, INDEX, the pointers; the last
// one present counts (in a real copybook only one is).
std::optional<Usage> statedUsage(std::string_view clauses);

// Type and size in bytes of an elementary item of the given usage and PICTURE size. Binary
// and packed items without PICTURE positions take no storage (a group has none of its own).
struct UsageInfo {
  int8_t type = mtd::kChar;
  int64_t size = 0;
};
// firstSymbol tells a COMP-X item of digits from one of X positions.
UsageInfo usageSize(Usage usage, int64_t positions, char firstSymbol = '9');

enum class LayoutLimit { kNone, kTooManyVariables, kNamesTooLong, kAreaTooLarge };

// What became of one statement.
enum class StatementResult {
  kTaken,        // laid out, skipped under a REDEFINES, or read as a level 66, 77 or 88 or COPY
  kNotReadable,  // not a description: one word, a level word that is neither a level number
                 // (1-49, 66, 77, 78, 88) nor COPY, or a data name with a control character.
                 // Nothing of the layout changed.
  kRefused,      // a description no compiler lays out (refusal() says why); nothing of the
                 // layout changed
};

class CopybookLayout {
 public:
  CopybookLayout();

  // Lays out one statement (the text of a Statement from CopybookReader). Once a limit is
  // reached every further statement is ignored; see limit().
  // line, the statement's first line, is only used in the notes and refusals.
  StatementResult addStatement(std::string_view statement, int32_t line = 0);
  // End of input: closes every open table and group. Call once, after the last statement.
  void finish();

  LayoutLimit limit() const { return limit_; }
  // Variables 1..variableCount(); index 0 is the virtual root.
  int variableCount() const { return static_cast<int>(vars_.size()) - 1; }
  const CopybookVar& var(int i) const { return vars_[static_cast<std::size_t>(i)]; }
  const mtd::MtdNamesBuilder& names() const { return names_; }
  int64_t areaOffset() const { return areaOffset_; }
  // (max - occ) * leng of the first variable-length table for which it is not 0; 0 without
  // one, and 0 when that table's maximum is below its minimum (the area cannot shrink).
  int64_t maximumExtension() const;
  int32_t processedStatements() const { return processed_; }
  int32_t skippedStatements() const { return skipped_; }
  // Findings to put in the report (a DEPENDING ON counter that is not found, a level number
  // that matches no open group, ...), in order; the caller takes them after each statement.
  std::vector<std::string> takeNotes();
  // Why the last statement was refused.
  const std::string& refusal() const { return refusal_; }
  // Data description entries taken so far (levels 1-49, 66, 77, 78 and 88, REDEFINES parts
  // included).
  int32_t descriptionsRead() const { return descriptions_; }

 private:
  CopybookVar& at(int i) { return vars_[static_cast<std::size_t>(i)]; }
  void closeTable(int t);
  void closeTablesDownTo(int fromLevel, int toLevel);
  void growAncestors(int v, int64_t by);
  void align(int v, int unit, bool sync, int level);
  void becomeGroup(int g);
  void lookUpCounter(int v, std::string_view counter);
  struct Occurs {
    bool present = false;
    int64_t occ = 1;
    int64_t max = 0;
    std::string_view counter;
  };
  // The OCCURS clause of a description; none when it cannot be laid out (refusal_ says why).
  std::optional<Occurs> readOccurs(std::string_view clauses);
  std::optional<int64_t> countValue(std::string_view word);
  StatementResult refuse(std::string reason);
  bool readConstant(int level, std::string_view name, std::string_view clauses);
  StatementResult startRedefinition(int level, std::string_view clauses, std::string_view text);
  void endRedefinition();
  StatementResult layOut(int level, std::string_view dataName, std::string_view clauses,
                         const std::optional<PictureInfo>& pictureOfItem, const Occurs& occurs);
  int64_t add(int64_t a, int64_t b);
  int64_t multiply(int64_t a, int64_t b);

  std::vector<CopybookVar> vars_;
  mtd::MtdNamesBuilder names_;
  int64_t areaOffset_ = 0;
  int parentIndex_ = 0;
  int previousLevel_ = 0;
  std::array<int, kMaxLevel + 1> openTableAtLevel_{};
  int redefinesLevel_ = 0;
  int32_t processed_ = 0;
  int32_t skipped_ = 0;
  LayoutLimit limit_ = LayoutLimit::kNone;
  std::vector<std::string> notes_;
  std::string refusal_;
  int32_t line_ = 0;
  int32_t descriptions_ = 0;
  // Named constants (CONSTANT AS n, level 78 VALUE n), by upper-case normalised name.
  std::map<std::string, int64_t> constants_;
  // The redefinition being skipped: its target, and a layout of its own that measures it.
  int redefinedTarget_ = 0;
  bool atMaximum_ = false;  // variable tables laid out at their maximum (a redefinition's size)
  std::unique_ptr<CopybookLayout> redefinition_;
};

}  // namespace korvath

#endif  // ACORD_TOOLS_KORVATH_COPYBOOK_LAYOUT_H_
