// Tree texts (XML or JSON, chosen by the first byte) through the readers; whatever is read
// must come back unchanged through the writers of both forms. The stream reader reads the
// same text too: whatever both readers accept, they must read alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "host/render.h"

namespace {

bool same(const host::Node& a, const host::Node& b) {
  if (a.name != b.name || a.type != b.type || a.value != b.value ||
      a.children.size() != b.children.size()) {
    return false;
  }
  for (size_t i = 0; i < a.children.size(); ++i) {
    if (!same(a.children[i], b.children[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  host::TreeFormat format = (data[0] & 1) ? host::TreeFormat::kXml : host::TreeFormat::kJson;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<host::Node> streamed;
  bool streamedAll = true;
  try {
    std::istringstream in{std::string(text)};
    host::TreeReader reader(in, format);
    host::Node tree;
    while (reader.next(tree)) streamed.push_back(std::move(tree));
  } catch (const host::RenderError&) {
    streamedAll = false;
  }
  std::vector<host::Node> trees;
  try {
    trees = host::parseTrees(text, format);
  } catch (const host::RenderError&) {
    return 0;
  }
  if (streamedAll) {
    if (streamed.size() != trees.size()) std::abort();
    for (size_t i = 0; i < trees.size(); ++i) {
      if (!same(streamed[i], trees[i])) std::abort();
    }
  }
  for (const host::Node& tree : trees) {
    for (host::TreeFormat out : {host::TreeFormat::kXml, host::TreeFormat::kJson}) {
      std::string rendered = out == host::TreeFormat::kXml ? host::renderXml(tree)
                                                           : host::renderJson(tree);
      std::vector<host::Node> back = host::parseTrees(rendered, out);
      if (back.size() != 1 || !same(back[0], tree)) std::abort();
    }
  }
  return 0;
}
