// The XML form of a message tree, both ways (render_xml.cpp). Include render.h, which brings
// this header in and declares RenderError, the escape and the reader of either form.
//
// XML form: one element per node, named by the node's (escaped) name, with the attributes
// type="name|value|name-value", value="text" for a character value or integer="123" for an
// integer value, and the children as child elements in order. Several trees are wrapped in a
// <messages> element, which carries no type attribute (every node element does).
#ifndef ACORD_HOST_RENDER_XML_H_
#define ACORD_HOST_RENDER_XML_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/node.h"

struct CciElement;

namespace host {

// One tree as text; depth indents it as if nested that many levels (for list writers).
std::string renderXml(const Node& node, int depth = 0);
// The same text straight from a message's elements (the subtree of `element`), as they stand:
// nothing is parsed, so navigate the tree first (Message::navigateAll) for all of it.
std::string renderXml(const CciElement* element, int depth = 0);

// parseTrees for an XML text: one tree alone, or the trees of a <messages> element.
// Throws RenderError.
std::vector<Node> parseXmlTrees(std::string_view text);

}  // namespace host

#endif  // ACORD_HOST_RENDER_XML_H_
