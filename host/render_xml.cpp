// The XML form both ways. Writing: one element per node straight into a buffer, from a Node
// or from a message's own elements (the tree views of render_internal.h). Reading: a whole
// text through pugixml (parseXmlTrees, which parseTrees calls), and the streaming reader's
// XML half, which finds each tree's end in the stream and hands that text alone to the same
// element reader. Errors are RenderErrors with the line and column in the whole text.
#include "host/render_xml.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <pugixml.hpp>

#include "host/render_internal.h"

namespace host {

using namespace render_detail;

namespace {

bool parseInteger(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && ptr == last;
}

class XmlReader {
 public:
  // `text` begins at line `baseLine`, column `baseColumn` of the whole document.
  explicit XmlReader(std::string_view text, int baseLine = 1, int baseColumn = 1)
      : text_(text), baseLine_(baseLine), baseColumn_(baseColumn) {}

  [[noreturn]] void fail(const pugi::xml_node& at, const std::string& what) const {
    int line = 0;
    int column = 0;
    ptrdiff_t offset = at.offset_debug();
    if (offset >= 0) {
      lineAndColumn(text_, static_cast<size_t>(offset), line, column);
      if (line == 1) column += baseColumn_ - 1;
      line += baseLine_ - 1;
    }
    std::string where = line > 0 ? " at line " + std::to_string(line) + ", column " +
                                       std::to_string(column)
                                 : "";
    throw RenderError("XML tree: " + what + where, line, column);
  }

  Node read(const pugi::xml_node& element, int depth) const {
    if (depth > kMaxDepth) {
      fail(element, "tree nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Node node;
    std::string_view tag = element.name();
    node.name = tag == kEmptyNameTag ? std::u16string() : decode(element, tag);
    bool typed = false;
    for (const pugi::xml_attribute& attribute : element.attributes()) {
      std::string_view name = attribute.name();
      if (name == "type") {
        if (!typeFromText(attribute.value(), node.type)) {
          fail(element, "element <" + std::string(tag) + "> has unknown type \"" +
                            attribute.value() + "\" (name, value or name-value)");
        }
        typed = true;
      } else if (name == "value" || name == "integer") {
        if (!std::holds_alternative<std::monostate>(node.value)) {
          fail(element, "element <" + std::string(tag) + "> has both value and integer");
        }
        if (name == "value") {
          node.value = decode(element, attribute.value());
        } else {
          int64_t number = 0;
          if (!parseInteger(attribute.value(), number)) {
            fail(element, "element <" + std::string(tag) + "> has integer \"" +
                              attribute.value() + "\", not a signed 64-bit integer");
          }
          node.value = number;
        }
      } else {
        fail(element, "element <" + std::string(tag) + "> has unknown attribute " +
                          std::string(name) + " (type, value or integer)");
      }
    }
    if (!typed) node.type = defaultType(node);
    for (const pugi::xml_node& child : element.children()) {
      if (child.type() == pugi::node_element) {
        node.children.push_back(read(child, depth + 1));
      } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        fail(child, "text inside element <" + std::string(tag) +
                        "> (values go into the value attribute)");
      }
    }
    return node;
  }

 private:
  std::u16string decode(const pugi::xml_node& at, std::string_view text) const {
    try {
      return unescapeText(text);
    } catch (const RenderError& error) {
      fail(at, error.what());
    }
  }

  std::string_view text_;
  int baseLine_;
  int baseColumn_;
};

// One element and its subtree, `depth` levels indented: a line per element, an empty one
// closed in its own tag (" />"), attributes in the order type, value or integer.
template <typename TreeView>
void appendXml(std::string& out, const TreeView& node, size_t depth) {
  out.append(depth * kIndentWidth, ' ');
  out += '<';
  size_t tagStart = out.size();
  appendXmlName(out, treeName(node));
  size_t tagLength = out.size() - tagStart;
  out += " type=\"";
  out += typeText(treeType(node));
  out += '"';
  if (const auto text = treeText(node)) {
    out += " value=\"";
    appendEscaped<EscapeContext::kXmlValue, Layer::kXmlAttribute>(out, *text);
    out += '"';
  } else if (const int64_t* number = treeInteger(node)) {
    out += " integer=\"";
    appendDecimal(out, *number);
    out += '"';
  }
  if (!hasChildren(node)) {
    out += " />\n";
    return;
  }
  out += ">\n";
  forEachChild(node, [&](const TreeView& child) { appendXml(out, child, depth + 1); });
  out.append(depth * kIndentWidth, ' ');
  out += "</";
  out.append(out, tagStart, tagLength);
  out += ">\n";
}

}  // namespace

std::string renderXml(const Node& node, int depth) {
  // Written directly into one buffer: the form is fixed (two-column indent, one line per
  // element), and a document model would only be built to be printed.
  std::string out;
  appendXml(out, node, depth > 0 ? static_cast<size_t>(depth) : 0);
  return out;
}

std::string renderXml(const CciElement* element, int depth) {
  std::string out;
  appendXml(out, *element, depth > 0 ? static_cast<size_t>(depth) : 0);
  return out;
}

std::vector<Node> parseXmlTrees(std::string_view text) {
  std::vector<Node> trees;
  pugi::xml_document document;
  // No whitespace conversion in attributes: blanks in values are data. Character references
  // carry tab, line feed and carriage return.
  // As a fragment, text around the root element is kept, so that it can be refused.
  unsigned flags = pugi::parse_escapes | pugi::parse_cdata | pugi::parse_fragment;
  pugi::xml_parse_result result =
      document.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  if (!result) {
    int line = 0;
    int column = 0;
    lineAndColumn(text, static_cast<size_t>(result.offset), line, column);
    throw RenderError("XML tree: line " + std::to_string(line) + ", column " +
                          std::to_string(column) + ": " + result.description(),
                      line, column);
  }
  XmlReader reader(text);
  size_t elements = 0;
  for (const pugi::xml_node& child : document.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      reader.fail(child, "text outside the root element");
    }
    if (child.type() == pugi::node_element && ++elements > 1) {
      reader.fail(child, "a second root element (several trees go inside <messages>)");
    }
  }
  pugi::xml_node top = document.document_element();
  if (!top) throw RenderError("XML tree: no element");
  if (std::string_view(top.name()) == kListElement && !top.attribute("type")) {
    for (const pugi::xml_attribute& attribute : top.attributes()) {
      reader.fail(top, "<messages> takes no attribute " + std::string(attribute.name()));
    }
    for (const pugi::xml_node& child : top.children()) {
      if (child.type() == pugi::node_element) {
        trees.push_back(reader.read(child, 0));
      } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        reader.fail(child, "text inside <messages>");
      }
    }
  } else {
    trees.push_back(reader.read(top, 0));
  }
  return trees;
}

// ---- TreeReader::State, the XML half ---------------------------------------------------

// Past comments, processing instructions and declarations from i on (and blanks); returns
// where something else starts.
size_t TreeReader::State::skipMisc(size_t i) {
  while (true) {
    i = skipBlanks(i);
    if (startsWith(i, "<!--")) {
      size_t end = find(i + 4, "-->");
      if (end == std::string::npos) fail(i, "unterminated comment");
      i = end + 3;
    } else if (startsWith(i, "<?")) {
      size_t end = find(i + 2, "?>");
      if (end == std::string::npos) fail(i, "unterminated processing instruction");
      i = end + 2;
    } else if (startsWith(i, "<!DOCTYPE")) {
      // Up to the '>' that is not inside the internal subset.
      size_t k = i + 9;
      int brackets = 0;
      for (; have(k); ++k) {
        if (buffer[k] == '[') ++brackets;
        if (buffer[k] == ']') --brackets;
        if (buffer[k] == '>' && brackets <= 0) break;
      }
      if (!have(k)) fail(i, "unterminated document type declaration");
      i = k + 1;
    } else {
      return i;
    }
  }
}

bool TreeReader::State::elementStartsAt(size_t i) {
  return have(i + 1) && buffer[i] == '<' && buffer[i + 1] != '/' && buffer[i + 1] != '!' &&
         buffer[i + 1] != '?';
}

// One past the '>' of the tag that starts at i, quotes respected; npos when it does not end.
size_t TreeReader::State::tagEnd(size_t i) {
  char quote = 0;
  for (size_t k = i + 1; have(k); ++k) {
    char c = buffer[k];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return k + 1;
    }
  }
  return std::string::npos;
}

// One past the element that starts at i; at the end of the text when it does not end (the
// parser then says what is wrong).
size_t TreeReader::State::xmlElementEnd(size_t i) {
  size_t depth = 0;
  while (have(i)) {
    if (buffer[i] != '<') {
      size_t next = find(i, "<");
      if (next == std::string::npos) return buffer.size();
      i = next;
      continue;
    }
    size_t end = std::string::npos;
    if (startsWith(i, "<!--")) {
      end = find(i + 4, "-->");
      if (end != std::string::npos) end += 3;
    } else if (startsWith(i, "<![CDATA[")) {
      end = find(i + 9, "]]>");
      if (end != std::string::npos) end += 3;
    } else if (startsWith(i, "<?")) {
      end = find(i + 2, "?>");
      if (end != std::string::npos) end += 2;
    } else {
      end = tagEnd(i);
      if (end != std::string::npos) {
        if (have(i + 1) && buffer[i + 1] == '/') {
          if (depth <= 1) return end;
          --depth;
        } else if (buffer[i + 1] != '!' && buffer[end - 2] != '/') {
          if (++depth > static_cast<size_t>(kMaxDepth) + 1) {
            fail(i, "tree nested deeper than " + std::to_string(kMaxDepth) + " levels");
          }
        } else if (depth == 0) {
          return end;  // an element that closes itself
        }
      }
    }
    if (end == std::string::npos) return buffer.size();
    i = end;
  }
  return buffer.size();
}

Node TreeReader::State::xmlTree(size_t start, size_t end) {
  std::string_view text = std::string_view(buffer).substr(start, end - start);
  pugi::xml_document document;
  unsigned flags = pugi::parse_escapes | pugi::parse_cdata | pugi::parse_fragment;
  pugi::xml_parse_result result =
      document.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  if (!result) fail(start + static_cast<size_t>(result.offset), result.description());
  int atLine = 0;
  int atColumn = 0;
  where(start, atLine, atColumn);
  XmlReader reader(text, atLine, atColumn);
  return reader.read(document.document_element(), 0);
}

// After the root element (or the list): nothing but blanks, comments and instructions.
void TreeReader::State::xmlTrailer(size_t i) {
  i = skipMisc(i);
  if (!have(i)) return;
  if (elementStartsAt(i)) fail(i, "a second root element (several trees go inside <messages>)");
  fail(i, "text outside the root element");
}

bool TreeReader::State::nextXml(Node& tree) {
  if (stage == Stage::kEnd) return false;
  if (stage == Stage::kSingleDone) {
    xmlTrailer(pos);
    stage = Stage::kEnd;
    return false;
  }
  if (stage == Stage::kStart) {
    size_t i = startsWith(0, "\xEF\xBB\xBF") ? 3 : 0;
    i = skipMisc(i);
    if (!have(i)) throw RenderError("XML tree: no element");
    if (!elementStartsAt(i)) fail(i, "text outside the root element");
    size_t startTagEnd = tagEnd(i);
    if (startTagEnd == std::string::npos) fail(i, "the root element's tag does not end");
    // The start tag alone, closed, tells whether this is the list wrapper.
    std::string tag = buffer.substr(i, startTagEnd - i);
    bool closed = tag.size() >= 2 && tag[tag.size() - 2] == '/';
    tag.resize(tag.size() - (closed ? 2 : 1));
    tag += "/>";
    pugi::xml_document head;
    pugi::xml_parse_result result = head.load_buffer(tag.data(), tag.size(), pugi::parse_fragment,
                                                     pugi::encoding_utf8);
    pugi::xml_node top = head.document_element();
    if (result && std::string_view(top.name()) == kListElement && !top.attribute("type")) {
      for (const pugi::xml_attribute& attribute : top.attributes()) {
        fail(i, "<messages> takes no attribute " + std::string(attribute.name()));
      }
      list = true;
      stage = Stage::kList;
      if (closed) {
        xmlTrailer(startTagEnd);
        stage = Stage::kEnd;
        return false;
      }
      pos = startTagEnd;
    } else {
      size_t end = xmlElementEnd(i);
      tree = xmlTree(i, end);
      pos = end;
      stage = Stage::kSingleDone;
      ++count;
      return true;
    }
  }
  // In <messages>: the next child element, or its end.
  while (true) {
    size_t i = skipMisc(pos);
    if (!have(i)) fail(i, "the <messages> element does not end");
    if (startsWith(i, "</")) {
      size_t end = tagEnd(i);
      std::string_view name;
      if (end != std::string::npos) name = std::string_view(buffer).substr(i + 2, end - i - 3);
      while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
      if (name != std::string_view(kListElement)) {
        fail(i, "mismatched end tag inside <messages>");
      }
      xmlTrailer(end);
      stage = Stage::kEnd;
      return false;
    }
    if (startsWith(i, "<![CDATA[") || !elementStartsAt(i)) fail(i, "text inside <messages>");
    drop(i);
    i = 0;
    size_t end = xmlElementEnd(i);
    tree = xmlTree(i, end);
    pos = end;
    ++count;
    return true;
  }
}

}  // namespace host
