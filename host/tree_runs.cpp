// Runs of steps (cpiAddElements, cpiAddElementsAt): a plug-in's list of fields and groups
// built under one parent in one pass, each step checked as it comes and the whole undone
// when one is unsound; and their prepared layouts (cpiPrepareRun), which build the same
// elements by copying an image of the run into the arena.
#include "host/tree.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/tree_records.h"

namespace host {

namespace {

// Where a list of steps keeps its fields' values: behind a pointer in each step, or at an
// offset into one buffer of the whole run. Null for a value the step does not have.
struct PointedValues {
  const char16_t* valueOf(const CpiElementStep& step) const { return step.value; }
};

struct OffsetValues {
  const char16_t* values;
  int32_t valueCount;
  // step.count > 0.
  const char16_t* valueOf(const CpiElementStepAt& step) const {
    // One test for both ends: a negative offset reads as 2^31 or more.
    if (uint64_t{static_cast<uint32_t>(step.offset)} + static_cast<uint32_t>(step.count) >
        static_cast<uint64_t>(valueCount)) {
      return nullptr;
    }
    return values + step.offset;
  }
};

}  // namespace

Element* Tree::addSteps(Element* parent, const CpiElementStep* steps, int32_t count,
                        CciParser* owner) {
  return addRun(parent, steps, count, owner, PointedValues{});
}

Element* Tree::addStepsAt(Element* parent, const CpiElementStepAt* steps, int32_t count,
                          const char16_t* values, int32_t valueCount, CciParser* owner) {
  return addRun(parent, steps, count, owner, OffsetValues{values, valueCount});
}

template <class Step, class Values>
Element* Tree::addRun(Element* parent, const Step* steps, int32_t count, CciParser* owner,
                      Values values) {
  checkOwner(owner_, owner);
  const bool owned = owner != nullptr;
  const uint32_t known = names_->published();
  // The elements as the templates hold them; each gets its name, links and value.
  const Element withValue = kNameValueTemplates[owned][1];
  const Element withoutValue = kNameValueTemplates[owned][0];
  Element group{};
  group.type = CPI_ELEMENT_TYPE_NAME;
  group.valueKind = ValueKind::kNone;
  group.owned = owned;
  // The run's elements (each with its value behind it) are laid out one after another in the
  // arena's current block, and in the next one when it is full.
  unsigned char* at = nullptr;
  unsigned char* end = nullptr;
  auto take = [&](size_t bytes) {
    if (static_cast<size_t>(end - at) < bytes) {
      if (at != nullptr) arena_.finishRun(at);
      at = end = nullptr;
      at = arena_.startRun(bytes, end);
    }
    unsigned char* memory = at;
    at += bytes;
    return memory;
  };
  // What a run that stops half way (an unsound step, no memory) gives back: parent's
  // children and flag as they were; what it made stays in the arena, unreachable, and is not
  // counted. Each step is checked as it comes, in the one pass that builds.
  Element* const lastBefore = lastChildOf(parent);
  const bool previousBefore = parent->completePrevious;
  auto undo = [&] {
    if (at != nullptr) arena_.finishRun(at);
    if (lastBefore == nullptr) {
      parent->firstChild = nullptr;
    } else {
      lastBefore->next = nullptr;
      parent->firstChild->previous = lastBefore;
    }
    parent->completePrevious = previousBefore;
  };
  Element* current = parent;
  // current's last child. Elements are appended after it, and the first child's link to
  // the last (see lastChildOf) is set once, when the run leaves the level.
  Element* last = lastBefore;
  auto append = [&](Element* element) {
    element->parent = current;
    if (last != nullptr) {
      element->previous = last;
      last->next = element;
    } else {
      element->previous = element;
      current->firstChild = element;
    }
    last = element;
  };
  auto closeLevel = [&] {
    if (last != nullptr) current->firstChild->previous = last;
  };
  size_t made = 0;
  try {
    for (const Step* step = steps; step < steps + count; ++step) {
      switch (step->kind) {
        case CPI_STEP_FIELD: {
          const int32_t units = step->count;
          const char16_t* value = units > 0 ? values.valueOf(*step) : nullptr;
          if (step->nameId >= known || (units > 0 && value == nullptr)) {
            undo();
            return nullptr;
          }
          Element* element;
          if (units <= 0) {
            element = reinterpret_cast<Element*>(take(sizeof(Element)));
            std::memcpy(element, &withoutValue, sizeof(Element));
          } else {
            const size_t bytes = static_cast<size_t>(units) * sizeof(char16_t);
            const size_t record = (sizeof(uint32_t) + bytes + 7) & ~size_t{7};
            unsigned char* recordAt;
            if (record <= Arena::kLargest - sizeof(Element)) {
              unsigned char* memory = take(sizeof(Element) + record);
              element = reinterpret_cast<Element*>(memory);
              recordAt = memory + sizeof(Element);
            } else {
              // A value too long to share a block with its element goes apart.
              element = reinterpret_cast<Element*>(take(sizeof(Element)));
              arena_.finishRun(at);
              at = end = nullptr;
              recordAt = static_cast<unsigned char*>(arena_.allocate(record, alignof(uint32_t)));
            }
            std::memcpy(element, &withValue, sizeof(Element));
            element->text = writeRecord(recordAt, value, static_cast<uint32_t>(units));
          }
          element->nameId = step->nameId;
          append(element);
          ++made;
          break;
        }
        case CPI_STEP_OPEN_GROUP: {
          if (step->nameId >= known) {
            undo();
            return nullptr;
          }
          auto* element = reinterpret_cast<Element*>(take(sizeof(Element)));
          std::memcpy(element, &group, sizeof(Element));
          element->nameId = step->nameId;
          append(element);
          current->completePrevious = true;
          current = element;
          last = nullptr;
          ++made;
          break;
        }
        case CPI_STEP_CLOSE_GROUP:
          if (current == parent) {
            undo();
            return nullptr;
          }
          closeLevel();
          current->completeNext = true;
          last = current;  // the group is its parent's last child
          current = current->parent;
          break;
        default:
          undo();
          return nullptr;
      }
    }
  } catch (const std::bad_alloc&) {
    undo();
    throw;
  }
  if (at != nullptr) arena_.finishRun(at);
  // The levels still open: current, and each group up to parent, whose last child is the
  // group below it.
  for (Element* level = current;; level = level->parent) {
    if (last != nullptr) level->firstChild->previous = last;
    if (level == parent) break;
    last = level;
  }
  elementCount_ += made;
  return current;
}

namespace {

// The four links lead an element; a layout's piece keeps the rest as it lies after them.
constexpr size_t kLinksSize = offsetof(Element, text);
static_assert(kLinksSize == 4 * sizeof(Element*));
static_assert(kLinksSize + sizeof(CpiRunLayout::Piece::rest) == sizeof(Element));

// An element of a layout while it is being made: where it lies in the image and its links
// as indices of other such elements (-1: none, or the run's parent for `parent`).
struct LaidOut {
  uint32_t at;
  const CpiElementStepAt* step;
  int32_t parent = -1;
  int32_t firstChild = -1;
  int32_t previous = -1;
  int32_t next = -1;
  bool completePrevious = false;
  bool completeNext = false;
};

}  // namespace

// A layout's links are the element's first four fields, in this order.
static_assert(offsetof(Element, parent) == 0 && offsetof(Element, firstChild) == 8 &&
                  offsetof(Element, previous) == 16 && offsetof(Element, next) == 24,
              "the links lead an element");

std::unique_ptr<CpiRunLayout> prepareRun(const NameTable& names, const CpiElementStepAt* steps,
                                         int32_t count, bool& tooLarge) {
  tooLarge = false;
  const uint32_t known = names.published();
  // The steps walked as addRun walks them, with indices for elements; the run's parent is
  // -1 and the first element of its level is linked to what the parent already has only
  // when the run is used.
  std::vector<LaidOut> made;
  uint64_t bytes = 0;
  int32_t current = -1;
  int32_t last = -1;
  auto append = [&](const CpiElementStepAt* step, uint64_t size) {
    if (bytes + size > Arena::kRunLargest) {
      tooLarge = true;
      return false;
    }
    LaidOut element{static_cast<uint32_t>(bytes), step};
    bytes += size;
    const auto index = static_cast<int32_t>(made.size());
    element.parent = current;
    if (last >= 0) {
      element.previous = last;
      made[static_cast<size_t>(last)].next = index;
    } else if (current >= 0) {
      element.previous = index;
      made[static_cast<size_t>(current)].firstChild = index;
    }
    made.push_back(element);
    last = index;
    return true;
  };
  auto firstChildOf = [&](int32_t level) -> LaidOut& {
    return made[static_cast<size_t>(made[static_cast<size_t>(level)].firstChild)];
  };
  auto layout = std::make_unique<CpiRunLayout>();
  layout->table = names.serial();
  for (const CpiElementStepAt* step = steps; step < steps + count; ++step) {
    switch (step->kind) {
      case CPI_STEP_FIELD: {
        if (step->nameId >= known || (step->count > 0 && step->offset < 0)) return nullptr;
        uint64_t size = sizeof(Element);
        if (step->count > 0) {
          size += (sizeof(uint32_t) + uint64_t{static_cast<uint32_t>(step->count)} * 2 + 7) & ~7ull;
          const uint64_t end =
              uint64_t{static_cast<uint32_t>(step->offset)} + static_cast<uint32_t>(step->count);
          layout->valuesNeeded = std::max(layout->valuesNeeded, end);
        }
        if (!append(step, size)) return nullptr;
        break;
      }
      case CPI_STEP_OPEN_GROUP:
        if (step->nameId >= known) return nullptr;
        if (!append(step, sizeof(Element))) return nullptr;
        if (current >= 0) {
          made[static_cast<size_t>(current)].completePrevious = true;
        } else {
          layout->parentCompletePrevious = true;
        }
        current = last;
        last = -1;
        break;
      case CPI_STEP_CLOSE_GROUP:
        if (current < 0) return nullptr;
        if (last >= 0) firstChildOf(current).previous = last;
        made[static_cast<size_t>(current)].completeNext = true;
        last = current;
        current = made[static_cast<size_t>(current)].parent;
        break;
      default:
        return nullptr;
    }
  }
  // The levels still open below the parent.
  layout->current = current < 0 ? int64_t{-1} : int64_t{made[static_cast<size_t>(current)].at};
  for (int32_t level = current; level >= 0; level = made[static_cast<size_t>(level)].parent) {
    if (last >= 0) firstChildOf(level).previous = last;
    last = level;
  }

  layout->bytes = static_cast<uint32_t>(bytes);
  layout->pieces.reserve(made.size());
  Element group{};
  group.type = CPI_ELEMENT_TYPE_NAME;
  group.valueKind = ValueKind::kNone;
  group.owned = true;
  for (const LaidOut& element : made) {
    const CpiElementStepAt& step = *element.step;
    const bool valued = step.kind == CPI_STEP_FIELD && step.count > 0;
    Element e = step.kind == CPI_STEP_FIELD ? kNameValueTemplates[1][valued] : group;
    e.nameId = step.nameId;
    e.completePrevious = e.completePrevious || element.completePrevious;
    e.completeNext = e.completeNext || element.completeNext;
    CpiRunLayout::Piece piece{};
    std::memcpy(piece.rest, reinterpret_cast<const unsigned char*>(&e) + kLinksSize,
                sizeof piece.rest);
    piece.at = element.at;
    const int32_t links[4] = {element.parent, element.firstChild, element.previous, element.next};
    for (int k = 0; k < 4; ++k) {
      if (links[k] < 0) continue;
      piece.links[k] = made[static_cast<size_t>(links[k])].at;
      piece.set |= 1u << k;
    }
    if (element.parent < 0) layout->topLevel.push_back(element.at);
    if (valued) {
      piece.from = static_cast<uint32_t>(step.offset);
      piece.units = static_cast<uint32_t>(step.count);
    }
    layout->pieces.push_back(piece);
  }
  return layout;
}

Element* Tree::addPrepared(Element* parent, const CpiRunLayout& layout, const char16_t* values,
                           int32_t valueCount, CciParser* owner) {
  checkOwner(owner_, owner);
  if (valueCount < 0 || layout.valuesNeeded > static_cast<uint64_t>(valueCount)) return nullptr;
  if (layout.pieces.empty()) return parent;
  unsigned char* end = nullptr;
  unsigned char* const base = arena_.startRun(layout.bytes, end);
  arena_.finishRun(base + layout.bytes);
  // Each element copied with the address added to the links that hold offsets, and its
  // value's record written behind it. Every element but those at the top has a parent and a
  // previous sibling in the run, and those of the top are set below: the address is added
  // to both links of every element, and to the other two where they are set.
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(base));
  for (const CpiRunLayout::Piece& piece : layout.pieces) {
    unsigned char* const element = base + piece.at;
    const uint64_t parent = piece.links[0] + address;
    const uint64_t firstChild = piece.links[1] + ((piece.set & 2) != 0 ? address : 0);
    const uint64_t previous = piece.links[2] + address;
    const uint64_t next = piece.links[3] + ((piece.set & 8) != 0 ? address : 0);
    std::memcpy(element, &parent, sizeof parent);
    std::memcpy(element + 8, &firstChild, sizeof firstChild);
    std::memcpy(element + 16, &previous, sizeof previous);
    std::memcpy(element + 24, &next, sizeof next);
    std::memcpy(element + 32, piece.rest, sizeof piece.rest);
    if (piece.units != 0) {
      reinterpret_cast<Element*>(element)->text =
          writeRecord(element + sizeof(Element), values + piece.from, piece.units);
    }
  }
  // Under the parent, after the children it has.
  for (const uint32_t at : layout.topLevel) reinterpret_cast<Element*>(base + at)->parent = parent;
  auto* first = reinterpret_cast<Element*>(base + layout.topLevel.front());
  auto* last = reinterpret_cast<Element*>(base + layout.topLevel.back());
  Element* const lastBefore = lastChildOf(parent);
  if (lastBefore != nullptr) {
    first->previous = lastBefore;
    lastBefore->next = first;
    parent->firstChild->previous = last;
  } else {
    first->previous = last;
    parent->firstChild = first;
  }
  if (layout.parentCompletePrevious) parent->completePrevious = true;
  elementCount_ += layout.pieces.size();
  return layout.current < 0 ? parent : reinterpret_cast<Element*>(base + layout.current);
}

}  // namespace host
