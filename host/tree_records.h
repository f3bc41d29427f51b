// What the two halves of the tree's code share (tree.cpp and tree_runs.cpp; no other file
// includes it): the stored form of a character value and its writing, the templates new
// name-value elements are copied from, and the one-parser rule of a tree. Each is on the path
// of every element a plug-in adds, so they are in an unnamed namespace, as they were in one
// source: each source has its own copy to inline, and none of them becomes a symbol of the
// shared library, which would be reached through its tables.
#ifndef ACORD_HOST_TREE_RECORDS_H_
#define ACORD_HOST_TREE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "host/tree.h"

namespace host {
namespace {

// Two copies of N bytes, one from each end, cover every count from N to 2 N, inside both
// buffers.
template <size_t N>
inline void copyEnds(unsigned char* to, const unsigned char* from, size_t bytes) {
  unsigned char head[N];
  unsigned char tail[N];
  std::memcpy(head, from, N);
  std::memcpy(tail, from + bytes - N, N);
  std::memcpy(to, head, N);
  std::memcpy(to + bytes - N, tail, N);
}

// memcpy for the short values most fields have, without a library call.
inline void copyShort(unsigned char* to, const unsigned char* from, size_t bytes) {
  if (bytes <= 16) {
    if (bytes >= 8) {
      copyEnds<8>(to, from, bytes);
    } else if (bytes >= 4) {
      copyEnds<4>(to, from, bytes);
    } else if (bytes >= 2) {
      copyEnds<2>(to, from, bytes);
    } else if (bytes == 1) {
      *to = *from;
    }
  } else if (bytes <= 32) {
    copyEnds<16>(to, from, bytes);
  } else if (bytes <= 64) {
    copyEnds<32>(to, from, bytes);
  } else {
    std::memcpy(to, from, bytes);
  }
}

// Writes a character value's record at `record` (its count, then its characters) and returns
// where the characters start, which is what an element's text points to.
inline const char16_t* writeRecord(unsigned char* record, const char16_t* value, uint32_t units) {
  std::memcpy(record, &units, sizeof units);
  copyShort(record + sizeof units, reinterpret_cast<const unsigned char*>(value),
            size_t{units} * sizeof(char16_t));
  return reinterpret_cast<const char16_t*>(record + sizeof units);
}

// Unlinked name-value elements, complete both ways, by [owned][has a character value]: a
// new one is copied from here and gets its links, name and value. Copying a finished element
// from memory is much cheaper than composing its bit fields on the stack, which makes the
// processor wait for the small stores before it can copy the whole.
constexpr Element nameValueTemplate(bool owned, bool character) {
  Element element{};
  element.type = CPI_ELEMENT_TYPE_NAME_VALUE;
  element.valueKind = character ? ValueKind::kCharacter : ValueKind::kNone;
  element.completePrevious = true;
  element.completeNext = true;
  element.owned = owned;
  return element;
}

constexpr Element kNameValueTemplates[2][2] = {
    {nameValueTemplate(false, false), nameValueTemplate(false, true)},
    {nameValueTemplate(true, false), nameValueTemplate(true, true)},
};

void checkOwner(CciParser*& treeOwner, CciParser* owner) {
  if (owner != nullptr && treeOwner != owner) {
    if (treeOwner != nullptr) throw std::invalid_argument("a tree has one parser");
    treeOwner = owner;
  }
}

}  // namespace
}  // namespace host

#endif  // ACORD_HOST_TREE_RECORDS_H_
