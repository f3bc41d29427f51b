// A message tree detached from any message: what the renderers print and read. The host turns
// a message's tree into a Node (navigating it as a consumer, so a lazy parser parses it all)
// and builds a message's tree from a Node before it is written.
#ifndef ACORD_HOST_NODE_H_
#define ACORD_HOST_NODE_H_

#include <cstddef>
#include <cstdint>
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

}  // namespace host

#endif  // ACORD_HOST_NODE_H_
