#include "tools/korvath/copybook_layout.h"

#include <algorithm>
#include <optional>

#include "tools/korvath/copybook_reader.h"

namespace korvath {
namespace {

constexpr int64_t kOverLimit = kMaxAreaLength + 1;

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
      "SIGN",
  };
  for (std::string_view w : kWords) {
    if (equalsIgnoringCase(word, w)) return true;
  }
  return false;
}

// A repetition factor "(n)" at pos: its value and the position after it.
std::optional<std::pair<int64_t, std::size_t>> repetitionAt(std::string_view s, std::size_t pos) {
  if (pos >= s.size() || s[pos] != '(') return std::nullopt;
  std::size_t end = pos + 1;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  if (end == pos + 1 || end >= s.size() || s[end] != ')') return std::nullopt;
  return std::make_pair(leadingNumber(s.substr(pos + 1)), end + 1);
}

int64_t cappedSum(int64_t a, int64_t b) { return std::min(a + b, kOverLimit); }

// Binary item sizes by digit count: 1-4 digits 2 bytes, 5-9 digits 4, 10-18 digits 8.
int64_t binarySize(int64_t digits) {
  if (digits < 5) return 2;
  if (digits < 10) return 4;
  return 8;
}

}  // namespace

PictureInfo measurePicture(std::string_view picture) {
  PictureInfo info;
  std::size_t i = 0;
  while (i < picture.size()) {
    const char c = upper(picture[i]);
    if ((c == 'C' && i + 1 < picture.size() && upper(picture[i + 1]) == 'R') ||
        (c == 'D' && i + 1 < picture.size() && upper(picture[i + 1]) == 'B')) {
      info.positions = cappedSum(info.positions, 2);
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
    }
    if (counts) {
      // N and G are characters of two bytes each (national and DBCS data).
      const int64_t bytes = (c == 'N' || c == 'G') ? std::min(2 * count, kOverLimit) : count;
      info.positions = cappedSum(info.positions, bytes);
      if (info.firstSymbol == 0) {
        if (c == '9' || c == 'A' || c == 'X') info.firstSymbol = c;
        if (c == 'Z') info.firstSymbol = '9';
      }
      i = next;
    } else if (c == 'S' || c == 'V' || c == 'P') {
      if (c == 'S') info.hasSign = true;
      i = next;  // no position, with or without a repetition factor
    } else {
      ++i;
    }
  }
  return info;
}

UsageInfo applyUsage(std::string_view clauses, int64_t positions) {
  UsageInfo u;
  u.size = positions;
  auto any = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (found(clauses, w)) return true;
    }
    return false;
  };
  if (any({"BINARY"})) u = {mtd::kInt, binarySize(u.size)};
  if (any({"PACKED", "PACKED-DECIMAL"})) u = {mtd::kPack, u.size / 2 + 1};
  if (any({"COMP", "COMPUTATIONAL"})) u = {mtd::kInt, binarySize(u.size)};
  if (any({"COMP-1", "COMPUTATIONAL-1"})) u = {mtd::kFloat, 4};
  if (any({"COMP-2", "COMPUTATIONAL-2"})) u = {mtd::kFloat8, 8};
  if (any({"COMP-3", "COMPUTATIONAL-3"})) u = {mtd::kPack, u.size / 2 + 1};
  if (any({"COMP-4", "COMPUTATIONAL-4"})) u = {mtd::kInt, binarySize(u.size)};
  if (any({"COMP-5", "COMPUTATIONAL-5"})) u = {mtd::kInt, binarySize(u.size)};
  if (any({"INDEX"})) u = {mtd::kIndex, 4};
  if (any({"POINTER", "PROCEDURE", "PROCEDURE-POINTER"})) u = {mtd::kPtr, 4};
  return u;
}

CopybookLayout::CopybookLayout() { vars_.emplace_back(); }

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

void CopybookLayout::growAncestors(int v, int64_t by) {
  for (int a = var(v).parent; a > 0; a = var(a).parent) at(a).leng = add(var(a).leng, by);
}

void CopybookLayout::closeTable(int t) {
  CopybookVar& table = at(t);
  int64_t pad = 0;
  if (table.maxAlign > 1 && (table.occ > 1 || table.max > 1) && table.leng % table.maxAlign != 0) {
    pad = table.maxAlign - table.leng % table.maxAlign;
    table.leng = add(table.leng, pad);
    areaOffset_ = add(areaOffset_, pad);
  }
  const int64_t extra = multiply(table.occ - 1, table.leng);
  areaOffset_ = add(areaOffset_, extra);
  growAncestors(t, add(extra, pad));
}

void CopybookLayout::closeTablesDownTo(int fromLevel, int toLevel) {
  for (int level = fromLevel; level >= toLevel && level >= 1; --level) {
    const int t = openTableAtLevel_[static_cast<std::size_t>(level)];
    if (t == 0) continue;
    openTableAtLevel_[static_cast<std::size_t>(level)] = 0;
    closeTable(t);
  }
}

void CopybookLayout::lookUpCounter(int v, std::string_view counter) {
  const std::string name = normaliseName(counter);
  for (int k = 1; k <= v; ++k) {
    // Names keep their case, and the counter must be written as its description wrote it.
    if (var(k).name == name) {
      at(v).depending = k - 1;
      return;
    }
  }
  at(v).depending = 0;
  notes_.push_back("Counter " + name + " of table " + var(v).name + " not found");
}

void CopybookLayout::parseOccurs(int v, std::string_view clauses) {
  const auto occurs = findKeyword(clauses, "OCCURS");
  if (!occurs) return;
  const std::string_view text = clauses.substr(*occurs);
  const std::string_view count = wordAt(text, 6);
  CopybookVar& var = at(v);
  var.occ = leadingNumber(count);
  // The rest of the clause, after the count.
  const std::size_t countEnd = static_cast<std::size_t>(count.data() - text.data()) + count.size();
  const std::string_view afterCount = count.empty() ? std::string_view() : text.substr(countEnd);
  if (const auto depending = findKeyword(afterCount, "DEPENDING")) {
    const auto to = findKeyword(afterCount, "TO");
    const std::string_view maxWord = to ? wordAt(afterCount, *to + 2) : wordAt(afterCount, 0);
    var.max = leadingNumber(maxWord);
    std::string_view afterDepending = afterCount.substr(*depending + 9);
    if (const auto on = findKeyword(afterDepending, "ON")) {
      afterDepending = afterDepending.substr(*on + 2);
    }
    const std::string_view counter = wordAt(afterDepending, 0);
    if (!counter.empty()) lookUpCounter(v, counter);
  }
  if (var.occ > 1 || var.max > 0) openTableAtLevel_[static_cast<std::size_t>(var.lev)] = v;
}

void CopybookLayout::align(int v, int unit, bool sync, int level) {
  const int p = var(v).parent;
  if (sync && unit > 1) {
    at(v).align = unit;
    if (level > 2) {
      for (int a = p; a > 0; a = var(a).parent) {
        at(a).align = unit;
        at(a).maxAlign = std::max(var(a).maxAlign, unit);
      }
    }
  } else if (!sync && p > 0 && var(p).childFirst == v && var(p).align > 0) {
    unit = std::max(unit, var(p).align);
    at(v).align = unit;
  }
  if (var(v).align <= 0 || var(v).ofs % unit == 0) return;
  const int64_t pad = unit - var(v).ofs % unit;
  at(v).ofs = add(var(v).ofs, pad);
  areaOffset_ = add(areaOffset_, pad);
  // Ancestors that start with the moved member move with it; from the first one that does
  // not, the pad lies inside the ancestor and it and all above it grow.
  int below = v;
  int a = p;
  while (a > 0 && var(a).childFirst == below) {
    at(a).ofs = var(below).ofs;
    at(a).align = unit;
    below = a;
    a = var(a).parent;
  }
  for (; a > 0; a = var(a).parent) at(a).leng = add(var(a).leng, pad);
}

void CopybookLayout::addStatement(std::string_view statement) {
  if (limit_ != LayoutLimit::kNone) return;
  const auto split = splitStatement(statement);
  if (!split) return;
  const int level = split->level;

  if (redefinesLevel_ > 0 && redefinesLevel_ >= level) redefinesLevel_ = 0;
  if (redefinesLevel_ == 0 && found(split->clauses, "REDEFINES")) redefinesLevel_ = level;
  if (redefinesLevel_ > 0) {
    countUp(skipped_);
    return;
  }
  countUp(processed_);
  if (level < 1 || level > kMaxLevel) return;

  if (variableCount() >= kMaxVariables) {
    limit_ = LayoutLimit::kTooManyVariables;
    return;
  }
  const std::string_view dataName =
      split->dataName.empty() || isClauseWord(split->dataName) ? std::string_view("FILLER")
                                                                : split->dataName;
  std::string name = normaliseName(dataName);
  if (names_.namesLength() + static_cast<int64_t>(name.size()) + 1 + 1 > kMaxNamesBytes) {
    limit_ = LayoutLimit::kNamesTooLong;
    return;
  }

  vars_.emplace_back();
  const int v = variableCount();
  const auto lv = static_cast<std::size_t>(level);
  if (firstAtLevel_[lv] == 0) {
    firstAtLevel_[lv] = v;
    lastAtLevel_[lv] = v;
  } else {
    const int u = lastAtLevel_[lv];
    at(u).siblingNext = v;
    at(v).siblingPrev = u;
    lastAtLevel_[lv] = v;
  }

  if (level > previousLevel_) {
    parentIndex_ = v - 1;
    if (var(parentIndex_).childFirst == 0) at(parentIndex_).childFirst = v;
    previousLevel_ = level;
  } else {
    closeTablesDownTo(previousLevel_, level);
    if (level < previousLevel_) {
      int c = previousLevel_;
      while (parentIndex_ > 0) {
        firstAtLevel_[static_cast<std::size_t>(c)] = 0;
        lastAtLevel_[static_cast<std::size_t>(c)] = 0;
        at(parentIndex_).childLast = v - 1;
        c = var(parentIndex_).lev;
        parentIndex_ = var(parentIndex_).parent;
        if (level >= c) break;
      }
      previousLevel_ = c;
    }
  }
  CopybookVar& nv = at(v);
  nv.parent = parentIndex_;
  nv.lev = level;
  nv.ofs = areaOffset_;
  nv.occ = 1;
  const auto offsets = names_.append(name);
  nv.name = std::move(name);
  nv.nameOfs = offsets.nameOfs;
  nv.unicodeNameOfs = offsets.unicodeNameOfs;

  const std::string_view clauses = split->clauses;
  parseOccurs(v, clauses);

  PictureInfo picture;
  std::optional<std::size_t> pic = findKeyword(clauses, "PIC");
  std::size_t keywordLength = 3;
  if (!pic) {
    pic = findKeyword(clauses, "PICTURE");
    keywordLength = 7;
  }
  if (pic) {
    std::size_t from = *pic + keywordLength;
    std::string_view string = wordAt(clauses, from);
    // PICTURE IS X(5): the optional word IS is no part of the string.
    if (equalsIgnoringCase(string, "IS")) {
      from = static_cast<std::size_t>(string.data() - clauses.data()) + string.size();
      string = wordAt(clauses, from);
    }
    picture = measurePicture(string);
    // SIGN ... SEPARATE gives the sign a character position of its own.
    if (picture.hasSign && found(clauses, "SEPARATE")) {
      picture.positions = cappedSum(picture.positions, 1);
    }
  }
  at(v).firstSymbol = picture.firstSymbol;

  const UsageInfo usage = applyUsage(clauses, picture.positions);
  if (usage.size > kMaxAreaLength) {
    limit_ = LayoutLimit::kAreaTooLarge;
    return;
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
      unit = static_cast<int>(usage.size);
      break;
    default:
      break;
  }
  align(v, unit, found(clauses, "SYNC") || found(clauses, "SYNCHRONIZED"), level);

  growAncestors(v, usage.size);
  areaOffset_ = add(areaOffset_, usage.size);
  at(var(v).parent).childLast = v;
}

void CopybookLayout::finish() {
  if (limit_ != LayoutLimit::kNone) return;
  closeTablesDownTo(previousLevel_, 1);
  const int last = variableCount();
  for (int p = parentIndex_; p > 0; p = var(p).parent) at(p).childLast = last;
  add(areaOffset_, maximumExtension());
}

int64_t CopybookLayout::maximumExtension() const {
  for (int i = 1; i <= variableCount(); ++i) {
    const CopybookVar& v = var(i);
    if (v.max <= 0) continue;
    const int64_t extension = (v.max - v.occ) * v.leng;
    if (extension != 0) return std::max<int64_t>(extension, 0);
  }
  return 0;
}

std::vector<std::string> CopybookLayout::takeNotes() {
  std::vector<std::string> out;
  out.swap(notes_);
  return out;
}

}  // namespace korvath
