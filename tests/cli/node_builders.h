// Small trees for the renderer and CSV tests.
#ifndef ACORD_TESTS_CLI_NODE_BUILDERS_H_
#define ACORD_TESTS_CLI_NODE_BUILDERS_H_

#include <string>
#include <utility>
#include <vector>

#include "host/node.h"

namespace host::test {

// A name element with the given children.
inline Node named(std::u16string name, std::vector<Node> children = {}) {
  Node node;
  node.type = NodeType::kName;
  node.name = std::move(name);
  node.children = std::move(children);
  return node;
}

// A name-value element with a character value.
inline Node field(std::u16string name, std::u16string value) {
  Node node;
  node.type = NodeType::kNameValue;
  node.name = std::move(name);
  node.value = std::move(value);
  return node;
}

}  // namespace host::test

#endif  // ACORD_TESTS_CLI_NODE_BUILDERS_H_
