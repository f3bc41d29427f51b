// Finding a segment element's members in the tree for the entries of its metadata, in entry
// order, and placing each member's value into the segment's image (acordsub_image.h). Three
// walks find the same members: element by element (valuesRange, the fallback), over the
// children the host lists with their views in one call (valuesListed), and along the file's
// steps where the segment lies as parsing lays it out (valuesFromSteps). The segment's
// version character is found through the same lists. Internal to the writer
// (acordsub_write): called within one writeBuffer, on that callback's thread.
#ifndef ACORD_PLUGIN_ACORDSUB_MEMBERS_H_
#define ACORD_PLUGIN_ACORDSUB_MEMBERS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugin/acordsub.h"

namespace veskor {

// Member names are read into this many characters, as other sibling searches do.
inline constexpr int32_t kMemberNameLength = 64;

// The host's ids of the names of a file's entries, and the set of names they belong to; no
// ids when the host gives none.
struct EntryIds {
  const uint32_t* ids = nullptr;
  uint64_t table = 0;
};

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
using ChildLists = std::array<ChildList, kMaxGroupNesting + 2>;
// This thread's lists, kept from segment to segment.
ChildLists& threadChildLists();

// parent's children into list, in one host call (two when the list must grow first); false
// when the host does not list them or the room for them cannot be had.
bool listChildren(CciElement* parent, uint64_t table, ChildList& list);

// Places the values of the members from `element` on for entry i and its siblings (matched
// by name, in order) into the image at base; returns the tree position after the last
// element used. cut: fields that cross the image's end are placed in the columns before it.
CciElement* valuesRange(int32_t i, const SlotView& meta, CciElement* element, int32_t codePage,
                        uint8_t* image, int32_t imageLength, int64_t base, bool cut, int depth);
// valuesRange over a listed parent's children: the same members matched in the same order,
// each placed from the view the list holds.
void valuesListed(int32_t i, const SlotView& meta, const EntryIds& ids, const ChildList& list,
                  int32_t codePage, uint8_t* image, int32_t imageLength, int64_t base, bool cut,
                  int depth);
// valuesListed for a segment whose elements lie as its file's steps lay them out (as
// parsing makes them): the steps walked in order, each matched by id to the next child at its
// depth, the members' list first. False as soon as a child is not the one the steps expect
// (or a group's children cannot be listed); the image then holds part of the values, and the
// caller builds it anew the general way. A level may end with children the steps do not
// name: the general walk passes over them as well.
// childLists: the thread's lists (threadChildLists()), members the first of them.
bool valuesFromSteps(const SlotView& meta, const uint32_t* ids, uint64_t table,
                     ChildLists& childLists, int32_t codePage, uint8_t* image,
                     int32_t imageLength);

// Whether the frame has the writer's ids of "Header" and "Version" (asked for once).
bool pathIdsKnown(CciParser* parser, CallbackFrame& frame);
// headerVersionCharacter of a segment whose members are listed: the same element found.
// childLists: the thread's lists, the segment's members listed in the first of them.
char listedHeaderVersion(ChildLists& childLists, const CallbackFrame& frame);

}  // namespace veskor

#endif  // ACORD_PLUGIN_ACORDSUB_MEMBERS_H_
