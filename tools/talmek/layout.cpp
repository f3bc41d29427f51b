/*
 * Lays out one segment as a flat entry list whose tree links are indexes into that list.
 * startLayout puts the root at index 0, then buildSegmentEntries appends the header, fields and
 * groups while two running totals track the next offset and the record length. addEntry grows
 * entries, names and sourceLines together, which keeps their indexes matched. In sibling links 0
 * means none, since the root is nobody's sibling.
 */
#include "tools/talmek/layout.h"

#include <algorithm>
#include <limits>

#include "tools/talmek/naming.h"

namespace talmek {
namespace {

int32_t saturate(int64_t v) {
  // A total of 3,000,000,000 becomes 2,147,483,647 instead of wrapping to a negative number.
  return static_cast<int32_t>(std::min<int64_t>(v, std::numeric_limits<int32_t>::max()));
}

// The push can move the entries in memory, so callers hold on to the returned index and not to a
// reference taken earlier.
int32_t addEntry(SegmentLayout& layout, const mtd::MtdEntry& entry, std::string name,
                 size_t sourceLine = kNoLine) {
  layout.entries.push_back(entry);
  layout.names.push_back(std::move(name));
  layout.sourceLines.push_back(sourceLine);
  return static_cast<int32_t>(layout.entries.size() - 1);
}

// Links entry k behind the previous top-level entry (none before the first when the segment
// has no header).
void linkTopLevel(SegmentLayout& layout, int32_t& previousTop, int32_t k) {
  layout.entries[static_cast<size_t>(k)].siblingPrev = previousTop;
  // With previousTop 0 there is no predecessor, and writing the link anyway would change the root.
  if (previousTop != 0) layout.entries[static_cast<size_t>(previousTop)].siblingNext = k;
  previousTop = k;
}

}  // namespace

bool registersEarly(std::string_view code, const AscLine& firstLine) {
  // The signed comparison makes version bytes from 0x80 up count as below "0", so they do not
  // register early.
  return !code.empty() && code[0] != '0' &&
         static_cast<signed char>(firstLine.at(kStandardVersionOfs)) > '0';
}

bool isHeaderLine(const AscLine& line) { return line.field(kDescriptionOfs, 6) == "Header"; }

// registered and version are left alone, so a registration made before this call still counts in
// buildSegmentEntries.
void startLayout(SegmentLayout& layout, std::string rootName) {
  layout.entries.clear();
  layout.names.clear();
  layout.sourceLines.clear();
  layout.runningOffset = 0;
  layout.rootLength = 0;
  mtd::MtdEntry root;
  root.lev = kRootLevel;
  root.childFirst = 1;
  root.occ = 1;
  addEntry(layout, root, std::move(rootName));
}

// The links are fixed numbers (group 1, fields from 2), so the root must be the only entry when
// this runs. A length of 10 gives fields 2 to 6 and returns 7; a length of 11 already gives fields
// 2 to 13 and returns 14.
int32_t buildHeaderEntries(SegmentLayout& layout, int32_t headerLength) {
  bool longHeader = headerLength > kShortHeaderMax;
  int32_t end = longHeader ? kLongHeaderEnd : kShortHeaderEnd;
  mtd::MtdEntry group;
  group.lev = kTopLevel;
  group.leng = headerLength;
  group.childFirst = 2;
  group.childLast = end - 1;
  group.occ = 1;
  addEntry(layout, group, "Header");
  // The standard segment header; the offsets do not depend on the header's length.
  const std::span<const al3::HeaderField> fields = al3::headerFields();
  for (int32_t index = 2; index < end; ++index) {
    const al3::HeaderField& f = fields[static_cast<size_t>(index - 2)];
    mtd::MtdEntry e;
    e.lev = kMemberLevel;
    e.ofs = f.offset;
    e.leng = f.length;
    e.parent = 1;
    e.occ = 1;
    e.siblingPrev = index == 2 ? 0 : index - 1;
    e.siblingNext = index == end - 1 ? 0 : index + 1;
    e.flags1 = f.numeric ? mtd::kNumeric : 0;
    e.flags2 = f.filler ? mtd::kFiller : 0;
    addEntry(layout, e, std::string(f.name));
  }
  return end;
}

void applyFormatFlags(const AscLine& line, mtd::MtdEntry& entry) {
  mtd::applyFormatCodes(line.at(kFormatCodeOfs), line.at(kFormatCodeOfs + 1),
                        line.field(kSpecialCodeOfs, 3), entry);
  if (line.isFillerElement()) entry.flags2 |= mtd::kFiller;
}

void buildSegmentEntries(SegmentLayout& layout, std::span<const AscLine> lines,
                         std::string_view code, const RepeatTable& repeats,
                         Registrar& registrar) {
  int32_t previousTop = 0;
  size_t i = 0;
  // Only the first line can be the header line; a later line whose description starts with
  // "Header" is an ordinary field (a second header would overwrite the entries made so far).
  if (!lines.empty() && isHeaderLine(lines[0])) {
    int32_t n = lines[0].fieldLength();
    buildHeaderEntries(layout, n);
    layout.runningOffset = n;
    layout.rootLength = n;
    previousTop = 1;
    i = 1;
  }
  while (i < lines.size()) {
    const AscLine& line = lines[i];
    // This stands before the length test, so a first line without a usable length still registers
    // the segment, though it makes no entry.
    if (!layout.registered) {
      layout.version = registrar.registerSegment(line, code);
      layout.registered = true;
    }
    int32_t n = line.fieldLength();
    if (n < 1) {
      ++i;
      continue;
    }
    RepeatMatch match = repeats.find(line);
    bool named = match.row != nullptr && !match.row->groupName.empty();
    size_t remaining = lines.size() - i;
    // Only kind "C" with a count above 1 becomes a group with members; any other match becomes a
    // single field whose occ carries the count.
    if (match.count > 1 && match.kind == 'C') {
      int32_t c = match.count;
      // At least one member is taken, because with zero the consumed line count would be zero and
      // the loop would never advance.
      size_t m = static_cast<size_t>(std::max(match.row->memberCount(), 1));
      mtd::MtdEntry group;
      group.lev = kTopLevel;
      group.ofs = saturate(layout.runningOffset);
      group.occ = c;
      int32_t k = static_cast<int32_t>(layout.entries.size());
      group.childFirst = k + 1;
      group.childLast = k + 1;
      std::string name = named ? match.row->groupName : fieldName(line, layout.names);
      addEntry(layout, group, std::move(name), i);
      linkTopLevel(layout, previousTop, k);
      // Example: 3 occurrences of members 4 and 6 bytes long, starting at offset 30. The members
      // get offsets 30 and 34, the group's leng is 10 (one occurrence), the running offset ends at
      // 60 and the root length grows by 30.
      int64_t groupLength = 0;
      int32_t previousMember = 0;
      // Members that would run past the segment's last line are not there to take.
      for (size_t j = 0; j < m && j < remaining; ++j) {
        const AscLine& memberLine = lines[i + j];
        int32_t nj = memberLine.fieldLength();
        mtd::MtdEntry member;
        member.lev = kMemberLevel;
        member.ofs = saturate(layout.runningOffset);
        member.leng = nj;
        member.parent = k;
        member.occ = 1;
        member.siblingPrev = previousMember;
        int32_t index =
            addEntry(layout, member, fieldName(memberLine, layout.names), i + j);
        if (previousMember != 0) {
          layout.entries[static_cast<size_t>(previousMember)].siblingNext = index;
        }
        previousMember = index;
        // Fetched again in each round because addEntry may have moved the vector. Updating the
        // group here also keeps it right when the segment ends before all members are taken.
        mtd::MtdEntry& g = layout.entries[static_cast<size_t>(k)];
        g.childLast = index;
        groupLength += nj;
        g.leng = saturate(groupLength);
        layout.runningOffset += nj;
        layout.rootLength += static_cast<int64_t>(nj) * c;
      }
      // The loop has already counted the first occurrence, so only the other c - 1 are added.
      layout.runningOffset += groupLength * (c - 1);
      // The ASC lines spell out every occurrence, so 3 occurrences of 2 members use up 6 lines, or
      // as many as are left.
      uint64_t consumed = static_cast<uint64_t>(c) * m;
      i += static_cast<size_t>(std::min<uint64_t>(consumed, remaining));
    } else {
      mtd::MtdEntry field;
      field.lev = kTopLevel;
      field.ofs = saturate(layout.runningOffset);
      field.leng = n;
      field.occ = match.count;
      applyFormatFlags(line, field);
      int32_t k = static_cast<int32_t>(layout.entries.size());
      std::string name = named ? match.row->groupName : fieldName(line, layout.names);
      addEntry(layout, field, std::move(name), i);
      linkTopLevel(layout, previousTop, k);
      // Widened before multiplying so that a large count cannot overflow. A count of 5 with 2-byte
      // fields adds 10 to both totals and skips up to 5 lines.
      int64_t grown = static_cast<int64_t>(match.count) * n;
      layout.runningOffset += grown;
      layout.rootLength += grown;
      i += std::min(static_cast<size_t>(match.count), remaining);
    }
  }
  mtd::MtdEntry& root = layout.entries[0];
  int32_t last = static_cast<int32_t>(layout.entries.size()) - 1;
  // This is the last entry of the whole list, so it may be a member of a group and not a top-level
  // entry.
  root.childLast = last;
  // A root with nothing under it is no group: a childFirst of 1 would point past the entries.
  if (last == 0) root.childFirst = 0;
  root.leng = saturate(layout.rootLength);
}

}  // namespace talmek
