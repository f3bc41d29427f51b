#include "tools/korvath/copybook_layout.h"

#include <algorithm>
#include <optional>

#include "tools/korvath/copybook_reader.h"
#include "tools/korvath/korvath_report.h"

namespace korvath {
namespace {

// One more than the largest area: a saturated value still compares as too large, and sums of two
// such values stay far inside 64 bits.
constexpr int64_t kOverLimit = kMaxAreaLength + 1;

// Folds ASCII letters without the locale, so results do not depend on the environment.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool found(std::string_view text, std::string_view keyword) {
  return findKeyword(text, keyword).has_value();
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// Words that stand first in a description that has no data name: a clause begins there.
bool isClauseWord(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "PIC",           "PICTURE",         "OCCURS",          "SYNC",
      "SYNCHRONIZED",  "JUST",            "JUSTIFIED",       "COMP",
      "COMP-1",        "COMP-2",          "COMP-3",          "COMP-4",
      "COMP-5",        "COMPUTATIONAL",   "COMPUTATIONAL-1", "COMPUTATIONAL-2",
      "COMPUTATIONAL-3", "COMPUTATIONAL-4", "COMPUTATIONAL-5", "BINARY",
      "PACKED",        "PACKED-DECIMAL",  "DISPLAY",         "INDEX",
      "POINTER",       "PROCEDURE",       "PROCEDURE-POINTER", "REDEFINES",
      "USAGE",         "BLANK",           "VALUE",           "VALUES",
      "SIGN",          "FUNCTION-POINTER", "PROGRAM-POINTER", "LEADING",
      "TRAILING",
  };
  for (std::string_view w : kWords) {
    if (equalsIgnoringCase(word, w)) return true;
  }
  return false;
}

// A level word that begins a description: a level number of 1 to 49, 66, 77 or 88, or the
// word COPY (whose members are named in the input list instead).
bool isReadableLevel(const SplitStatement& split) {
  const std::string_view w = split.levelWord;
  if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const int l = split.level;
    return (l >= 1 && l <= kMaxLevel) || l == 66 || l == 77 || l == 78 || l == 88;
  }
  return equalsIgnoringCase(w, "COPY");
}

// A repetition factor "(n)" at pos: its value and the position after it.
std::optional<std::pair<int64_t, std::size_t>> repetitionAt(std::string_view s, std::size_t pos) {
  // For X(5) and pos 1 this gives the value 5 and the position 4. Empty parentheses, a missing ")"
  // or other characters between them give nothing, which measurePicture() treats as invalid.
  if (pos >= s.size() || s[pos] != '(') return std::nullopt;
  std::size_t end = pos + 1;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  if (end == pos + 1 || end >= s.size() || s[end] != ')') return std::nullopt;
  return std::make_pair(leadingNumber(s.substr(pos + 1)), end + 1);
}

int64_t cappedSum(int64_t a, int64_t b) { return std::min(a + b, kOverLimit); }

// Binary item sizes by digit count: 1-4 digits 2 bytes, 5-9 digits 4, 10-18 digits 8.
int64_t binarySize(int64_t digits) {
  // More than 18 digits also give 8 bytes.
  if (digits < 5) return 2;
  if (digits < 10) return 4;
  return 8;
}

// COMP-X of n digits: the fewest bytes whose unsigned range holds 10^n - 1.
int64_t compXSize(int64_t digits) {
  if (digits <= 0) return 0;
  int64_t bytes = 1;
  long double limit = 256.0L;
  long double needed = 1.0L;
  for (int64_t d = 0; d < digits && d < 80; ++d) needed *= 10.0L;
  while (limit < needed && bytes < 40) {
    limit *= 256.0L;
    ++bytes;
  }
  return bytes;
}

}  // namespace

PictureInfo measurePicture(std::string_view picture) {
  PictureInfo info;
  info.valid = !picture.empty();
  int64_t digits = 0;  // 9 and P
  int vCount = 0;
  int pointCount = 0;
  int signCount = 0;
  bool edited = false;  // an editing or insertion symbol
  bool alphanumeric = false;
  bool digitSeen = false;    // a digit position (9, Z, *) so far
  bool afterPoint = false;   // past the assumed decimal point
  std::size_t i = 0;
  while (i < picture.size()) {
    const char c = upper(picture[i]);
    if (c == 'C' || c == 'D') {
      if (i + 1 < picture.size() && upper(picture[i + 1]) == (c == 'C' ? 'R' : 'B')) {
        info.positions = cappedSum(info.positions, 2);
        info.characters = cappedSum(info.characters, 2);
        edited = true;
      } else {
        info.valid = false;
      }
      i += 2;
      continue;
    }
    static constexpr std::string_view kPositionSymbols = "9AXZ$*,./0BNG+-E";
    const bool counts = kPositionSymbols.find(c) != std::string_view::npos;
    int64_t count = 1;
    std::size_t next = i + 1;
    if (auto factor = repetitionAt(picture, next)) {
      count = factor->first;
      next = factor->second;
    } else if (next < picture.size() && picture[next] == '(') {
      info.valid = false;  // "(" without digits and ")"
    }
    if (counts) {
      // N and G are characters of two bytes each (national and DBCS data).
      const int64_t bytes = (c == 'N' || c == 'G') ? std::min(2 * count, kOverLimit) : count;
      info.positions = cappedSum(info.positions, bytes);
      info.characters = cappedSum(info.characters, count);
      if (info.firstSymbol == 0) {
        if (c == '9' || c == 'A' || c == 'X') info.firstSymbol = c;
        if (c == 'Z') info.firstSymbol = '9';
      }
      if (c == '9') digits = cappedSum(digits, count);
      if (c == '9' || c == 'Z' || c == '*') {
        digitSeen = true;
        if (afterPoint) info.decimals = cappedSum(info.decimals, count);
      }
      if (c == 'A' || c == 'X' || c == 'N' || c == 'G') alphanumeric = true;
      if (c != '9' && !alphanumeric) edited = true;
      if (c == '.') pointCount += static_cast<int>(std::min<int64_t>(count, 2));
      i = next;
    } else if (c == 'S' || c == 'V' || c == 'P') {
      if (c == 'S') {
        info.hasSign = true;
        // The sign stands first, once, and alone: never repeated.
        if (i != 0 || count != 1) info.valid = false;
        ++signCount;
      }
      if (c == 'V') vCount += static_cast<int>(std::min<int64_t>(count, 2));
      if (c == 'V') afterPoint = true;
      if (c == 'P') {
        digits = cappedSum(digits, count);
        // P before the digits stands right of the assumed point, P after them left of it.
        if (!digitSeen) afterPoint = true;
        if (afterPoint) {
          info.decimals = cappedSum(info.decimals, count);
        } else {
          info.scaling = cappedSum(info.scaling, count);
        }
      }
      i = next;  // no position, with or without a repetition factor
    } else {
      info.valid = false;
      ++i;
    }
  }
  // S9(3).99: an operational sign has no place in an edited or alphanumeric string; one
  // decimal point at most, assumed (V) or actual (.), never both.
  if (signCount > 1 || (info.hasSign && (edited || alphanumeric))) info.valid = false;
  if (vCount > 1 || pointCount > 1 || (vCount > 0 && pointCount > 0)) info.valid = false;
  if (!edited && !alphanumeric && digits > 38) info.valid = false;
  if (alphanumeric) {
    info.decimals = 0;
    info.scaling = 0;
  }
  return info;
}

namespace {

// The PICTURE string of a description (after PIC, or after the whole word PICTURE, and an
// optional IS), measured; none without a PICTURE clause.
std::optional<PictureInfo> pictureOf(std::string_view clauses) {
  std::optional<std::size_t> pic = findKeyword(clauses, "PIC");
  std::size_t keywordLength = 3;
  if (!pic) {
    pic = findKeyword(clauses, "PICTURE");
    keywordLength = 7;
  }
  if (!pic) return std::nullopt;
  // An empty string after the keyword still goes to measurePicture() and comes back invalid, so
  // the description is refused and not taken for one without PICTURE.
  std::size_t from = *pic + keywordLength;
  std::string_view string = wordAt(clauses, from);
  // PICTURE IS X(5): the optional word IS is no part of the string.
  if (equalsIgnoringCase(string, "IS")) {
    // The word is a view into clauses, so the distance between the two data pointers gives its
    // position, and the search goes on behind IS.
    from = static_cast<std::size_t>(string.data() - clauses.data()) + string.size();
    string = wordAt(clauses, from);
  }
  return measurePicture(string);
}

}  // namespace

std::optional<Usage> statedUsage(std::string_view clauses) {
  std::optional<Usage> usage;
  auto any = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (found(clauses, w)) return true;
    }
    return false;
  };
  if (any({"DISPLAY"})) usage = Usage::kDisplay;
  if (any({"BINARY"})) usage = Usage::kBinary;
  if (any({"PACKED", "PACKED-DECIMAL"})) usage = Usage::kPacked;
  if (any({"COMP", "COMPUTATIONAL"})) usage = Usage::kBinary;
  if (any({"COMP-1", "COMPUTATIONAL-1"})) usage = Usage::kFloat;
  if (any({"COMP-2", "COMPUTATIONAL-2"})) usage = Usage::kFloat8;
  if (any({"COMP-3", "COMPUTATIONAL-3"})) usage = Usage::kPacked;
  if (any({"COMP-4", "COMPUTATIONAL-4"})) usage = Usage::kBinary;
  if (any({"COMP-5", "COMPUTATIONAL-5"})) usage = Usage::kBinary;
  if (any({"INDEX"})) usage = Usage::kIndex;
  if (any({"POINTER", "PROCEDURE", "FUNCTION-POINTER"})) usage = Usage::kPointer;
  if (any({"PROCEDURE-POINTER", "PROGRAM-POINTER"})) usage = Usage::kProcedurePointer;
  if (any({"BINARY-CHAR"})) usage = Usage::kBinaryChar;
  if (any({"BINARY-SHORT"})) usage = Usage::kBinaryShort;
  if (any({"BINARY-LONG"})) usage = Usage::kBinaryLong;
  if (any({"BINARY-DOUBLE"})) usage = Usage::kBinaryDouble;
  if (any({"FLOAT-SHORT"})) usage = Usage::kFloat;
  if (any({"FLOAT-LONG"})) usage = Usage::kFloat8;
  if (any({"COMP-X", "COMPUTATIONAL-X"})) usage = Usage::kCompX;
  if (any({"NATIONAL"})) usage = Usage::kNational;
  return usage;
}

UsageInfo usageSize(Usage usage, int64_t positions, char firstSymbol) {
  switch (usage) {
    case Usage::kDisplay:
      return {mtd::kChar, positions};
    case Usage::kBinary:
      return {mtd::kInt, positions > 0 ? binarySize(positions) : 0};
    case Usage::kPacked:
      return {mtd::kPack, positions > 0 ? positions / 2 + 1 : 0};
    case Usage::kFloat:
      return {mtd::kFloat, 4};
    case Usage::kFloat8:
      return {mtd::kFloat8, 8};
    case Usage::kIndex:
      return {mtd::kIndex, 4};
    case Usage::kPointer:
      return {mtd::kPtr, 4};
    case Usage::kProcedurePointer:
      return {mtd::kPtr, 8};
    case Usage::kBinaryChar:
      return {mtd::kInt, 1};
    case Usage::kBinaryShort:
      return {mtd::kInt, 2};
    case Usage::kBinaryLong:
      return {mtd::kInt, 4};
    case Usage::kBinaryDouble:
      return {mtd::kInt, 8};
    case Usage::kCompX:
      return {mtd::kInt, firstSymbol == 'X' ? positions : compXSize(positions)};
    case Usage::kNational:
      return {mtd::kChar, positions};  // positions already counted twice (see layOut)
  }
  return {mtd::kChar, positions};
}

// Creates the virtual root, so the first variable gets index 1 and 0 is free to mean "none" in the
// links.
CopybookLayout::CopybookLayout() { vars_.emplace_back(); }

// Saturates in both directions, because becomeGroup() adds negative amounts, and records the limit
// as a side effect that finish() relies on.
int64_t CopybookLayout::add(int64_t a, int64_t b) {
  const int64_t r = a + b;
  if (r > kMaxAreaLength || r < -kMaxAreaLength) {
    limit_ = LayoutLimit::kAreaTooLarge;
    return r > 0 ? kOverLimit : -kOverLimit;
  }
  return r;
}

int64_t CopybookLayout::multiply(int64_t a, int64_t b) {
  const int64_t r = a * b;  // both are within kOverLimit, so the product fits
  if (r > kMaxAreaLength || r < -kMaxAreaLength) {
    limit_ = LayoutLimit::kAreaTooLarge;
    return r > 0 ? kOverLimit : -kOverLimit;
  }
  return r;
}

// v itself is left out and the loop stops before the virtual root, whose length is not kept; the
// size of the whole area is in areaOffset_.
void CopybookLayout::growAncestors(int v, int64_t by) {
  for (int a = var(v).parent; a > 0; a = var(a).parent) at(a).leng = add(var(a).leng, by);
}

// Adds the occurrences after the first. With a length of 6, a maxAlign of 4 and 3 occurrences, one
// occurrence is padded to 8 so that the next starts aligned, 16 bytes follow for the other two,
// and the ancestors grow by 18. The table's own leng stays that of one occurrence.
void CopybookLayout::closeTable(int t) {
  CopybookVar& table = at(t);
  int64_t pad = 0;
  if (table.maxAlign > 1 && (table.occ > 1 || table.max > 1) && table.leng % table.maxAlign != 0) {
    pad = table.maxAlign - table.leng % table.maxAlign;
    table.leng = add(table.leng, pad);
    areaOffset_ = add(areaOffset_, pad);
  }
  // A minimum count of 0 makes this negative and takes the first occurrence, already laid out,
  // back from the area.
  const int64_t extra = multiply(table.occ - 1, table.leng);
  areaOffset_ = add(areaOffset_, extra);
  growAncestors(t, add(extra, pad));
}

void CopybookLayout::closeTablesDownTo(int fromLevel, int toLevel) {
  // Inner tables must close first, so that the outer one multiplies a complete length. An inner
  // table of 2 times 4 bytes in an outer one of 3 brings the outer length to 8, and closing that
  // adds 16, for 24 in all.
  for (int level = fromLevel; level >= toLevel && level >= 1; --level) {
    const int t = openTableAtLevel_[static_cast<std::size_t>(level)];
    if (t == 0) continue;
    // The slot is cleared so that a later table at this level starts afresh and this one is not
    // extended twice.
    openTableAtLevel_[static_cast<std::size_t>(level)] = 0;
    closeTable(t);
  }
}

void CopybookLayout::lookUpCounter(int v, std::string_view counter) {
  // Stored names went through the same function, so the two forms can be compared.
  const std::string name = normaliseName(counter);
  // Names keep their case in the file, but COBOL names are caseless: the counter written as
  // its description wrote it is taken first, else the first that differs only in case.
  for (int k = 1; k <= v; ++k) {
    if (var(k).name == name) {
      // Entries in the file number from 0 while variables number from 1, hence the subtraction.
      at(v).depending = k - 1;
      return;
    }
  }
  for (int k = 1; k <= v; ++k) {
    if (equalsIgnoringCase(var(k).name, name)) {
      at(v).depending = k - 1;
      return;
    }
  }
  at(v).depending = 0;
  // Variables after v are not known yet, so a counter described later than its table also ends
  // here. The note goes to the caller through takeNotes(), and the layout goes on.
  notes_.push_back("Counter " + name + " of table " + var(v).name + " not found");
}

std::optional<int64_t> CopybookLayout::countValue(std::string_view word) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return leadingNumber(word);
  }
  std::string key = normaliseName(word);
  for (char& c : key) c = upper(c);
  if (const auto it = constants_.find(key); it != constants_.end()) return it->second;
  return std::nullopt;
}

StatementResult CopybookLayout::refuse(std::string reason) {
  refusal_ = std::move(reason);
  return StatementResult::kRefused;
}

std::optional<CopybookLayout::Occurs> CopybookLayout::readOccurs(std::string_view clauses) {
  Occurs result;
  const auto occurs = findKeyword(clauses, "OCCURS");
  if (!occurs) return result;
  result.present = true;
  const std::string_view text = clauses.substr(*occurs);
  const std::string_view count = wordAt(text, 6);
  const std::optional<int64_t> occ = countValue(count);
  if (!occ) {
    refuse("OCCURS count " + std::string(count.empty() ? "(none)" : count) +
           " is no number and no constant");
    return std::nullopt;
  }
  result.occ = *occ;
  // The rest of the clause, after the count.
  const std::size_t countEnd = static_cast<std::size_t>(count.data() - text.data()) + count.size();
  const std::string_view afterCount = text.substr(countEnd);
  if (const auto depending = findKeyword(afterCount, "DEPENDING")) {
    const auto to = findKeyword(afterCount, "TO");
    if (to && *to < *depending) {
      const std::string_view maxWord = wordAt(afterCount, *to + 2);
      const std::optional<int64_t> max = countValue(maxWord);
      if (!max) {
        refuse("OCCURS maximum " + std::string(maxWord.empty() ? "(none)" : maxWord) +
               " is no number and no constant");
        return std::nullopt;
      }
      result.max = *max;
    } else {
      // OCCURS n TIMES DEPENDING ON c: the minimum left out is 1.
      result.max = result.occ;
      result.occ = 1;
    }
    std::string_view afterDepending = afterCount.substr(*depending + 9);
    if (const auto on = findKeyword(afterDepending, "ON")) {
      afterDepending = afterDepending.substr(*on + 2);
    }
    result.counter = wordAt(afterDepending, 0);
  }
  return result;
}

bool CopybookLayout::readConstant(int level, std::string_view name, std::string_view clauses) {
  // 01 MAX-ITEMS CONSTANT AS 38. and 78 MAX-ITEMS VALUE 38. name a value, not storage.
  std::optional<std::size_t> at;
  std::size_t skip = 0;
  if (const auto constant = findKeyword(clauses, "CONSTANT")) {
    at = *constant;
    skip = 8;
    const std::string_view next = wordAt(clauses, *at + skip);
    if (equalsIgnoringCase(next, "AS")) {
      at = static_cast<std::size_t>(next.data() - clauses.data());
      skip = 2;
    }
  } else if (level == 78) {
    at = findKeyword(clauses, "VALUE");
    skip = 5;
  }
  if (level != 78 && !findKeyword(clauses, "CONSTANT")) return false;
  if (at) {
    const std::string_view value = wordAt(clauses, *at + skip);
    if (!value.empty() &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::string key = normaliseName(name);
      for (char& c : key) c = upper(c);
      constants_[key] = leadingNumber(value);
    }
  }
  return true;
}

StatementResult CopybookLayout::startRedefinition(int level, std::string_view clauses,
                                                  std::string_view text) {
  const auto redefines = findKeyword(clauses, "REDEFINES");
  const std::string target = normaliseName(wordAt(clauses, *redefines + 9));
  int t = 0;
  for (int k = variableCount(); k > 0; --k) {
    if (var(k).lev < level) break;  // out of the group the redefinition stands in
    if (var(k).lev == level && equalsIgnoringCase(var(k).name, target)) {
      t = k;
      break;
    }
  }
  if (t == 0) {
    if (variableCount() == 0) {
      // A copybook that only redefines an area described elsewhere: its view of the area is
      // all there is to lay out.
      notes_.push_back("REDEFINES " + target + " not described before it - laid out as a " +
                       "record of its own");
      return StatementResult::kTaken;
    }
    return refuse("REDEFINES " + target + " names no item before it at the same level");
  }
  // The tables inside what is redefined are complete: their full length is what the
  // redefinition is measured against.
  closeTablesDownTo(previousLevel_, level);
  redefinesLevel_ = level;
  redefinedTarget_ = t;
  redefinition_ = std::make_unique<CopybookLayout>();
  redefinition_->constants_ = constants_;
  // Storage is allocated for the longest form of the redefinition: its tables at their
  // maximum.
  redefinition_->atMaximum_ = true;
  redefinition_->addStatement(text);
  return StatementResult::kTaken;
}

void CopybookLayout::endRedefinition() {
  if (!redefinition_) return;
  redefinition_->finish();
  const int64_t size = redefinition_->areaOffset();
  redefinition_.reset();
  CopybookVar& target = at(redefinedTarget_);
  // A table (which a compiler refuses to redefine) counts with all its occurrences.
  const int64_t extent =
      std::max(multiply(target.leng, std::max<int64_t>(target.occ, 1)), target.redefinedExtent);
  // A longer redefinition makes room for itself, as a compiler allocates the larger of the
  // two; its fields stay out of the layout.
  if (size > extent) {
    const int64_t excess = size - extent;
    target.redefinedExtent = size;
    growAncestors(redefinedTarget_, excess);
    areaOffset_ = add(areaOffset_, excess);
  }
  redefinedTarget_ = 0;
}

// Moves v up to the next multiple of its unit if SYNC asks for it, or if v is the first member of
// a group that already has a unit. It must run while areaOffset_ still equals the item's offset,
// before the item's size is added.
void CopybookLayout::align(int v, int unit, bool sync, int level) {
  const int p = var(v).parent;
  if (sync && unit > 1) {
    at(v).align = unit;
    if (level > 2) {
      for (int a = p; a > 0; a = var(a).parent) {
        at(a).align = unit;
        // closeTable() uses the largest unit in a table to pad each occurrence, so it is recorded
        // even when the member needs no move.
        at(a).maxAlign = std::max(var(a).maxAlign, unit);
      }
    }
  } else if (!sync && p > 0 && var(p).childFirst == v && var(p).align > 0) {
    unit = std::max(unit, var(p).align);
    at(v).align = unit;
  }
  if (var(v).align <= 0 || var(v).ofs % unit == 0) return;
  // An offset of 6 with a unit of 4 gives a pad of 2 and the new offset 8.
  const int64_t pad = unit - var(v).ofs % unit;
  at(v).ofs = add(var(v).ofs, pad);
  areaOffset_ = add(areaOffset_, pad);
  // Ancestors that start with the moved member move with it; from the first one that does
  // not, the pad lies inside the ancestor and it and all above it grow.
  int below = v;
  int a = p;
  // If a group at 5 begins with a member that moves to 8, the group moves to 8 too and does not
  // grow; its parent, which started earlier, grows by the 3 bytes.
  while (a > 0 && var(a).childFirst == below) {
    at(a).ofs = var(below).ofs;
    at(a).align = unit;
    below = a;
    a = var(a).parent;
  }
  for (; a > 0; a = var(a).parent) at(a).leng = add(var(a).leng, pad);
}

void CopybookLayout::becomeGroup(int g) {
  // A group never has storage of its own: what its own clauses gave it (a USAGE without
  // PICTURE, say) is taken back before its first member is laid out.
  CopybookVar& group = at(g);
  const int64_t own = group.leng;
  group.leng = 0;
  group.type = mtd::kChar;
  group.firstSymbol = 0;
  group.decimals = 0;
  if (own != 0) {
    growAncestors(g, -own);
    areaOffset_ = add(areaOffset_, -own);
  }
}

StatementResult CopybookLayout::addStatement(std::string_view statement, int32_t line) {
  line_ = line;
  refusal_.clear();
  const auto split = splitStatement(statement);
  if (!split || !isReadableLevel(*split) || hasControlCharacter(split->dataName)) {
    return StatementResult::kNotReadable;
  }
  const std::optional<PictureInfo> pictureOfItem = pictureOf(split->clauses);
  if (pictureOfItem && !pictureOfItem->valid) {
    const auto pic = findKeyword(split->clauses, "PIC");
    const auto picture = findKeyword(split->clauses, "PICTURE");
    std::string_view string = wordAt(split->clauses, pic ? *pic + 3 : *picture + 7);
    if (equalsIgnoringCase(string, "IS")) {
      string = wordAt(split->clauses,
                      static_cast<std::size_t>(string.data() - split->clauses.data()) + 2);
    }
    return refuse("PICTURE string " + std::string(string) + " is not valid");
  }
  if (limit_ != LayoutLimit::kNone) return StatementResult::kTaken;
  const int level = split->level;
  if (level != 0) countUp(descriptions_);

  if (redefinesLevel_ > 0 && redefinesLevel_ >= level) {
    endRedefinition();
    redefinesLevel_ = 0;
  }
  if (redefinesLevel_ > 0) {
    countUp(skipped_);
    if (redefinition_ && redefinition_->addStatement(statement, line) == StatementResult::kRefused) {
      return refuse(redefinition_->refusal());
    }
    return StatementResult::kTaken;
  }
  if (found(split->clauses, "REDEFINES")) {
    if (level >= 1 && level <= kMaxLevel) {
      const StatementResult started = startRedefinition(level, split->clauses, statement);
      if (started == StatementResult::kRefused) return started;
    } else {
      redefinesLevel_ = level;
    }
    if (redefinesLevel_ > 0) {
      countUp(skipped_);
      return StatementResult::kTaken;
    }
  }
  if ((level >= 1 && level <= kMaxLevel) || level == 78) {
    if (readConstant(level, split->dataName, split->clauses)) {
      countUp(processed_);
      return StatementResult::kTaken;
    }
  }
  if (level < 1 || level > kMaxLevel) {
    countUp(processed_);
    return StatementResult::kTaken;
  }
  const std::optional<Occurs> occurs = readOccurs(split->clauses);
  if (!occurs) return StatementResult::kRefused;
  const std::optional<Usage> stated = statedUsage(split->clauses);
  if (pictureOfItem && stated && *stated == Usage::kBinary && pictureOfItem->firstSymbol == '9' &&
      pictureOfItem->positions > 18) {
    return refuse("a binary item holds at most 18 digits");
  }
  countUp(processed_);
  const std::string_view dataName =
      split->dataName.empty() || isClauseWord(split->dataName) ? std::string_view("FILLER")
                                                                : split->dataName;
  if (variableCount() == 0 && level != 1) {
    // A fragment without its 01 record: one record holds all its items.
    notes_.push_back(formatText("No level 01 before line %d - the items are laid out as one "
                                "record FILLER", line_));
    layOut(1, "FILLER", "", std::nullopt, Occurs{});
    if (limit_ != LayoutLimit::kNone) return StatementResult::kTaken;
  }
  return layOut(level, dataName, split->clauses, pictureOfItem, *occurs);
}

StatementResult CopybookLayout::layOut(int level, std::string_view dataName,
                                       std::string_view clauses,
                                       const std::optional<PictureInfo>& pictureOfItem,
                                       const Occurs& occurs) {
  if (variableCount() >= kMaxVariables) {
    limit_ = LayoutLimit::kTooManyVariables;
    return StatementResult::kTaken;
  }
  std::string name = normaliseName(dataName);
  if (names_.namesLength() + static_cast<int64_t>(name.size()) + 1 + 1 > kMaxNamesBytes) {
    limit_ = LayoutLimit::kNamesTooLong;
    return StatementResult::kTaken;
  }

  vars_.emplace_back();
  const int v = variableCount();
  if (level > previousLevel_) {
    parentIndex_ = v - 1;
    if (var(parentIndex_).childFirst == 0) {
      at(parentIndex_).childFirst = v;
      if (parentIndex_ > 0) becomeGroup(parentIndex_);
    }
  } else {
    closeTablesDownTo(previousLevel_, level);
    if (level < previousLevel_) {
      int c = previousLevel_;
      while (parentIndex_ > 0 && var(parentIndex_).lev >= level) {
        at(parentIndex_).childLast = v - 1;
        c = var(parentIndex_).lev;
        parentIndex_ = var(parentIndex_).parent;
      }
      if (c != level) {
        // No open group has this level number: as a compiler does, the item becomes a member
        // of the innermost group whose level number is below its own.
        notes_.push_back(formatText(
            "Level %02d at line %d matches no open group - %s laid out as a member of %s", level,
            line_, name.c_str(),
            parentIndex_ > 0 ? var(parentIndex_).name.c_str() : "the record area"));
      }
    }
  }
  previousLevel_ = level;
  // Members of one group are siblings, whatever level numbers they were written with.
  if (const int u = var(parentIndex_).lastMember; u != 0) {
    at(u).siblingNext = v;
    at(v).siblingPrev = u;
  }
  at(parentIndex_).lastMember = v;
  const CopybookVar& parent = var(parentIndex_);
  // USAGE and SIGN stated on a group hold for every member that states none of its own.
  const std::optional<Usage> stated = statedUsage(clauses);
  const Usage usageOfItem = stated ? *stated : parent.usage;
  const bool signStated = found(clauses, "SIGN") || found(clauses, "LEADING") ||
                          found(clauses, "TRAILING") || found(clauses, "SEPARATE");
  const bool signSeparate = signStated ? found(clauses, "SEPARATE") : parent.signSeparate;
  const bool syncStated = found(clauses, "SYNC") || found(clauses, "SYNCHRONIZED");

  CopybookVar& nv = at(v);
  nv.parent = parentIndex_;
  nv.lev = level;
  // SYNC on a level-01 group synchronises every item in it (the mainframe compilers' rule).
  nv.syncAll = parent.syncAll || (level == 1 && syncStated);
  nv.ofs = areaOffset_;
  nv.occ = 1;
  nv.usage = usageOfItem;
  nv.signSeparate = signSeparate;
  const auto offsets = names_.append(name);
  nv.name = std::move(name);
  nv.nameOfs = offsets.nameOfs;
  nv.unicodeNameOfs = offsets.unicodeNameOfs;

  const auto lv = static_cast<std::size_t>(level);
  if (occurs.present) {
    nv.occ = atMaximum_ && occurs.max > 0 ? occurs.max : occurs.occ;
    nv.max = atMaximum_ ? 0 : occurs.max;
    if (!occurs.counter.empty()) lookUpCounter(v, occurs.counter);
    if (var(v).occ > 1 || var(v).max > 0) openTableAtLevel_[lv] = v;
  }

  PictureInfo picture = pictureOfItem.value_or(PictureInfo{});
  if (pictureOfItem) {
    // SIGN ... SEPARATE gives the sign of a display item a character position of its own.
    if (picture.hasSign && signSeparate && usageOfItem == Usage::kDisplay) {
      picture.positions = cappedSum(picture.positions, 1);
    }
    // A national item takes two bytes for every character position (N already takes two).
    if (usageOfItem == Usage::kNational) picture.positions = std::min(2 * picture.characters, kOverLimit);
  }
  at(v).firstSymbol = picture.firstSymbol;
  // The entry's decimals are one byte: more fraction digits than it holds (only an edited
  // string can have them) are none at all rather than a wrong count.
  at(v).decimals = picture.decimals <= 255 ? static_cast<int>(picture.decimals) : 0;
  if (picture.scaling > 0) {
    // decimals counts fraction digits and cannot be negative: the field reads as its digits.
    notes_.push_back(formatText("Scaling of %s at line %d not recorded - its value is its "
                                "digits times 10^%lld",
                                var(v).name.c_str(), line_, static_cast<long long>(picture.scaling)));
  }

  const UsageInfo usage = usageSize(usageOfItem, picture.positions, picture.firstSymbol);
  if (usage.size > kMaxAreaLength) {
    limit_ = LayoutLimit::kAreaTooLarge;
    return StatementResult::kTaken;
  }
  at(v).leng = usage.size;
  at(v).type = usage.type;

  int unit = 1;
  switch (usage.type) {
    case mtd::kInt:
    case mtd::kPtr:
    case mtd::kFloat:
    case mtd::kIndex:
    case mtd::kFloat8:
      unit = static_cast<int>(std::max<int64_t>(usage.size, 1));
      break;
    default:
      break;
  }
  align(v, unit, syncStated || parent.syncAll, level);

  growAncestors(v, usage.size);
  areaOffset_ = add(areaOffset_, usage.size);
  at(var(v).parent).childLast = v;
  return StatementResult::kTaken;
}

void CopybookLayout::finish() {
  if (limit_ != LayoutLimit::kNone) return;
  if (redefinesLevel_ > 0) endRedefinition();
  redefinesLevel_ = 0;
  closeTablesDownTo(previousLevel_, 1);
  const int last = variableCount();
  for (int p = parentIndex_; p > 0; p = var(p).parent) at(p).childLast = last;
  add(areaOffset_, maximumExtension());
}

int64_t CopybookLayout::maximumExtension() const {
  for (int i = 1; i <= variableCount(); ++i) {
    const CopybookVar& v = var(i);
    if (v.max <= 0) continue;
    // A table of 8 bytes with OCCURS 1 TO 10 gives 72 further bytes. leng must be final, including
    // the pad from closeTable(), so the value holds after finish().
    const int64_t extension = (v.max - v.occ) * v.leng;
    if (extension != 0) return std::max<int64_t>(extension, 0);
  }
  return 0;
}

std::vector<std::string> CopybookLayout::takeNotes() {
  std::vector<std::string> out;
  // The swap leaves the member list empty, so each note is handed out once.
  out.swap(notes_);
  return out;
}

}  // namespace korvath
