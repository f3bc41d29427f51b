// A segment element's members matched with its entries and their values placed
// (acordsub_members.h).
#include "plugin/acordsub_members.h"

#include <string>

#include "plugin/acordsub_image.h"
#include "plugin/broker.h"
#include "plugin/parsubs.h"

namespace veskor {

namespace {

// Deeper nesting than any real layout comes only from a damaged file.
constexpr int kMaxNesting = kMaxGroupNesting;

// Whether e is named `name`: 1 yes, 0 no, -1 when its name cannot be read. A name longer
// than the buffer is read again into room of its own when its length is that of `name`, so
// that a long member name is matched in full, as the hosts that compare name ids match it.
int namedAs(CciElement* e, std::u16string_view name) {
  char16_t buffer[kMemberNameLength];
  int rc = 0;
  const int32_t n = broker::elementName(rc, e, buffer, kMemberNameLength);
  if (rc == 0 && n >= 1) {
    return sameUnits(std::u16string_view(buffer, static_cast<size_t>(n - 1)), name) ? 1 : 0;
  }
  if (rc != CCI_RC_BUFFER_TOO_SMALL) return -1;
  // n is the room the name needs, its terminator included.
  if (n < 1 || static_cast<size_t>(n - 1) != name.size()) return 0;
  std::u16string whole(static_cast<size_t>(n), u'\0');
  rc = 0;
  const int32_t again = broker::elementName(rc, e, whole.data(), n);
  if (rc != 0 || again != n) return -1;
  return sameUnits(std::u16string_view(whole.data(), name.size()), name) ? 1 : 0;
}

// The first element from `element` on among its siblings named `name`. A failure to read a
// name ends the search.
CciElement* findMember(CciElement* element, std::u16string_view name) {
  for (CciElement* e = element; e != nullptr;) {
    const int named = namedAs(e, name);
    if (named == 1) return e;
    if (named < 0) return nullptr;
    int rc = 0;
    e = broker::nodeNextSibling(rc, e);
  }
  return nullptr;
}

constexpr size_t kNoMember = SIZE_MAX;

// findMember over a listed parent's children from index `from` on.
size_t findListed(const ChildList& list, size_t from, std::u16string_view name, uint32_t id) {
  for (size_t j = from; j < list.size; ++j) {
    const uint32_t shown = list.views[j].nameId;
    if (shown != CPI_NO_NAME_ID) {
      if (shown == id) return j;
      continue;
    }
    const int named = namedAs(list.elements[j], name);
    if (named == 1) return j;
    if (named < 0) return kNoMember;
  }
  return kNoMember;
}

thread_local ChildLists tChildLists;

}  // namespace

ChildLists& threadChildLists() { return tChildLists; }

CciElement* valuesRange(int32_t i, const SlotView& meta, CciElement* element, int32_t codePage,
                        uint8_t* image, int32_t imageLength, int64_t base, bool cut, int depth) {
  CciElement* current = element;
  while (i > 0 && i < meta.maxVars) {
    const mtd::MtdEntry& e = meta.entries[i];
    const std::u16string_view name(meta.unicodeNames + e.unicodeNameOfs, meta.nameLengths[i]);
    CciElement* found = findMember(current, name);
    if (found != nullptr) {
      current = found;
      for (int32_t k = 0; k < e.occ; ++k) {
        if (e.childFirst == 0) {
          placeField(image, imageLength, base + e.ofs + static_cast<int64_t>(k) * e.leng, e,
                     current, codePage, cut, nullptr);
        } else if (e.childFirst > i && depth < kMaxNesting) {
          int rc = 0;
          CciElement* first = broker::firstChild(rc, current);
          if (first != nullptr) {
            valuesRange(e.childFirst, meta, first, codePage, image, imageLength,
                        base + static_cast<int64_t>(k) * e.leng, cut, depth + 1);
          }
        }
        int rc = 0;
        CciElement* next = broker::nextSibling(rc, current);
        // No element is left to match this entry or any later one.
        if (next == nullptr) return current;
        current = next;
        if (k + 1 < e.occ) {
          CciElement* again = findMember(current, name);
          if (again == nullptr) break;
          current = again;
        }
      }
    }
    i = e.siblingNext > i ? e.siblingNext : 0;
  }
  return current;
}

bool listChildren(CciElement* parent, uint64_t table, ChildList& list) {
  list.of = nullptr;
  int rc = 0;
  auto room = static_cast<int32_t>(list.views.size());
  int32_t n = broker::viewChildren(rc, parent, table, list.views.data(), list.elements.data(),
                                   room);
  if (rc == 0 && n > room) {
    try {
      list.views.resize(static_cast<size_t>(n));
      list.elements.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      return false;
    }
    room = n;
    n = broker::viewChildren(rc, parent, table, list.views.data(), list.elements.data(), room);
  }
  if (rc != 0 || n < 0 || n > room) return false;
  list.size = static_cast<size_t>(n);
  list.of = parent;
  return true;
}

void valuesListed(int32_t i, const SlotView& meta, const EntryIds& ids, const ChildList& list,
                  int32_t codePage, uint8_t* image, int32_t imageLength, int64_t base, bool cut,
                  int depth) {
  size_t current = 0;
  while (i > 0 && i < meta.maxVars) {
    const mtd::MtdEntry& e = meta.entries[i];
    const std::u16string_view name(meta.unicodeNames + e.unicodeNameOfs, meta.nameLengths[i]);
    const size_t found = findListed(list, current, name, ids.ids[i]);
    if (found != kNoMember) {
      current = found;
      for (int32_t k = 0; k < e.occ; ++k) {
        if (e.childFirst == 0) {
          const int64_t position = base + e.ofs + static_cast<int64_t>(k) * e.leng;
          const CpiElementView& shown = list.views[current];
          if (holdsOwnValue(shown.type) && shown.valueType == CNI_VALUE_TYPE_CHARACTER &&
              e.leng >= 0 && position >= 0 && position + e.leng <= imageLength) {
            // Most fields: text into columns that lie inside the image, placed as placeField
            // places it, without the steps that find out that it is such a field.
            placeText(image + position, e.leng, (e.flags1 & mtd::kNumeric) != 0, shown.text,
                      shown.count, codePage);
          } else {
            placeField(image, imageLength, position, e, list.elements[current], codePage, cut,
                       &shown);
          }
        } else if (e.childFirst > i && depth < kMaxNesting) {
          const int64_t at = base + static_cast<int64_t>(k) * e.leng;
          ChildList& inner = tChildLists[static_cast<size_t>(depth) + 1];
          // The segment's Header group's fields were listed already for its version (only
          // the list below the segment's own members is known to be this segment's).
          if ((depth == 0 && inner.of == list.elements[current]) ||
              listChildren(list.elements[current], ids.table, inner)) {
            if (inner.size > 0) {
              valuesListed(e.childFirst, meta, ids, inner, codePage, image, imageLength, at, cut,
                           depth + 1);
            }
          } else {
            int rc = 0;
            CciElement* first = broker::firstChild(rc, list.elements[current]);
            if (first != nullptr) {
              valuesRange(e.childFirst, meta, first, codePage, image, imageLength, at, cut,
                          depth + 1);
            }
          }
        }
        // No element is left to match this entry or any later one.
        if (current + 1 >= list.size) return;
        current += 1;
        if (k + 1 < e.occ) {
          const size_t again = findListed(list, current, name, ids.ids[i]);
          if (again == kNoMember) break;
          current = again;
        }
      }
    }
    i = e.siblingNext > i ? e.siblingNext : 0;
  }
}

bool valuesFromSteps(const SlotView& meta, const uint32_t* ids, uint64_t table,
                     ChildLists& childLists, int32_t codePage, uint8_t* image,
                     int32_t imageLength) {
  // The level being walked (its list and the next child in it) stays at hand; the levels
  // around it wait in these, only the entries below depth ever read.
  std::array<const ChildList*, kMaxNesting + 2> lists;
  std::array<size_t, kMaxNesting + 2> next;
  const ChildList* list = &childLists[0];
  size_t j = 0;
  int depth = 0;
  // Whether every field lies inside the image, as in a segment written at its metadata's
  // length: then no field needs looking at on its own.
  const bool inside = meta.stepsReach <= imageLength;
  // steps[0] opens the segment's own element and the last step closes it.
  for (int32_t k = 1; k + 1 < meta.stepCount; ++k) {
    const FieldStep& step = meta.steps[k];
    if (step.kind == FieldStep::kCloseGroup) {
      if (depth == 0) return false;
      --depth;
      list = lists[static_cast<size_t>(depth)];
      j = next[static_cast<size_t>(depth)];
      continue;
    }
    if (j >= list->size || list->views[j].nameId != ids[k]) return false;
    if (step.kind == FieldStep::kOpenGroup) {
      if (depth + 1 > kMaxNesting) return false;
      ChildList& inner = childLists[static_cast<size_t>(depth) + 1];
      // The Header group's fields were listed already for the segment's version.
      if (!((depth == 0 && inner.of == list->elements[j]) ||
            listChildren(list->elements[j], table, inner))) {
        return false;
      }
      lists[static_cast<size_t>(depth)] = list;
      next[static_cast<size_t>(depth)] = j + 1;
      ++depth;
      list = &inner;
      j = 0;
      continue;
    }
    // The step carries what its entry says of the field (its length, the numeric flag).
    const CpiElementView& shown = list->views[j];
    const int64_t position = step.column;
    if (holdsOwnValue(shown.type) && shown.valueType == CNI_VALUE_TYPE_CHARACTER &&
        (inside || (step.length >= 0 && position >= 0 && position + step.length <= imageLength))) {
      placeText(image + position, step.length, step.numeric, shown.text, shown.count, codePage);
    } else {
      placeField(image, imageLength, position, meta.entries[step.entry], list->elements[j],
                 codePage, false, &shown);
    }
    ++j;
  }
  return depth == 0;
}

CciElement* fillValues(int32_t i, const SlotView& meta, CciElement* element, int32_t codePage,
                       uint8_t* image, int32_t imageLength, int64_t base) {
  return valuesRange(i, meta, element, codePage, image, imageLength, base, false, 0);
}

namespace {

// The version character an element's value gives: the first character of it when it is 1-9
// or A-Z; 0 else (and for no element).
char versionCharacterOf(CciElement* e) {
  if (e == nullptr) return 0;
  char text[3];
  if (valueText(text, sizeof text, e, kCodePage437) != 0) return 0;
  char c = text[0];
  if ((c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z')) return c;
  return 0;
}

// The index of the first of a listed parent's children named `name` (id: its id), as
// findChildByPath finds each name of a path; kNoMember when none is.
size_t listedChild(const ChildList& list, uint32_t id, std::u16string_view name) {
  for (size_t j = 0; j < list.size; ++j) {
    const uint32_t shown = list.views[j].nameId;
    if (shown != CPI_NO_NAME_ID ? shown == id : hasPathName(list.elements[j], name)) return j;
  }
  return kNoMember;
}

// versionCharacterOf of a listed element, from its view where that tells it: a character
// value whose first two characters (as many as valueText reads) are printable ASCII, which
// code page 437 keeps as they are.
char listedVersionCharacter(const ChildList& list, size_t j) {
  const CpiElementView& view = list.views[j];
  if (holdsOwnValue(view.type) && view.valueType == CNI_VALUE_TYPE_CHARACTER) {
    const int32_t n = view.count < 2 ? view.count : 2;
    char text[2] = {};
    if (broker::narrowPrintable(view.text, text, n)) {
      const char c = text[0];
      return (c >= '1' && c <= '9') || (c >= 'A' && c <= 'Z') ? c : 0;
    }
  }
  return versionCharacterOf(list.elements[j]);
}

}  // namespace

bool pathIdsKnown(CciParser* parser, CallbackFrame& frame) {
  if (frame.pathIds == 0) {
    frame.pathIds = -1;
    if (frameNameTable(parser, frame) != 0) {
      int rc = 0;
      frame.headerNameId = broker::nameId(rc, parser, u"Header");
      if (rc == 0) frame.versionNameId = broker::nameId(rc, parser, u"Version");
      if (rc == 0) frame.pathIds = 1;
    }
  }
  return frame.pathIds == 1;
}

// headerVersionCharacter of a segment whose members are listed: the same element found.
char listedHeaderVersion(ChildLists& childLists, const CallbackFrame& frame) {
  const ChildList& members = childLists[0];
  const size_t at = listedChild(members, frame.headerNameId, u"Header");
  if (at == kNoMember) return 0;
  CciElement* header = members.elements[at];
  ChildList& fields = childLists[1];
  if (!listChildren(header, frame.nameTable, fields)) {
    return versionCharacterOf(findChildByPath(header, u"Version"));
  }
  const size_t version = listedChild(fields, frame.versionNameId, u"Version");
  return version == kNoMember ? 0 : listedVersionCharacter(fields, version);
}

char headerVersionCharacter(CciElement* segment) {
  return versionCharacterOf(findChildByPath(segment, u"Header.Version"));
}

}  // namespace veskor
