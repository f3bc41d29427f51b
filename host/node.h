// A message tree detached from any message: what the renderers print and read. The host turns
// a message's tree into a Node (navigating it as a consumer, so a lazy parser parses it all)
// and builds a message's tree from a Node before it is written.
#ifndef ACORD_HOST_NODE_H_
#define ACORD_HOST_NODE_H_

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

}  // namespace host

#endif  // ACORD_HOST_NODE_H_
