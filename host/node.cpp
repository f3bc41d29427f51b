/*
 * Walks message trees by segment element and finds the one that a failed write stopped at. A
 * folder named by kTransaction is a container: the walks descend into it and count only what it
 * holds. prefixTree and segmentElements must visit elements in the same order, because the index
 * from failingSegmentIndex is an index into that order.
 */
#include "host/node.h"

#include <map>

#include "host/exception.h"

namespace host {

namespace {

constexpr std::u16string_view kTransaction = u"Tran";

void collectSegments(const Node& parent, const std::string& prefix,
                     const std::function<std::string(const std::u16string&)>& show,
                     std::vector<SegmentElement>& segments) {
  // Counted per parent by the raw name, so a second "Tran" becomes "Tran[1]" and numbering
  // restarts inside each folder.
  std::map<std::u16string, size_t> seen;
  for (const Node& child : parent.children) {
    const size_t occurrence = seen[child.name]++;
    std::string path = prefix + show(child.name);
    if (occurrence > 0) path += "[" + std::to_string(occurrence) + "]";
    if (child.name == kTransaction) {
      collectSegments(child, path + ".", show, segments);
    } else {
      // Points into the caller's tree, which must outlive the result unchanged.
      segments.push_back({&child, path});
    }
  }
}

}  // namespace

Node prefixTree(const Node& tree, size_t& budget) {
  Node prefix;
  prefix.type = tree.type;
  prefix.name = tree.name;
  prefix.value = tree.value;
  for (const Node& child : tree.children) {
    if (budget == 0) break;
    if (child.name == kTransaction) {
      // The recursion shares one budget, so segments used inside the folder are gone for its later
      // siblings.
      prefix.children.push_back(prefixTree(child, budget));
    } else {
      prefix.children.push_back(child);
      --budget;
    }
  }
  return prefix;
}

std::vector<SegmentElement> segmentElements(
    const Node& tree, const std::function<std::string(const std::u16string&)>& show) {
  std::vector<SegmentElement> segments;
  collectSegments(tree, "", show, segments);
  return segments;
}

std::optional<size_t> failingSegmentIndex(const Node& tree, size_t segments,
                                          const std::function<void(const Node&)>& write) {
  auto fails = [&](size_t count) {
    size_t budget = count;
    try {
      write(prefixTree(tree, budget));
      return false;
    } catch (const ParseException&) {
      return true;
    } catch (...) {
      return false;  // some other fault: not the segment's
    }
  };
  // Writing none succeeds and writing all of them failed.
  size_t good = 0;
  size_t bad = segments;
  if (bad == 0 || !fails(bad)) return std::nullopt;
  // With 8 segments failing from the fifth on, the counts tried are 8, 4, 6 and 5, and the result
  // is index 4.
  while (bad - good > 1) {
    const size_t middle = good + (bad - good) / 2;
    (fails(middle) ? bad : good) = middle;
  }
  return bad - 1;
}

}  // namespace host
