// The message tree: elements with a type, a name, an optional value (UTF-16 text or a 64-bit
// integer), parent / child / sibling links, the two completion flags and whether the tree's
// parser extends them.
//
// An element is 48 bytes. Its name is an id in a name table shared by every tree of a host
// (each distinct name is stored once, whichever thread made it); its text value lives in the
// tree's arena. All elements of one message and their values are freed together with it;
// nothing is allocated per element.
//
// CciElement is the handle type of plugin_api.h, completed here: only the host sees inside.
// Read names, values, the last child, the previous sibling and the owner through the
// functions below; the link fields are the tree's own.
//
// The parts a tree is made of have their own headers, which this one includes: the shared
// names in name_table.h, the memory in arena.h. The tree's code: tree.cpp (making, naming and
// linking elements, values) and tree_runs.cpp (the runs of steps a plug-in adds in one call,
// and their prepared layouts).
#ifndef ACORD_HOST_TREE_H_
#define ACORD_HOST_TREE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "host/arena.h"
#include "host/include/plugin_api.h"
#include "host/name_table.h"

namespace host {

class Tree;

enum class ValueKind : uint8_t { kNone, kCharacter, kInteger };

}  // namespace host

struct CciElement {
  CciElement* parent;
  CciElement* firstChild;
  // The previous sibling, except that the first child's is the last child (so the last child
  // is at hand without a field of its own): see host::previousOf and host::lastChildOf.
  CciElement* previous;
  CciElement* next;
  union {
    const char16_t* text;  // kCharacter: the characters; their count is stored just before
    int64_t integer;       // kInteger
  };
  uint32_t nameId;         // in the tree's name table (see Tree::name)
  int32_t type : 27;       // CPI_ELEMENT_TYPE_* (all below 2^26)
  host::ValueKind valueKind : 2;
  bool completePrevious : 1;
  bool completeNext : 1;
  bool owned : 1;          // the tree's parser extends it
};

static_assert(sizeof(CciElement) == 48, "an element is 48 bytes");

// A run of steps laid out once (cpiPrepareRun): each element of the run as it lies in an
// arena, one after another with their value records, every link that stays inside the run
// written as an offset from the run's start. Building the run is then one pass that copies
// each element with its offsets turned into addresses and its value behind it, and links
// the run under its parent.
struct CpiRunLayout {
  uint64_t table = 0;  // NameTable::serial() of the names the steps' ids are from
  uint32_t bytes = 0;  // of the run in the arena; a multiple of 8
  // An element of the run: its four links (parent, firstChild, previous, next) as offsets
  // and the rest of it as it will lie, where it lies from the run's start, which links are
  // set (bits 0 to 3), and where its value's `units` characters start in the values' buffer
  // (its record follows the element). 48 bytes: building a run reads all of them.
  struct Piece {
    uint32_t links[4];
    unsigned char rest[16];
    uint32_t at;
    uint32_t set;
    uint32_t from;
    uint32_t units;
  };
  std::vector<Piece> pieces;
  uint64_t valuesNeeded = 0;            // the buffer's characters the values reach
  std::vector<uint32_t> topLevel;       // the elements whose parent is the run's parent, in order
  int64_t current = -1;                 // the current element after the last step; -1 the parent
  bool parentCompletePrevious = false;  // a group opens at the top: the parent's flag is set
};

namespace host {

using Element = CciElement;

// One message's elements. Link operations refuse what would break the tree: an element of
// another tree, one that is already linked, or one that would become its own ancestor.
class Tree {
 public:
  // Names go into `names`, which must outlive the tree (default: NameTable::shared()).
  Tree();
  explicit Tree(NameTable& names);
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // A new unlinked element; throws std::bad_alloc, std::length_error for a name past
  // INT32_MAX characters and std::invalid_argument for an owner other than the tree's one
  // parser (the first owner given).
  Element* create(int32_t type, std::u16string_view name, CciParser* owner, bool complete);
  // The same with a 0-terminated name (null: no name), looked up through `cache` first.
  Element* createTerminated(int32_t type, const char16_t* name, CciParser* owner, bool complete,
                            NameCache& cache);

  // What the plug-in's one-call extension makes: a name-value element owned by `owner` and
  // complete both ways, with the first `count` characters of `value` when count > 0 (else no
  // value), linked as the last child of `parent`, which must be an element of this tree. The
  // element and its value share one allocation. Throws as createTerminated does.
  Element* addNameValueChild(Element* parent, const char16_t* name, const char16_t* value,
                             int32_t count, CciParser* owner, NameCache& cache);
  // The id of a 0-terminated name in the table (null or empty: 0), interning it; kNone for a
  // name the table does not take (this tree keeps it itself). Throws as createTerminated does.
  uint32_t tableNameId(const char16_t* name, NameCache& cache);
  // The steps of cpiAddElements, owned by `owner`, under `parent` (an element of this tree);
  // the current element after the last step, or nullptr, having changed nothing, when a step
  // is unsound. Throws std::bad_alloc, after putting parent's children and flags back as they
  // were, and std::invalid_argument as createTerminated does.
  Element* addSteps(Element* parent, const CpiElementStep* steps, int32_t count,
                    CciParser* owner);
  // The same for cpiAddElementsAt: each field's value lies at its offset in `values`, which
  // holds valueCount characters; a value that would reach past them is unsound.
  Element* addStepsAt(Element* parent, const CpiElementStepAt* steps, int32_t count,
                      const char16_t* values, int32_t valueCount, CciParser* owner);
  // What addStepsAt(parent, steps, count, values, valueCount, owner) builds, from the layout
  // of the steps (made for this tree's names; owner not null); nullptr, having changed
  // nothing, when a value would reach past valueCount. Throws std::bad_alloc having changed
  // nothing, and std::invalid_argument as createTerminated does.
  Element* addPrepared(Element* parent, const CpiRunLayout& layout, const char16_t* values,
                       int32_t valueCount, CciParser* owner);

  bool addAsFirstChild(Element* parent, Element* element);
  bool addAsLastChild(Element* parent, Element* element);
  // Links `added` as the next sibling of `element`, which must have a parent.
  bool addAfter(Element* element, Element* added);

  // Replace the value (the old one stays in the arena until the message dies). Throw
  // std::bad_alloc; setText throws std::length_error past INT32_MAX characters.
  void setText(Element* element, std::u16string_view text);
  void setInteger(Element* element, int64_t value);

  std::u16string_view name(const Element* element) const {
    uint32_t id = element->nameId;
    if (id & kLocalName) return locals_[id & ~kLocalName];
    return names_->name(id);
  }
  CciParser* owner() const { return owner_; }
  NameTable& names() const { return *names_; }
  // The element's name id in names(), or NameTable::kNone when this tree keeps the name.
  static uint32_t tableIdOf(const Element* element) {
    return (element->nameId & kLocalName) != 0 ? NameTable::kNone : element->nameId;
  }

  size_t elementCount() const { return elementCount_; }
  size_t bytesUsed() const { return arena_.used(); }

  // Grows whenever the tree may gain a part that is not parsed yet: an element is made (the
  // plug-in makes them incomplete as it parses lazily), or one's completion flag is cleared
  // (noteFlagCleared). While it stays the same, a tree found complete stays complete.
  uint64_t shapeStamp() const { return elementCount_ + flagsCleared_; }
  void noteFlagCleared() { ++flagsCleared_; }

 private:
  static constexpr uint32_t kLocalName = 0x80000000u;
  bool canLink(const Element* parent, const Element* element) const;
  uint32_t nameId(std::u16string_view name);
  inline uint32_t terminatedNameId(const char16_t* name, NameCache& cache);
  uint32_t terminatedNameIdSlow(const char16_t* name, NameCache& cache);
  inline Element* make(int32_t type, uint32_t nameId, CciParser* owner, bool complete);
  // Inlined into both callers: a call per element costs more than the element itself.
  [[gnu::always_inline]] inline Element* linkNameValue(Element* parent, uint32_t id,
                                                       const char16_t* value, int32_t count,
                                                       bool owned);
  [[gnu::always_inline]] inline void linkLast(Element* parent, Element* element);
  // addSteps and addStepsAt: Values finds a field step's value.
  template <class Step, class Values>
  Element* addRun(Element* parent, const Step* steps, int32_t count, CciParser* owner,
                  Values values);

  NameTable* names_;
  Arena arena_;
  CciParser* owner_ = nullptr;
  std::vector<std::u16string_view> locals_;  // names the table did not take, in the arena
  size_t elementCount_ = 0;
  uint64_t flagsCleared_ = 0;
};

// The layout of the steps of a run over ids of `names`, for Tree::addPrepared. Nothing when a
// step is unsound (as addStepsAt judges it, the values' bounds apart) or, with tooLarge set,
// when the run does not fit in one of the arena's blocks. Throws std::bad_alloc.
std::unique_ptr<CpiRunLayout> prepareRun(const NameTable& names, const CpiElementStepAt* steps,
                                         int32_t count, bool& tooLarge);

// ---- reading an element ----------------------------------------------------------------

inline Tree* treeOf(const Element* element) { return Arena::treeOf(element); }

inline std::u16string_view nameOf(const Element* element) {
  return treeOf(element)->name(element);
}

inline ValueKind valueKindOf(const Element* element) {
  return element->valueKind;
}

// The character value (empty unless valueKindOf is kCharacter).
inline std::u16string_view textOf(const Element* element) {
  if (valueKindOf(element) != ValueKind::kCharacter) return {};
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<const unsigned char*>(element->text) - sizeof length,
              sizeof length);
  return {element->text, length};
}

inline Element* lastChildOf(const Element* element) {
  return element->firstChild != nullptr ? element->firstChild->previous : nullptr;
}

inline Element* previousOf(const Element* element) {
  if (element->parent == nullptr || element->parent->firstChild == element) return nullptr;
  return element->previous;
}

inline CciParser* ownerOf(const Element* element) {
  return element->owned ? treeOf(element)->owner() : nullptr;
}

}  // namespace host

#endif  // ACORD_HOST_TREE_H_
