// Loading and checking a .mtd file (see content.h).
#include "plugin/metadata/content.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "plugin/metadata/names.h"

namespace veskor::metadata {
namespace {

bool linkInRange(int32_t link, int32_t maxVars) { return link >= 0 && link < maxVars; }

// The structure a holder relies on: every walk over the entries stays inside the entry
// array and ends, every name ends inside its area, the init string covers the record.
// Offsets and lengths of fields are not checked here: the decoder guards its own reads.
bool hasSoundStructure(const mtd::MtdReader& file) {
  const mtd::MtdHeader& h = file.header();
  const auto size = static_cast<int64_t>(file.bytes().size());
  const int64_t entriesEnd = mtd::kHeaderSize + int64_t{mtd::kEntrySize} * h.maxVars;
  const int64_t initEnd = h.initStringOfs > 0 ? h.initStringOfs : size;
  // Areas in file order: header, entries, names, Unicode names, init string.
  if (!(entriesEnd <= h.namesOfs && h.namesOfs <= h.unicodeOfs && h.unicodeOfs <= initEnd &&
        initEnd <= size)) {
    return false;
  }
  if (h.groupLength < 0) return false;
  if (h.initStringOfs > 0 && size - h.initStringOfs < h.groupLength) return false;

  const uint8_t* bytes = file.bytes().data();
  const int64_t namesLength = h.unicodeOfs - h.namesOfs;
  const int64_t unicodeUnits = (initEnd - h.unicodeOfs) / 2;
  std::vector<int32_t> enclosing;  // last indexes of the group ranges that contain entry i
  for (int32_t i = 0; i < h.maxVars; ++i) {
    const mtd::MtdEntry e = file.entry(i);
    for (int32_t link : {e.parent, e.childFirst, e.childLast, e.siblingNext, e.siblingPrev}) {
      if (!linkInRange(link, h.maxVars)) return false;
    }
    if (e.depending >= 1 && !linkInRange(e.depending, h.maxVars)) return false;
    if (e.childFirst != 0 && (e.childFirst != i + 1 || e.childFirst > e.childLast)) return false;
    // The occurrences of a repeated entry lie inside the first occurrence of its group
    // (offsets count from the record's start; the record itself is entry 0): a count that
    // runs past it is damage, and would make a segment of a few bytes cost elements and steps
    // by the billion. (A single field may reach past a short record: it gets the characters
    // that exist.)
    if (i > 0 && e.occ > 1) {
      const mtd::MtdEntry group = file.entry(e.parent);
      if (e.leng < 1 || e.ofs < group.ofs ||
          int64_t{e.ofs} + int64_t{e.occ} * e.leng > int64_t{group.ofs} + group.leng) {
        return false;
      }
    }
    if (e.siblingNext != 0 && e.siblingNext <= i) return false;

    // Group ranges nest, and a next sibling lies beyond its entry's whole range but inside the
    // enclosing group's: a walk over members then meets each entry once, instead of taking
    // exponentially many paths through overlapping ranges.
    while (!enclosing.empty() && enclosing.back() < i) enclosing.pop_back();
    const int32_t end = e.childFirst != 0 ? e.childLast : i;
    const int32_t limit = enclosing.empty() ? h.maxVars - 1 : enclosing.back();
    if (end > limit) return false;
    if (e.siblingNext != 0 && (e.siblingNext <= end || e.siblingNext > limit)) return false;
    if (e.childFirst != 0) enclosing.push_back(end);

    if (e.nameOfs < 0 || e.nameOfs >= namesLength) return false;
    const uint8_t* name = bytes + h.namesOfs + e.nameOfs;
    if (std::memchr(name, 0, static_cast<size_t>(namesLength - e.nameOfs)) == nullptr) {
      return false;
    }
    bool terminated = false;
    // Whether the name read so far is the start of the extra element's name.
    bool extraName = true;
    size_t length = 0;
    for (int64_t u = e.unicodeNameOfs; u >= 0 && u < unicodeUnits; ++u, ++length) {
      const uint16_t unit = mtd::getUint16(bytes + h.unicodeOfs + 2 * u);
      if (unit == 0) {
        terminated = true;
        break;
      }
      if (length >= kExtraElementNameLength || unit != kExtraElementName[length]) {
        extraName = false;
      }
    }
    if (!terminated) return false;
    // The name is the writer's alone: no entry may take it.
    if (extraName && length == kExtraElementNameLength) return false;
  }
  return true;
}

// Lays out the decoder's walk over entries [from, to) as steps, exactly as the decoder walks
// the entries: an elementary entry gives one field step per occurrence, a group an open and
// a close step per occurrence with its members' steps between them. False when the walk
// would take more than kMaxFieldSteps steps.
bool appendSteps(const MtdContent& c, int32_t from, int32_t to, int64_t base, int depth,
                 std::vector<FieldStep>& out) {
  const auto maxVars = static_cast<int32_t>(c.entries.size());
  int32_t i = from;
  while (i >= 0 && i < to && i < maxVars) {
    const mtd::MtdEntry& entry = c.entries[i];
    const char16_t* name = c.unicodeNames.data() + entry.unicodeNameOfs;
    const int32_t count = entry.occ < 2 ? 1 : entry.occ;
    if (entry.childFirst == 0) {
      for (int32_t k = 0; k < count; ++k) {
        if (out.size() >= static_cast<size_t>(kMaxFieldSteps)) return false;
        FieldStep s;
        s.kind = FieldStep::kField;
        s.filler = (entry.flags2 & mtd::kFiller) != 0;
        s.numeric = (entry.flags1 & mtd::kNumeric) != 0;
        s.length = entry.leng;
        s.column = base + entry.ofs + static_cast<int64_t>(k) * entry.leng;
        s.name = name;
        s.entry = i;
        out.push_back(s);
      }
    } else {
      const bool descend = entry.childFirst > i && depth < kMaxGroupNesting;
      for (int32_t k = 0; k < count; ++k) {
        if (out.size() + 2 > static_cast<size_t>(kMaxFieldSteps)) return false;
        const size_t openAt = out.size();
        FieldStep open;
        open.kind = FieldStep::kOpenGroup;
        open.name = name;
        open.column = base + entry.ofs + static_cast<int64_t>(k) * entry.leng;
        open.entry = i;
        out.push_back(open);
        if (descend && !appendSteps(c, entry.childFirst, entry.childLast + 1,
                                    base + static_cast<int64_t>(k) * entry.leng, depth + 1, out)) {
          return false;
        }
        if (out.size() >= static_cast<size_t>(kMaxFieldSteps)) return false;
        FieldStep close;
        close.kind = FieldStep::kCloseGroup;
        out.push_back(close);
        out[openAt].length = static_cast<int32_t>(out.size() - 1 - openAt);
      }
    }
    i = entry.siblingNext > i ? entry.siblingNext : to;
  }
  return true;
}

// The elements the decoder's walk over entries [from, to) makes for one segment: one per
// occurrence of every field and group (fillers and occurrences past a shorter segment
// included), walked exactly as the decoder walks the entries. Saturates at kManyElements: a
// count that large is refused whatever the message.
constexpr int64_t kManyElements = INT64_C(1) << 40;
int64_t countElements(const MtdContent& c, int32_t from, int32_t to, int depth) {
  const auto maxVars = static_cast<int32_t>(c.entries.size());
  int64_t total = 0;
  int32_t i = from;
  while (i >= 0 && i < to && i < maxVars) {
    const mtd::MtdEntry& entry = c.entries[i];
    const int64_t count = entry.occ < 2 ? 1 : entry.occ;
    int64_t each = 1;
    if (entry.childFirst != 0 && entry.childFirst > i && depth < kMaxGroupNesting) {
      each += countElements(c, entry.childFirst, entry.childLast + 1, depth + 1);
    }
    // each is at most kManyElements + 1 and count below 2^31: compared before multiplying.
    const int64_t made = each > kManyElements / count ? kManyElements : count * each;
    total = std::min(kManyElements, total + made);
    i = entry.siblingNext > i ? entry.siblingNext : to;
  }
  return total;
}

// Whether the writer may walk the steps instead of the entries (see SlotView::stepsWritable).
// It places no occurrence of an entry with fewer than one, where the decoder makes one.
bool stepsWritable(const MtdContent& c) {
  const std::vector<FieldStep>& steps = c.steps;
  if (steps.size() < 2 || steps.front().kind != FieldStep::kOpenGroup || steps.front().entry != 0 ||
      steps.front().length != static_cast<int32_t>(steps.size()) - 1) {
    return false;
  }
  for (const FieldStep& step : steps) {
    if (step.kind != FieldStep::kCloseGroup && c.entries[static_cast<size_t>(step.entry)].occ < 1) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<const MtdContent> loadMtdFile(const std::string& path, bool& absent) {
  absent = false;
  try {
    std::optional<std::vector<uint8_t>> bytes = readRegularFile(path, kMaxMtdFileSize, &absent);
    if (!bytes) return nullptr;
    mtd::MtdReader file;
    if (!file.load(std::move(*bytes)) || !hasSoundStructure(file)) return nullptr;

    const mtd::MtdHeader& h = file.header();
    const std::vector<uint8_t>& all = file.bytes();
    auto content = std::make_unique<MtdContent>();
    content->bytes.assign(all.begin() + mtd::kHeaderSize, all.end());
    content->entries.reserve(static_cast<size_t>(h.maxVars));
    for (int32_t i = 0; i < h.maxVars; ++i) content->entries.push_back(file.entry(i));
    const int64_t initEnd = h.initStringOfs > 0 ? h.initStringOfs : int64_t(all.size());
    const int64_t units = (initEnd - h.unicodeOfs) / 2;
    content->unicodeNames.resize(static_cast<size_t>(units));
    for (int64_t u = 0; u < units; ++u) {
      content->unicodeNames[static_cast<size_t>(u)] =
          static_cast<char16_t>(mtd::getUint16(all.data() + h.unicodeOfs + 2 * u));
    }
    content->nameLengths.reserve(content->entries.size());
    for (const mtd::MtdEntry& e : content->entries) {
      // A loaded file's names all end inside the area.
      content->nameLengths.push_back(static_cast<uint32_t>(
          std::u16string_view(content->unicodeNames.data() + e.unicodeNameOfs).size()));
    }
    content->groupLength = h.groupLength;
    content->initStringAt = h.initStringOfs > 0 ? h.initStringOfs - mtd::kHeaderSize : -1;
    content->elementCount = countElements(*content, 0, h.maxVars, 0);
    content->stepsUsable = appendSteps(*content, 0, h.maxVars, 0, 0, content->steps);
    content->stepsWritable = content->stepsUsable && stepsWritable(*content);
    for (const FieldStep& step : content->steps) {
      if (step.kind != FieldStep::kField) continue;
      if (step.column < 0 || step.length < 0) {
        content->stepsReach = INT64_MAX;
        break;
      }
      content->stepsReach = std::max(content->stepsReach, step.column + step.length);
    }
    if (!content->stepsUsable) {
      content->steps.clear();
      content->steps.shrink_to_fit();
    }
    return content;
  } catch (const std::bad_alloc&) {
    return nullptr;  // a content that cannot be allocated counts as missing
  }
}

}  // namespace veskor::metadata
