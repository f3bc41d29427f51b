// The JSON form of a message tree, both ways (render_json.cpp). Include render.h, which
// brings this header in and declares RenderError, the escape and the reader of either form.
//
// JSON form: {"name": "...", "type": "...", "value": "text" | 123, "children": [...]} with
// "value" and "children" absent when empty; several trees form an array.
#ifndef ACORD_HOST_RENDER_JSON_H_
#define ACORD_HOST_RENDER_JSON_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/node.h"

struct CciElement;

namespace host {

// One tree as text; depth indents it as if nested that many levels (for list writers).
std::string renderJson(const Node& node, int depth = 0);
// The same text straight from a message's elements (the subtree of `element`), as they stand:
// nothing is parsed, so navigate the tree first (Message::navigateAll) for all of it.
std::string renderJson(const CciElement* element, int depth = 0);

// The same tree on one line with no blank between its parts (what --compact prints: the
// text of renderJson without the whitespace outside its strings), written as directly.
std::string renderCompactJson(const Node& node);
std::string renderCompactJson(const CciElement* element);

// parseTrees for a JSON text: one tree alone, or an array of trees. Throws RenderError.
std::vector<Node> parseJsonTrees(std::string_view text);

}  // namespace host

#endif  // ACORD_HOST_RENDER_JSON_H_
