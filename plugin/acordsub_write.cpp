// Serialisation of a message tree back into an ACORD bitstream: one fixed-column segment
// per segment element, from the metadata's initial image and the values in the tree.
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "plugin/acordsub.h"
#include "plugin/broker.h"
#include "plugin/metadata.h"
#include "plugin/mgmtmsg.h"
#include "plugin/miscsubs.h"
#include "plugin/parsubs.h"

namespace veskor {

namespace {

constexpr const char* kModule = "acordsub";
constexpr int kLineNoMetadata = 1526;

// Element names are read into this many characters and kept as at most kMaxNameBytes.
constexpr int32_t kNameBufferLength = 511;
constexpr size_t kMaxNameBytes = 255;
// Member names are read into this many characters, as other sibling searches do.
constexpr int32_t kMemberNameLength = 64;
// Character values are read into this many characters first.
constexpr int32_t kValueBufferLength = 1024;
// What a 2TCG segment lends to the version list of the segments after it.
constexpr int32_t kListFirstByte = 10;
constexpr int32_t kListBytes = 100;
// Deeper nesting than any real layout comes only from a damaged file.
constexpr int kMaxNesting = kMaxGroupNesting;

// The element's name in code page 437; false when it cannot be read.
bool elementName437(CciElement* e, std::string& out) {
  char16_t buffer[kNameBufferLength];
  int rc = 0;
  int32_t n = broker::elementName(rc, e, buffer, kNameBufferLength);
  out.clear();
  if (rc != 0 || n < 1) return false;
  size_t units = static_cast<size_t>(n - 1);
  if (units > kMaxNameBytes) units = kMaxNameBytes;
  // As narrow437, into out's own room (kept from name to name by the caller).
  out.resize(units);
  if (units > 0) {
    broker::toMbsFast(rc, buffer, out.data(), static_cast<int32_t>(units), kCodePage437);
    if (rc != 0) out.clear();
  }
  return true;
}

// Converts count bytes of code page 437 in place into codePage; unchanged when the host
// cannot convert them.
void convertFrom437(uint8_t* bytes, int32_t count, int32_t codePage) {
  if (count <= 0 || codePage == kCodePage437) return;
  std::vector<char16_t> wide(static_cast<size_t>(count));
  int rc = 0;
  broker::toUcs(rc, bytes, wide.data(), count, kCodePage437);
  if (rc != 0) return;
  std::vector<uint8_t> out(static_cast<size_t>(count));
  broker::toMbs(rc, wide.data(), out.data(), count, codePage);
  if (rc == 0) std::memcpy(bytes, out.data(), static_cast<size_t>(count));
}

// Fills [position, position + length) of the image with c, clipped to the image.
void fillColumns(uint8_t* image, int32_t imageLength, int64_t position, int64_t length,
                 uint8_t c) {
  int64_t from = position < 0 ? 0 : position;
  int64_t to = position + length;
  if (to > imageLength) to = imageLength;
  if (from < to) std::memset(image + from, c, static_cast<size_t>(to - from));
}

void initialRange(uint8_t* image, int32_t imageLength, int64_t base, const SlotView& meta,
                  int32_t from, int32_t to, int depth) {
  int32_t i = from;
  while (i >= 0 && i < to && i < meta.maxVars) {
    const mtd::MtdEntry& e = meta.entries[i];
    int64_t count = 1;
    if (e.occ > count) count = e.occ;
    if (e.max > count) count = e.max;
    if (e.childFirst == 0) {
      const uint8_t fill = (e.flags1 & mtd::kNumeric) ? '0' : ' ';
      for (int64_t k = 0; k < count; ++k) {
        int64_t at = base + e.ofs + k * e.leng;
        // Later occurrences lie further on; none of them reaches the image any more.
        if (at >= imageLength && e.leng >= 0) break;
        fillColumns(image, imageLength, at, e.leng, fill);
        if (e.leng <= 0) break;
      }
      ++i;
    } else if (count > 1) {
      if (e.childFirst > i && depth < kMaxNesting) {
        for (int64_t k = 0; k < count; ++k) {
          int64_t at = base + k * e.leng;
          if (at >= imageLength && e.leng >= 0) break;
          initialRange(image, imageLength, at, meta, e.childFirst, e.childLast + 1, depth + 1);
          if (e.leng <= 0) break;
        }
      }
      i = e.childLast + 1 > i ? e.childLast + 1 : i + 1;
    } else {
      ++i;
    }
  }
}

// The host's ids of the names of a file's entries, and the set of names they belong to; no
// ids when the host gives none.
struct EntryIds {
  const uint32_t* ids = nullptr;
  uint64_t table = 0;
};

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

// The element that holds an element's value: itself for a value, its first child for a
// name, none for anything else.
bool holdsOwnValue(int32_t type) {
  return type == CPI_ELEMENT_TYPE_VALUE || type == CPI_ELEMENT_TYPE_NAME_VALUE;
}

// A character value that is a number: digits only, after an optional sign.
bool isDigitText(const char16_t* text, int32_t n) {
  int32_t i = (n > 0 && (text[0] == u'+' || text[0] == u'-')) ? 1 : 0;
  if (i >= n) return false;
  for (; i < n; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
  }
  return true;
}

// number (n characters of code page 437) right-aligned behind zero digits in the width
// columns at `at`, then converted to the code page.
void placeNumber(uint8_t* at, int32_t width, const char* number, int32_t n, int32_t codePage) {
  char small[kOutputBufferSize];
  std::vector<char> large;
  char* column = small;
  if (width > kOutputBufferSize) {
    large.resize(static_cast<size_t>(width));
    column = large.data();
  }
  padNumber(column, width, number, n);
  std::memcpy(at, column, static_cast<size_t>(width));
  convertFrom437(at, width, codePage);
}

// n characters of a character value in the width columns at `at`.
// A number given as text is placed as an integer would be: "6" in three columns is 006, not 6
// over the leading zero digits. Digits and sign are the same characters in code page 437.
// Apart from placeText, so that the common case there stays small.
[[gnu::noinline]] void placeDigitText(uint8_t* at, int32_t width, const char16_t* text,
                                      int32_t n, int32_t codePage) {
  if (codePage == kCodePage437 && width >= 0) {
    // As placeNumber places them, without the copies between.
    if (n > width) {
      n = width;
      addToCounter(statistics().numericFieldsTruncated, 1);
    }
    std::memset(at, '0', static_cast<size_t>(width - n));
    // Digits and signs are printable: nothing else is to be done with the answer.
    broker::narrowPrintable(text, reinterpret_cast<char*>(at) + (width - n), n);
    return;
  }
  char small[64];
  std::string large;
  char* number = small;
  if (n > static_cast<int32_t>(sizeof small)) {
    large.resize(static_cast<size_t>(n));
    number = large.data();
  }
  for (int32_t i = 0; i < n; ++i) number[i] = static_cast<char>(text[i]);
  placeNumber(at, width, number, n, codePage);
}

// numeric: the field's entry has the numeric flag. Inline: it runs for nearly every field.
[[gnu::always_inline]] inline void placeText(uint8_t* at, int32_t width, bool numeric,
                                             const char16_t* text, int32_t n, int32_t codePage) {
  // A value as wide as its field, as parsing gives them: digits or not, it fills the columns
  // as it stands, and printable ASCII is itself in code page 437.
  if (n == width && codePage == kCodePage437 && n > 0 &&
      broker::narrowPrintableInline(text, reinterpret_cast<char*>(at), n)) {
    return;
  }
  if (numeric && isDigitText(text, n)) {
    placeDigitText(at, width, text, n, codePage);
    return;
  }
  if (n > width) {
    n = width;
    addToCounter(statistics().displayFieldsTruncated, 1);
  }
  int rc = 0;
  if (n > 0) broker::toMbsFast(rc, text, at, n, codePage);
}

void placeInteger(uint8_t* at, int32_t width, int64_t number, int32_t codePage) {
  char digits[24];
  auto r = std::to_chars(digits, digits + sizeof digits, number);
  placeNumber(at, width, digits, static_cast<int32_t>(r.ptr - digits), codePage);
}

// One field's value: with cut set, a field that crosses the end of the image (a segment
// written shorter than its metadata) is placed in the columns before the end, as if it were
// that wide, so that the characters a shorter segment held come back where they stood.
// view: what the host showed of element, or nullptr.
void placeField(uint8_t* image, int32_t imageLength, int64_t position, const mtd::MtdEntry& entry,
                CciElement* element, int32_t codePage, bool cut, const CpiElementView* view) {
  if (cut && position >= 0 && position < imageLength && position + entry.leng > imageLength) {
    mtd::MtdEntry narrowed = entry;
    narrowed.leng = static_cast<int32_t>(imageLength - position);
    putShownValue(image, imageLength, position, narrowed, element, codePage, view);
    return;
  }
  putShownValue(image, imageLength, position, entry, element, codePage, view);
}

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

// A parent's children as the host showed them, in order (the first `size` of the vectors).
struct ChildList {
  std::vector<CpiElementView> views;
  std::vector<CciElement*> elements;
  size_t size = 0;
  // Whose children they are. Trusted only for the list below a segment's members, which is
  // forgotten when each segment starts: the address of an element of a message written
  // before may be another element's now.
  CciElement* of = nullptr;
};

// One list for each depth of the walk, kept by the thread for the next segment.
using ChildLists = std::array<ChildList, kMaxNesting + 2>;
thread_local ChildLists tChildLists;

// parent's children into list, in one host call (two when the list must grow first); false
// when the host does not list them or the room for them cannot be had.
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

// valuesRange over a listed parent's children: the same members matched in the same order,
// each placed from the view the list holds.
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

// valuesListed for a segment whose elements lie as its file's steps lay them out (as
// parsing makes them): the steps walked in order, each matched by id to the next child at its
// depth, the members' list first. False as soon as a child is not the one the steps expect
// (or a group's children cannot be listed); the image then holds part of the values, and the
// caller builds it anew the general way. A level may end with children the steps do not
// name: the general walk passes over them as well.
// childLists: the thread's lists (tChildLists), members the first of them.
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

// The segment length the image's header carries once the tree's values are placed (columns
// 4-6 read as in parsing); 0 when it is not a length a segment can have.
int32_t imageSegmentLength(const uint8_t* image, int32_t imageLength, int32_t codePage) {
  constexpr int32_t kLengthAt = 4;
  constexpr int32_t kLengthDigits = 3;
  if (imageLength < kLengthAt + kLengthDigits) return 0;
  char16_t wide[kLengthDigits];
  char digits[kLengthDigits];
  int rc = 0;
  broker::toUcs(rc, image + kLengthAt, wide, kLengthDigits, codePage);
  if (rc == 0) broker::toMbs(rc, wide, digits, kLengthDigits, kCodePage437);
  if (rc != 0) return 0;
  const int32_t n = leadingInteger(std::string_view(digits, kLengthDigits));
  return n >= kMinSegmentLength && n <= kMaxSegmentLength ? n : 0;
}

// The segment element's extra element (its last child, by name), or null.
CciElement* extraElement(CciElement* segment) {
  int rc = 0;
  CciElement* last = broker::lastChild(rc, segment);
  if (last == nullptr || rc != 0) return nullptr;
  char16_t buffer[kMemberNameLength];
  const int32_t n = broker::elementName(rc, last, buffer, kMemberNameLength);
  if (rc != 0 || n < 1) return nullptr;
  const std::u16string_view name(buffer, static_cast<size_t>(n - 1));
  return name == std::u16string_view(kExtraElementName, kExtraElementNameLength) ? last : nullptr;
}

}  // namespace

void fillInitialImage(uint8_t* image, int32_t imageLength, int64_t base, const SlotView& meta,
                      int32_t from, int32_t to) {
  if (meta.initString != nullptr) {
    int64_t n = meta.groupLength;
    if (n > meta.initStringLength) n = meta.initStringLength;
    if (n > imageLength - base) n = imageLength - base;
    if (base >= 0 && n > 0) std::memcpy(image + base, meta.initString, static_cast<size_t>(n));
    return;
  }
  initialRange(image, imageLength, base, meta, from, to, 0);
}

CciElement* fillValues(int32_t i, const SlotView& meta, CciElement* element, int32_t codePage,
                       uint8_t* image, int32_t imageLength, int64_t base) {
  return valuesRange(i, meta, element, codePage, image, imageLength, base, false, 0);
}

namespace {

// putValue through one host call per element that reads its value in place (none when the
// caller has the element's view already).
bool putViewedValue(uint8_t* at, int32_t width, const mtd::MtdEntry& entry, CciElement* element,
                    int32_t codePage, const CpiElementView* shown) {
  CpiElementView view;
  int rc = 0;
  if (shown != nullptr) {
    view = *shown;
  } else if (!broker::viewElement(rc, element, 0, view)) {
    return false;
  } else if (rc != 0) {
    return true;
  }
  if (view.type == CPI_ELEMENT_TYPE_NAME) {
    CciElement* v = broker::firstChild(rc, element);
    if (v == nullptr) return true;
    broker::viewElement(rc, v, 0, view);
    if (rc != 0) return true;
  } else if (!holdsOwnValue(view.type)) {
    return true;
  }
  if (view.valueType == CNI_VALUE_TYPE_CHARACTER) {
    placeText(at, width, (entry.flags1 & mtd::kNumeric) != 0, view.text, view.count, codePage);
  } else if (view.valueType == CNI_VALUE_TYPE_INTEGER) {
    placeInteger(at, width, view.integer, codePage);
  }
  return true;
}

}  // namespace

void putValue(uint8_t* image, int32_t imageLength, int64_t position, const mtd::MtdEntry& entry,
              CciElement* element, int32_t codePage) {
  putShownValue(image, imageLength, position, entry, element, codePage, nullptr);
}

void putShownValue(uint8_t* image, int32_t imageLength, int64_t position,
                   const mtd::MtdEntry& entry, CciElement* element, int32_t codePage,
                   const CpiElementView* view) {
  const int32_t width = entry.leng;
  if (width < 0 || position < 0 || position + width > imageLength) return;
  uint8_t* at = image + position;
  if (putViewedValue(at, width, entry, element, codePage, view)) return;
  int rc = 0;
  CciElement* v = nullptr;
  int32_t type = broker::elementType(rc, element);
  if (rc != 0) return;
  if (type == CPI_ELEMENT_TYPE_NAME) {
    v = broker::firstChild(rc, element);
  } else if (holdsOwnValue(type)) {
    v = element;
  }
  if (v == nullptr) return;
  int32_t valueType = broker::valueType(rc, v);
  if (rc != 0) return;
  if (valueType == CNI_VALUE_TYPE_CHARACTER) {
    char16_t small[kValueBufferLength];
    std::unique_ptr<char16_t[]> large;
    const char16_t* text = small;
    int32_t count = broker::characterValue(rc, v, small, kValueBufferLength);
    if (rc == CCI_RC_BUFFER_TOO_SMALL && count > 0) {
      // A long value: read it whole into a buffer of the needed size. When that cannot be
      // had, the columns keep the initial image.
      large.reset(new (std::nothrow) char16_t[static_cast<size_t>(count)]);
      if (large == nullptr) return;
      rc = 0;
      count = broker::characterValue(rc, v, large.get(), count);
      text = large.get();
    }
    if (rc != 0 || count < 1) return;
    placeText(at, width, (entry.flags1 & mtd::kNumeric) != 0, text, count - 1, codePage);
  } else if (valueType == CNI_VALUE_TYPE_INTEGER) {
    int64_t number = broker::integerValue(rc, v);
    if (rc != 0) return;
    placeInteger(at, width, number, codePage);
  }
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

// Whether the frame has the writer's ids of "Header" and "Version" (asked for once).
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

}  // namespace

char headerVersionCharacter(CciElement* segment) {
  return versionCharacterOf(findChildByPath(segment, u"Header.Version"));
}

void setVersionFromTree(char* selector, CciElement* segment) {
  CciElement* e = findChildByPath(segment, u"VERNO");
  if (e == nullptr) return;
  char text[3];
  if (valueText(text, sizeof text, e, kCodePage437) != 0) return;
  std::memcpy(selector, "910", 3);
  padNumber(selector + 3, 2, text, static_cast<int32_t>(std::strlen(text)));
  selector[5] = '\0';
}

int32_t createOutputSegment(CciParser* parser, ParserContext& ctx, uint8_t* buffer,
                            int32_t bufferLength, std::string_view code, const char* selector) {
  CallbackFrame* const frame = ctx.frame;
  // With the host's ids, the segment's members are listed once, for its version character
  // and for its values.
  ChildLists& childLists = tChildLists;
  ChildList& members = childLists[0];
  childLists[1].of = nullptr;  // lists of an earlier segment are not this one's
  const bool listed = frame != nullptr && pathIdsKnown(parser, *frame) &&
                      listChildren(ctx.currentElement, frame->nameTable, members);
  const char v = listed ? listedHeaderVersion(childLists, *frame)
                        : headerVersionCharacter(ctx.currentElement);
  const std::string codeText(code);
  // Within a frame the frame holds the file until writeBuffer ends.
  const int slot = frame != nullptr
                       ? frame->holds.acquire(selector, code, static_cast<char16_t>(v))
                       : acquireMetadata(selector, code, static_cast<char16_t>(v));
  if (slot < 0) {
    raiseError(kModule, kLineNoMetadata, "createOutputSegment", kErrNoMetadata,
               formatText("Error 110 getting meta data for segment %s\n", codeText.c_str()),
               {codeText, std::to_string(ctx.position)});
  }
  const SlotView meta = slotView(slot);
  int32_t length = meta.maxVars > 0 ? meta.entries[0].leng : 0;
  if (length < 0) length = 0;
  if (length > kMaxSegmentLength) {
    // Its length cannot be carried in the three-digit field.
    if (frame == nullptr) releaseMetadata(slot);
    raiseError(kModule, kLineNoMetadata, "createOutputSegment", kErrNoMetadata,
               formatText("Error 110 getting meta data for segment %s: record too long "
                          "(%d bytes, at most %d)\n",
                          codeText.c_str(), length, kMaxSegmentLength),
               {codeText, std::to_string(ctx.position)});
  }
  // With lengths tolerated the segment may come out longer than its metadata, up to what
  // a length field can say.
  const bool tolerant = ctx.tolerantLengths != 0;
  const int32_t capacity = tolerant && length < kMaxSegmentLength ? kMaxSegmentLength : length;
  std::vector<uint8_t> own;
  uint8_t* image = buffer;
  if (capacity > bufferLength || buffer == nullptr) {
    own.resize(static_cast<size_t>(capacity));
    image = own.data();
  }
  int rc = 0;
  CciElement* first = broker::firstChild(rc, ctx.currentElement);
  EntryIds ids;
  if (frame != nullptr && meta.entryNameIds != nullptr && frameNameTable(parser, *frame) != 0) {
    ids.table = frame->nameTable;
    ids.ids = nameIdsFor(parser, *meta.entryNameIds, ids.table, meta.maxVars, [&](int32_t k) {
      return meta.unicodeNames + meta.entries[k].unicodeNameOfs;
    });
  }
  // With the host's ids of the file's steps, a segment laid out as its steps are is written
  // by walking them (see valuesFromSteps).
  const uint32_t* stepIds = nullptr;
  if (ids.ids != nullptr && listed && meta.stepsWritable) {
    stepIds = stepNameIdsFor(parser, meta, ids.table);
  }
  // The image of imageLength bytes (at most the metadata's length) before the tree's values.
  auto start = [&](int32_t imageLength) {
    // Columns that neither the init string nor an entry covers stay blank.
    std::memset(image, ' ', static_cast<size_t>(imageLength));
    fillInitialImage(image, imageLength, 0, meta, 0, meta.maxVars);
    if (imageLength > 0 && static_cast<int8_t>(image[0]) <= 32) {
      char header[7];
      std::memset(header, ' ', 4);
      std::memcpy(header, codeText.data(), codeText.size() < 4 ? codeText.size() : 4);
      padNumber(header + 4, 3, std::to_string(length).c_str(),
                static_cast<int32_t>(std::to_string(length).size()));
      std::memcpy(image, header, static_cast<size_t>(imageLength < 7 ? imageLength : 7));
      if (v > ' ' && imageLength > 8) image[8] = static_cast<uint8_t>(v);
    }
    convertFrom437(image, imageLength, ctx.codedCharSetId);
  };
  // The image with the tree's values; cut: fields that cross its end are placed in the
  // columns before it.
  auto build = [&](int32_t imageLength, bool cut) {
    start(imageLength);
    if (first == nullptr) return;
    if (ids.ids != nullptr && listed && members.size > 0) {
      if (!cut && stepIds != nullptr &&
          valuesFromSteps(meta, stepIds, ids.table, childLists, ctx.codedCharSetId, image,
                          imageLength)) {
        return;
      }
      if (!cut && stepIds != nullptr) start(imageLength);  // what the steps placed goes
      valuesListed(1, meta, ids, members, ctx.codedCharSetId, image, imageLength, 0, cut, 0);
    } else {
      valuesRange(1, meta, first, ctx.codedCharSetId, image, imageLength, 0, cut, 0);
    }
  };
  build(length, false);
  int32_t written = length;
  if (tolerant) {
    // The segment is written at the length its header holds in the tree: cut there when
    // shorter, and when longer followed by the extra element's characters (blanks where it
    // has fewer, cut and counted as a truncation where it has more).
    const int32_t carried = imageSegmentLength(image, length, ctx.codedCharSetId);
    if (carried != 0) written = carried;
    if (written < length) build(written, true);
    if (written > length) {
      std::memset(image + length, ' ', static_cast<size_t>(written - length));
      convertFrom437(image + length, written - length, ctx.codedCharSetId);
    }
    if (CciElement* extra = extraElement(ctx.currentElement); extra != nullptr) {
      mtd::MtdEntry columns{};
      columns.leng = written > length ? written - length : 0;
      putValue(image, written, written > length ? length : written, columns, extra,
               ctx.codedCharSetId);
    }
  }
  if (frame == nullptr) releaseMetadata(slot);
  broker::appendToBuffer(rc, parser, image, written);
  ctx.position += written;
  return written;
}

namespace {

// What the writer makes of a segment element's name: whether it is a Tran element and the
// segment code it stands for.
struct SegmentName {
  bool tran = false;
  std::string code;
};

SegmentName segmentNameOf(std::string_view name) {
  SegmentName out;
  out.tran = isCode(name, "Tran");
  out.code = !name.empty() && name[0] == '_' ? std::string(name.substr(1, 4))
                                             : findSegmentCode(name);
  return out;
}

// The segment names this thread met, by the host's id of the element's name: the same few
// names come in every message, and an id is had without reading the name. An answer holds
// for the set of names and the lists (SEGNAME.MTE) it was made with.
class SegmentNames {
 public:
  // The answer kept for the id, or nullptr.
  const SegmentName* find(uint64_t table, uint64_t lists, uint32_t id) const {
    const Entry& e = entries_[id % kEntries];
    return e.used && e.table == table && e.lists == lists && e.id == id ? &e.answer : nullptr;
  }
  void remember(uint64_t table, uint64_t lists, uint32_t id, const SegmentName& answer) {
    Entry& e = entries_[id % kEntries];
    e = Entry{table, lists, id, true, answer};
  }

 private:
  static constexpr uint32_t kEntries = 64;
  struct Entry {
    uint64_t table = 0;
    uint64_t lists = 0;
    uint32_t id = 0;
    bool used = false;
    SegmentName answer;
  };
  std::array<Entry, kEntries> entries_{};
};

thread_local SegmentNames tSegmentNames;

// The element's segment name (false when its name cannot be read): from the thread's
// answers when the host gives the name's id, else from the name read in code page 437.
bool segmentNameOfElement(CciParser* parser, ParserContext& ctx, CciElement* e,
                          std::string& name, SegmentName& out) {
  uint32_t id = CPI_NO_NAME_ID;
  const uint64_t table = ctx.frame != nullptr ? frameNameTable(parser, *ctx.frame) : 0;
  const uint64_t lists = listsSerial();
  if (table != 0) {
    CpiElementView view;
    int rc = 0;
    if (broker::viewElement(rc, e, table, view) && rc == 0) id = view.nameId;
  }
  if (id != CPI_NO_NAME_ID) {
    if (const SegmentName* kept = tSegmentNames.find(table, lists, id)) {
      out = *kept;
      return true;
    }
  }
  const bool named = elementName437(e, name);
  out = segmentNameOf(name);
  if (named && id != CPI_NO_NAME_ID) tSegmentNames.remember(table, lists, id, out);
  return named;
}

}  // namespace

int32_t writeTree(CciParser* parser, ParserContext& ctx) {
  int32_t total = 0;
  int rc = 0;
  ctx.rootElement = broker::rootElement(rc, parser);
  ctx.currentElement = ctx.rootElement == nullptr ? nullptr
                                                  : broker::firstChild(rc, ctx.rootElement);
  uint8_t buffer[kOutputBufferSize];
  std::string name;
  SegmentName segment;
  while (ctx.currentElement != nullptr && rc == 0) {
    const char* selector = ctx.versionList;
    const bool named = segmentNameOfElement(parser, ctx, ctx.currentElement, name, segment);
    const std::string& code = segment.code;
    if (named) {
      if (isCode(code, "2TCG")) {
        selector = ctx.transactionVersion;
      } else if (isCode(code, "1MHG")) {
        setVersionFromTree(ctx.headerVersion, ctx.currentElement);
        selector = ctx.headerVersion;
      } else if (isCode(code, "3MTG")) {
        selector = ctx.headerVersion;
      } else if (isCode(code, "2TRG")) {
        setVersionFromTree(ctx.transactionVersion, ctx.currentElement);
        selector = ctx.transactionVersion;
      }
    }
    if (named && segment.tran) {
      CciElement* first = broker::firstChild(rc, ctx.currentElement);
      if (first != nullptr) {
        ctx.currentElement = first;
        ctx.inTransaction = 1;
      } else if (rc == 0) {
        // An empty transaction writes nothing; the walk goes on after it.
        ctx.currentElement = broker::nextSibling(rc, ctx.currentElement);
      }
      continue;
    }
    int32_t length = createOutputSegment(parser, ctx, buffer, kOutputBufferSize, code, selector);
    total += length;
    if (isCode(code, "2TCG")) {
      // The segments after a 2TCG choose their metadata by the list it carries.
      std::memset(ctx.versionList, 0, sizeof ctx.versionList);
      int32_t n = length - kListFirstByte;
      if (n > kListBytes) n = kListBytes;
      if (n > 0) {
        std::vector<char16_t> wide(static_cast<size_t>(n));
        int crc = 0;
        broker::toUcs(crc, buffer + kListFirstByte, wide.data(), n, ctx.codedCharSetId);
        if (crc == 0) broker::toMbsFast(crc, wide.data(), ctx.versionList, n, kCodePage437);
        if (crc != 0) std::memset(ctx.versionList, 0, sizeof ctx.versionList);
      }
    }
    CciElement* next = broker::nextSibling(rc, ctx.currentElement);
    if (next == nullptr && rc == 0 && ctx.inTransaction) {
      ctx.currentElement = broker::parent(rc, ctx.currentElement);
      ctx.inTransaction = 0;
      next = ctx.currentElement == nullptr ? nullptr : broker::nextSibling(rc, ctx.currentElement);
    }
    ctx.currentElement = next;
  }
  return total;
}

}  // namespace veskor
