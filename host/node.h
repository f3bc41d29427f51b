// A message tree detached from any message: what the renderers print and read. The host turns
// a message's tree into a Node (navigating it as a consumer, so a lazy parser parses it all)
// and builds a message's tree from a Node before it is written.
#ifndef ACORD_HOST_NODE_H_
#define ACORD_HOST_NODE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace host {

enum class NodeType { kName, kValue, kNameValue };

struct Node {
  NodeType type = NodeType::kName;
  std::u16string name;
  // No value, a character value (UTF-16), or an integer value.
  std::variant<std::monostate, std::u16string, int64_t> value;
  std::vector<Node> children;
};

// The tree with only its first `budget` segment elements: the root's children, and those of
// its "Tran" folders in their places (the folders kept around what they hold); budget is
// counted down. The plug-in chooses each segment's metadata by what came before it, so a
// prefix writes its segments as the whole tree does: writing ever longer prefixes finds the
// segment element a failed write stopped at.
Node prefixTree(const Node& tree, size_t& budget);

// The segment elements of a tree, in the order the plug-in writes them (as prefixTree counts
// them), each with its path from below the root: the names joined by ".", each as `show`
// renders it, with "[k]" after a name that is not the first of its kind among its siblings
// (as in the CSV paths), e.g. "Tran[1]._5PIN".
struct SegmentElement {
  const Node* node;
  std::string path;
};
std::vector<SegmentElement> segmentElements(
    const Node& tree, const std::function<std::string(const std::u16string&)>& show);

// Which of a tree's `segments` segment elements a failed write stopped at: the last one of
// the shortest prefix whose write() throws a ParseException, found by halving. None when
// writing them all does not fail so; another exception counts as no failure of a segment.
std::optional<size_t> failingSegmentIndex(const Node& tree, size_t segments,
                                          const std::function<void(const Node&)>& write);

}  // namespace host

#endif  // ACORD_HOST_NODE_H_
