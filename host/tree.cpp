// Tree: making elements and naming them (the table first, the tree's own names when the
// table does not take one), the plug-in's one-call name-value child, linking elements that
// were made apart, and setting values. The runs of steps are in tree_runs.cpp.
#include "host/tree.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

#include "host/tree_records.h"

namespace host {

namespace {

// The stored form of a character value: its count, then its characters.
struct alignas(4) EmptyText {
  uint32_t length = 0;
  char16_t chars[2] = {0, 0};
};
const EmptyText kEmptyText;

}  // namespace

Tree::Tree() : Tree(NameTable::shared()) {}

Tree::Tree(NameTable& names) : names_(&names), arena_(this) {}

uint32_t Tree::nameId(std::u16string_view name) {
  if (name.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("name too long");
  if (name.empty()) return 0;
  uint32_t id = names_->intern(name, hashName(name));
  if (id != NameTable::kNone) return id;
  // A name the table did not take stays with this tree.
  if (locals_.size() >= kLocalName) throw std::bad_alloc();
  auto* stored = static_cast<char16_t*>(arena_.allocate(name.size() * sizeof(char16_t), 2));
  std::memcpy(stored, name.data(), name.size() * sizeof(char16_t));
  locals_.emplace_back(stored, name.size());
  return kLocalName | static_cast<uint32_t>(locals_.size() - 1);
}

// The path every element of a plug-in takes: its name pointer was seen before. Kept in this
// file (and inline) so that it costs no call of its own.
inline uint32_t Tree::terminatedNameId(const char16_t* name, NameCache& cache) {
  if (name == nullptr || name[0] == 0) return 0;
  if (cache.table == names_->serial()) {
    NameCache::Slot* set = cache.setFor(name);
    const NameCache::Slot* slot = set[0].key == name ? &set[0] : set[1].key == name ? &set[1] : nullptr;
    if (slot != nullptr) {
      // Unit by unit, so that nothing past the caller's terminator is read: a slot only holds
      // names that came terminated, so no unit of `known` is 0 and the loop stops at the
      // caller's terminator at the latest.
      const char16_t* known = slot->known;
      const uint32_t length = slot->length;
      uint32_t i = 0;
      while (i < length && name[i] == known[i]) ++i;
      if (i == length && name[i] == 0) return slot->id;
    }
  }
  return terminatedNameIdSlow(name, cache);
}

uint32_t Tree::terminatedNameIdSlow(const char16_t* name, NameCache& cache) {
  if (cache.table != names_->serial() || !cache.slots) {
    if (!cache.slots) cache.slots = std::make_unique<NameCache::Slot[]>(NameCache::kSlots);
    std::fill_n(cache.slots.get(), NameCache::kSlots, NameCache::Slot{});
    cache.table = names_->serial();
  }
  NameCache::Slot* set = cache.setFor(name);
  size_t length = 0;
  while (name[length] != 0) ++length;
  std::u16string_view view(name, length);
  uint32_t id = nameId(view);
  if ((id & kLocalName) == 0) {
    // The slot of this address when the set has one (its name changed), else the older one.
    if (set[0].key != name) set[1] = set[0];
    set[0] = NameCache::Slot{name, names_->name(id).data(), id, static_cast<uint32_t>(length)};
  }
  return id;
}

inline Element* Tree::make(int32_t type, uint32_t nameId, CciParser* owner, bool complete) {
  auto* element = static_cast<Element*>(arena_.allocate(sizeof(Element), alignof(Element)));
  *element = Element{};
  element->nameId = nameId;
  element->type = type;
  element->valueKind = ValueKind::kNone;
  element->completePrevious = complete;
  element->completeNext = complete;
  element->owned = owner != nullptr;
  ++elementCount_;
  return element;
}

Element* Tree::create(int32_t type, std::u16string_view name, CciParser* owner, bool complete) {
  checkOwner(owner_, owner);
  return make(type, nameId(name), owner, complete);
}

Element* Tree::createTerminated(int32_t type, const char16_t* name, CciParser* owner,
                                bool complete, NameCache& cache) {
  checkOwner(owner_, owner);
  return make(type, terminatedNameId(name, cache), owner, complete);
}

inline Element* Tree::linkNameValue(Element* parent, uint32_t id, const char16_t* value,
                                    int32_t count, bool owned) {
  // The element, then its value's record (its count, then its characters) right behind it.
  const size_t units = count > 0 ? static_cast<size_t>(count) : 0;
  const size_t size = sizeof(Element) + (units > 0 ? sizeof(uint32_t) + units * sizeof(char16_t) : 0);
  // An element must lie in a block (its tree is found from its address): a value too long
  // to share one goes apart.
  const bool together = size <= Arena::kLargest;
  auto* memory = static_cast<unsigned char*>(
      arena_.allocate(together ? size : sizeof(Element), alignof(Element)));
  auto* element = reinterpret_cast<Element*>(memory);
  std::memcpy(element, &kNameValueTemplates[owned][units > 0], sizeof(Element));
  element->nameId = id;
  if (units > 0) {
    auto length = static_cast<uint32_t>(units);
    unsigned char* record =
        together ? memory + sizeof(Element)
                 : static_cast<unsigned char*>(
                       arena_.allocate(sizeof length + units * sizeof(char16_t), alignof(uint32_t)));
    element->text = writeRecord(record, value, length);
  }
  linkLast(parent, element);
  ++elementCount_;
  return element;
}

// Linked as addAsLastChild links a fresh element; the first child's previous is the last.
inline void Tree::linkLast(Element* parent, Element* element) {
  element->parent = parent;
  Element* first = parent->firstChild;
  if (first != nullptr) {
    Element* last = first->previous;
    element->previous = last;
    last->next = element;
    first->previous = element;
  } else {
    element->previous = element;
    parent->firstChild = element;
  }
}

Element* Tree::addNameValueChild(Element* parent, const char16_t* name, const char16_t* value,
                                 int32_t count, CciParser* owner, NameCache& cache) {
  if (owner != owner_) checkOwner(owner_, owner);
  return linkNameValue(parent, terminatedNameId(name, cache), value, count, owner != nullptr);
}

uint32_t Tree::tableNameId(const char16_t* name, NameCache& cache) {
  const uint32_t id = terminatedNameId(name, cache);
  return (id & kLocalName) != 0 ? NameTable::kNone : id;
}

bool Tree::canLink(const Element* parent, const Element* element) const {
  if (parent == nullptr || element == nullptr) return false;
  if (treeOf(parent) != this || treeOf(element) != this) return false;
  // Only a linked element has a parent (siblings need one).
  if (element->parent != nullptr) return false;
  // Only an element with children can close a cycle: walk up from the new parent.
  if (element == parent) return false;
  if (element->firstChild != nullptr) {
    for (const Element* up = parent; up != nullptr; up = up->parent) {
      if (up == element) return false;
    }
  }
  return true;
}

bool Tree::addAsFirstChild(Element* parent, Element* element) {
  if (!canLink(parent, element)) return false;
  Element* first = parent->firstChild;
  element->parent = parent;
  element->next = first;
  if (first != nullptr) {
    element->previous = first->previous;  // the last child
    first->previous = element;
  } else {
    element->previous = element;
  }
  parent->firstChild = element;
  return true;
}

bool Tree::addAsLastChild(Element* parent, Element* element) {
  if (!canLink(parent, element)) return false;
  Element* first = parent->firstChild;
  element->parent = parent;
  element->next = nullptr;
  if (first != nullptr) {
    Element* last = first->previous;
    last->next = element;
    element->previous = last;
    first->previous = element;
  } else {
    element->previous = element;
    parent->firstChild = element;
  }
  return true;
}

bool Tree::addAfter(Element* element, Element* added) {
  if (element == nullptr || element->parent == nullptr) return false;
  Element* parent = element->parent;
  if (!canLink(parent, added) || treeOf(element) != this) return false;
  added->parent = parent;
  added->previous = element;
  added->next = element->next;
  if (element->next != nullptr) {
    element->next->previous = added;
  } else {
    parent->firstChild->previous = added;  // the new last child
  }
  element->next = added;
  return true;
}

void Tree::setText(Element* element, std::u16string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("text too long");
  const char16_t* stored = kEmptyText.chars;
  if (!text.empty()) {
    auto length = static_cast<uint32_t>(text.size());
    auto* record = static_cast<unsigned char*>(
        arena_.allocate(sizeof length + text.size() * sizeof(char16_t), alignof(uint32_t)));
    stored = writeRecord(record, text.data(), length);
  }
  element->valueKind = ValueKind::kCharacter;
  element->text = stored;
}

void Tree::setInteger(Element* element, int64_t value) {
  element->valueKind = ValueKind::kInteger;
  element->integer = value;
}

}  // namespace host
