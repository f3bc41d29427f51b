#include "host/node.h"

namespace host {

Node prefixTree(const Node& tree, size_t& budget) {
  Node prefix;
  prefix.type = tree.type;
  prefix.name = tree.name;
  prefix.value = tree.value;
  for (const Node& child : tree.children) {
    if (budget == 0) break;
    if (child.name == u"Tran") {
      prefix.children.push_back(prefixTree(child, budget));
    } else {
      prefix.children.push_back(child);
      --budget;
    }
  }
  return prefix;
}

}  // namespace host
