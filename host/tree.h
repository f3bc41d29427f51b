// The message tree: elements with a type, a name, an optional value (UTF-16 text or a 64-bit
// integer), parent / child / sibling links, the two completion flags and the parser that
// extends them. All elements of one message, their names and their values live in the
// message's arena and are freed together with it; nothing is allocated per element.
//
// CciElement is the handle type of plugin_api.h, completed here: only the host sees inside.
#ifndef ACORD_HOST_TREE_H_
#define ACORD_HOST_TREE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "host/include/plugin_api.h"

namespace host {

class Tree;

enum class ValueKind : uint8_t { kNone, kCharacter, kInteger };

// A bump allocator in growing blocks; memory is given back only when the arena dies. The
// blocks of a dead arena are kept by the thread that frees it for the next arenas it makes
// (a few per size), so a thread parsing message after message allocates no new blocks.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  // `size` bytes aligned for any element field; throws std::bad_alloc.
  void* allocate(size_t size) {
    // left_ is always a multiple of the alignment, so the rounded size fits too.
    if (size != 0 && size <= left_) {
      size_t rounded = (size + kAlignment - 1) & ~(kAlignment - 1);
      void* result = next_;
      next_ += rounded;
      left_ -= rounded;
      used_ += rounded;
      return result;
    }
    return allocateBlock(size);
  }
  // Bytes handed out so far.
  size_t used() const { return used_; }

  static constexpr size_t kAlignment = alignof(std::max_align_t);

 private:
  void* allocateBlock(size_t size);

  struct Block {
    std::unique_ptr<unsigned char[]> data;
    size_t size;
  };
  std::vector<Block> blocks_;
  unsigned char* next_ = nullptr;
  size_t left_ = 0;
  size_t used_ = 0;
};

}  // namespace host

struct CciElement {
  int32_t type;                  // CPI_ELEMENT_TYPE_*
  host::ValueKind valueKind;
  bool completePrevious;
  bool completeNext;
  int32_t nameLength;            // characters; the name is not terminated in the arena
  const char16_t* name;
  int32_t textLength;            // kCharacter: characters of `text`
  const char16_t* text;
  int64_t integer;               // kInteger
  CciElement* parent;
  CciElement* firstChild;
  CciElement* lastChild;
  CciElement* previous;
  CciElement* next;
  CciParser* owner;              // the parser asked to extend this element, or null
  host::Tree* tree;              // the message tree the element belongs to
};

namespace host {

using Element = CciElement;

// One message's elements. Link operations refuse what would break the tree: an element of
// another tree, one that is already linked, or one that would become its own ancestor.
class Tree {
 public:
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  // A new unlinked element; throws std::bad_alloc. `complete` sets both flags.
  Element* create(int32_t type, std::u16string_view name, CciParser* owner, bool complete);

  bool addAsFirstChild(Element* parent, Element* element);
  bool addAsLastChild(Element* parent, Element* element);
  // Links `added` as the next sibling of `element`, which must have a parent.
  bool addAfter(Element* element, Element* added);

  // Replace the value (the old one stays in the arena until the message dies). Throw
  // std::bad_alloc; setText throws std::length_error past INT32_MAX characters.
  void setText(Element* element, std::u16string_view text);
  void setInteger(Element* element, int64_t value);

  size_t elementCount() const { return elementCount_; }
  size_t bytesUsed() const { return arena_.used(); }

 private:
  bool canLink(const Element* parent, const Element* element) const;
  const char16_t* copy(std::u16string_view text);

  Arena arena_;
  size_t elementCount_ = 0;
};

}  // namespace host

#endif  // ACORD_HOST_TREE_H_
