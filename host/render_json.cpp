// The JSON form both ways. Writing: each element an object, keys in a fixed order, straight
// into a buffer, from a Node or from a message's own elements (the tree views of
// render_internal.h). Reading: a whole text through nlohmann-json (parseJsonTrees, which
// parseTrees calls), and the streaming reader's JSON half, which finds each tree's end in
// the stream and parses that text alone. Errors are RenderErrors; a value's place is given
// as its path of keys and indices, a syntax error's as line and column in the whole text.
#include "host/render_json.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/render_internal.h"

namespace host {

using namespace render_detail;

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kJsonIndent = kIndentWidth;

[[noreturn]] void jsonFail(const std::string& path, const std::string& what) {
  throw RenderError("JSON tree at " + (path.empty() ? std::string("/") : path) + ": " + what);
}

std::u16string jsonText(const Json& value, const std::string& path) {
  try {
    return unescapeText(value.get_ref<const std::string&>());
  } catch (const RenderError& error) {
    jsonFail(path, error.what());
  }
}

Node nodeFromJson(const Json& object, const std::string& path, int depth) {
  if (depth > kMaxDepth) {
    jsonFail(path.substr(0, 200), "tree nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  if (!object.is_object()) jsonFail(path, "an element must be an object");
  Node node;
  bool named = false;
  bool typed = false;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    std::string at = path + "/" + key;
    if (key == "name") {
      if (!value.is_string()) jsonFail(at, "name must be a string");
      node.name = jsonText(value, at);
      named = true;
    } else if (key == "type") {
      if (!value.is_string() || !typeFromText(value.get_ref<const std::string&>(), node.type)) {
        jsonFail(at, "type must be \"name\", \"value\" or \"name-value\"");
      }
      typed = true;
    } else if (key == "value") {
      if (value.is_string()) {
        node.value = jsonText(value, at);
      } else if (value.is_number_integer() &&
                 (value.is_number_unsigned()
                      ? value.get<uint64_t>() <=
                            static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                      : true)) {
        node.value = value.get<int64_t>();
      } else {
        jsonFail(at, "value must be a string or a signed 64-bit integer");
      }
    } else if (key == "children") {
      if (!value.is_array()) jsonFail(at, "children must be an array");
      node.children.reserve(value.size());
      for (size_t i = 0; i < value.size(); ++i) {
        node.children.push_back(nodeFromJson(value[i], at + "/" + std::to_string(i), depth + 1));
      }
    } else {
      jsonFail(at, "unknown key (name, type, value or children)");
    }
  }
  if (!named) jsonFail(path, "element has no name");
  if (!typed) node.type = defaultType(node);
  return node;
}

// Builds the Node of one tree straight from the parser's events, without a document of the
// whole text first (which costs several times the text). It takes only what nodeFromJson
// would take without a word and gives the same Node; at the first thing that is not plainly
// so (a syntax error, a key twice in one object, an unknown key, a value of the wrong kind,
// a name that does not unescape, nesting past kMaxDepth) it stops, and the caller reads the
// text through the document instead, which says what is wrong exactly as before.
class NodeEvents {
 public:
  explicit NodeEvents(Node& root) : root_(root) {}
  // Whether the events gave the whole tree.
  bool whole() const { return whole_; }

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t n) { return integer(n); }
  bool number_unsigned(Json::number_unsigned_t n) {
    return n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
           integer(static_cast<int64_t>(n));
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return false; }
  bool binary(Json::binary_t&) { return false; }
  bool string(Json::string_t& text) {
    Element* e = member();
    if (e == nullptr) return false;
    try {
      switch (e->key) {
        case kName:
          e->node->name = unescapeText(text);
          e->named = true;
          return true;
        case kType:
          e->typed = true;
          return typeFromText(text, e->node->type);
        case kValue:
          e->node->value = unescapeText(text);
          return true;
        default:
          return false;
      }
    } catch (const RenderError&) {
      return false;
    }
  }
  bool start_object(std::size_t) {
    Node* node = nullptr;
    if (elements_.empty() && !started_) {
      node = &root_;
      started_ = true;
    } else if (!elements_.empty() && elements_.back().inChildren) {
      node = &elements_.back().node->children.emplace_back();
    }
    if (node == nullptr || elements_.size() > static_cast<size_t>(kMaxDepth)) return false;
    elements_.push_back(Element{node});
    return true;
  }
  bool key(Json::string_t& text) {
    if (elements_.empty() || elements_.back().inChildren) return false;
    Element& e = elements_.back();
    Key k = kNone;
    if (text == "name") k = kName;
    if (text == "type") k = kType;
    if (text == "value") k = kValue;
    if (text == "children") k = kChildren;
    if (k == kNone || (e.seen & (1u << k)) != 0) return false;
    e.seen |= 1u << k;
    e.key = k;
    return true;
  }
  bool end_object() {
    if (elements_.empty() || !elements_.back().named) return false;
    Element& e = elements_.back();
    if (!e.typed) e.node->type = defaultType(*e.node);
    // Children held at their number, as the document's reading reserves them.
    e.node->children.shrink_to_fit();
    elements_.pop_back();
    if (elements_.empty()) whole_ = true;
    return true;
  }
  bool start_array(std::size_t) {
    Element* e = member();
    if (e == nullptr || e->key != kChildren) return false;
    e->inChildren = true;
    return true;
  }
  bool end_array() {
    if (elements_.empty() || !elements_.back().inChildren) return false;
    elements_.back().inChildren = false;
    elements_.back().key = kNone;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum Key : uint8_t { kNone, kName, kType, kValue, kChildren };
  struct Element {
    Node* node;
    bool named = false;
    bool typed = false;
    bool inChildren = false;  // between the brackets of its children
    Key key = kNone;          // whose value comes next
    uint8_t seen = 0;         // bits of the keys met
  };
  // The element whose member's value comes next; nullptr inside children or before any key.
  Element* member() {
    if (elements_.empty() || elements_.back().inChildren || elements_.back().key == kNone) {
      return nullptr;
    }
    return &elements_.back();
  }
  bool integer(int64_t n) {
    Element* e = member();
    if (e == nullptr || e->key != kValue) return false;
    e->node->value = n;
    return true;
  }

  Node& root_;
  // The elements open, outermost first; each node lies in its parent's children, which grow
  // only while it is the innermost.
  std::vector<Element> elements_;
  bool started_ = false;
  bool whole_ = false;
};

// The Node of the JSON text of one tree, straight from the events when they give it whole.
bool nodeFromEvents(std::string_view text, Node& tree) {
  NodeEvents events(tree);
  return Json::sax_parse(text.begin(), text.end(), &events) && events.whole();
}

// A name or value as a JSON string, escaped as escapeText(kJson) and then as JSON.
char* putJsonText(char* to, std::u16string_view text) {
  *to++ = '"';
  to = writeEscaped<EscapeContext::kJson, Layer::kJsonString>(to, text);
  *to++ = '"';
  return to;
}

// The fixed text of the form between an element's name, value and children, for one indent:
// each piece is copied in one go. A piece of up to kPieceRoom bytes (the indents of every
// level a message has) is stored padded to kPieceRoom bytes and copied whole, whatever its
// length: a copy of a fixed size is a few stores, where one of a variable size is a call.
constexpr size_t kPieceRoom = 64;

struct Piece {
  std::string text;  // padded to at least kPieceRoom bytes
  size_t size = 0;
};

// The pieces of an element whose opening brace stands at `indent` columns.
struct JsonPieces {
  Piece open;          // {, the name's key and the quote that opens the name
  Piece type[3];       // the quote that ends the name, the type's key and the type, by NodeType
  Piece value;         // the value's key
  Piece children;      // the children's key, [ and the first child's indent
  Piece between;       // , and the next child's indent
  Piece endChildren;   // ]
  Piece close;         // }
};

Piece piece(std::string text) {
  Piece p;
  p.size = text.size();
  if (text.size() < kPieceRoom) text.resize(kPieceRoom, ' ');
  p.text = std::move(text);
  return p;
}

JsonPieces makePieces(size_t indent) {
  const std::string inner(indent + kJsonIndent, ' ');
  const std::string child(indent + 2 * kJsonIndent, ' ');
  JsonPieces pieces;
  pieces.open = piece("{\n" + inner + "\"name\": \"");
  const char* types[3] = {"\"name\"", "\"value\"", "\"name-value\""};
  for (size_t t = 0; t < 3; ++t) pieces.type[t] = piece("\",\n" + inner + "\"type\": " + types[t]);
  pieces.value = piece(",\n" + inner + "\"value\": ");
  pieces.children = piece(",\n" + inner + "\"children\": [\n" + child);
  pieces.between = piece(",\n" + child);
  pieces.endChildren = piece("\n" + inner + "]");
  pieces.close = piece("\n" + std::string(indent, ' ') + "}");
  return pieces;
}

// The pieces of the one-line form, the same at every level.
JsonPieces makeCompactPieces() {
  JsonPieces pieces;
  pieces.open = piece("{\"name\":\"");
  const char* types[3] = {"\"name\"", "\"value\"", "\"name-value\""};
  for (size_t t = 0; t < 3; ++t) pieces.type[t] = piece(std::string("\",\"type\":") + types[t]);
  pieces.value = piece(",\"value\":");
  pieces.children = piece(",\"children\":[");
  pieces.between = piece(",");
  pieces.endChildren = piece("]");
  pieces.close = piece("}");
  return pieces;
}

const JsonPieces& compactPieces() {
  thread_local const JsonPieces pieces = makeCompactPieces();
  return pieces;
}

// The pieces of the indents of the first kKeptLevels levels, made when first met and kept by
// this thread (they never change); those of deeper levels, which only a tree read from a
// file may reach, are made where they are needed and go with it.
constexpr size_t kKeptLevels = 64;

const JsonPieces& keptPieces(size_t indent) {
  thread_local std::vector<std::unique_ptr<JsonPieces>> made;
  const size_t level = indent / kJsonIndent;
  if (level >= made.size()) made.resize(level + 1);
  if (!made[level]) made[level] = std::make_unique<JsonPieces>(makePieces(indent));
  return *made[level];
}



// Copies a piece; needs room for room(p) bytes.
[[gnu::always_inline]] inline char* put(char* to, const Piece& p) {
  if (p.size <= kPieceRoom) {
    std::memcpy(to, p.text.data(), kPieceRoom);
  } else {
    std::memcpy(to, p.text.data(), p.size);
  }
  return to + p.size;
}

size_t room(const Piece& p) { return p.size + kPieceRoom; }

size_t typeIndex(NodeType type) {
  switch (type) {
    case NodeType::kValue:
      return 1;
    case NodeType::kNameValue:
      return 2;
    case NodeType::kName:
      break;
  }
  return 0;
}

// The JSON text of names (escaped, without quotes) by their ids in one name table, on this
// thread: most elements of a message bear a few hundred names, and looking one up in the
// table and escaping it again for every element costs more than the rest of its line.
class EscapedNames {
 public:
  static constexpr size_t kSlot = 32;          // bytes of a name's text, padded
  static constexpr uint32_t kIds = 1u << 16;   // ids remembered; names of others are escaped

  // Forgets the names of another table.
  void bind(const NameTable& table) {
    if (serial_ == table.serial()) return;
    serial_ = table.serial();
    sizes_.clear();
    slots_.clear();
  }

  // The text of an element's name when it can be remembered (copy kSlot bytes, keep size),
  // else null.
  const char* find(const Element& element, size_t& size) {
    const uint32_t id = Tree::tableIdOf(&element);
    if (id >= kIds) return nullptr;
    if (id >= sizes_.size()) {
      sizes_.resize(id + 1, kUnknown);
      slots_.resize(size_t{id + 1} * kSlot);
    }
    if (sizes_[id] == kUnknown) learn(id, nameOf(&element));
    if (sizes_[id] == kTooLong) return nullptr;
    size = sizes_[id];
    return slots_.data() + size_t{id} * kSlot;
  }

 private:
  static constexpr uint8_t kUnknown = 0xFF;
  static constexpr uint8_t kTooLong = 0xFE;
  void learn(uint32_t id, std::u16string_view name) {
    sizes_[id] = kTooLong;
    if (name.size() * kMaxBytesPerUnit > kSlot) {
      // Escaped, it may still fit: write it aside first.
      if (name.size() > kSlot) return;
      char text[kSlot * kMaxBytesPerUnit];
      char* end = writeEscaped<EscapeContext::kJson, Layer::kJsonString>(text, name);
      const auto size = static_cast<size_t>(end - text);
      if (size > kSlot) return;
      std::memcpy(slots_.data() + size_t{id} * kSlot, text, size);
      sizes_[id] = static_cast<uint8_t>(size);
      return;
    }
    char* slot = slots_.data() + size_t{id} * kSlot;
    sizes_[id] = static_cast<uint8_t>(
        writeEscaped<EscapeContext::kJson, Layer::kJsonString>(slot, name) - slot);
  }

  uint64_t serial_ = 0;  // of the table the ids are of; 0 before the first
  std::vector<uint8_t> sizes_;
  std::vector<char> slots_;
};

EscapedNames& threadEscapedNames() {
  thread_local EscapedNames names;
  return names;
}

// How an element's name is written: from the names remembered (elements) or escaped (Nodes).
struct NameText {
  const char* remembered = nullptr;
  size_t size = 0;               // of remembered
  std::u16string_view escaped;   // when nothing is remembered
  size_t room() const { return remembered != nullptr ? EscapedNames::kSlot : kMaxBytesPerUnit * escaped.size(); }
  char* put(char* to) const {
    if (remembered == nullptr) return writeEscaped<EscapeContext::kJson, Layer::kJsonString>(to, escaped);
    std::memcpy(to, remembered, EscapedNames::kSlot);
    return to + size;
  }
};

NameText nameText(const Node& node, EscapedNames*) { return NameText{nullptr, 0, node.name}; }

NameText nameText(const Element& element, EscapedNames* names) {
  NameText text;
  text.remembered = names->find(element, text.size);
  if (text.remembered == nullptr) text.escaped = nameOf(&element);
  return text;
}

// What the start of an element takes at most besides its name and value: its pieces up to
// the children's key, the quotes of a text and an integer's digits.
size_t startRoom(const JsonPieces& pieces, NodeType type) {
  return room(pieces.open) + room(pieces.type[typeIndex(type)]) + room(pieces.value) +
         room(pieces.children) + 2 + 24;
}

// One element as a JSON object whose opening brace stands at `indent` columns (already
// written by the caller); members one per line, two columns deeper per level; or, compact,
// all on one line with the same pieces at every level.
template <typename TreeView>
void appendJson(TextBuffer& out, const TreeView& node, size_t indent, const JsonPieces& pieces,
                EscapedNames* names, bool compact) {
  const NameText name = nameText(node, names);
  const auto text = treeText(node);
  const std::u16string_view value = text ? std::u16string_view(*text) : std::u16string_view();
  const NodeType type = treeType(node);
  char* to = out.reserve(startRoom(pieces, type) + room(pieces.close) + name.room() +
                         kMaxBytesPerUnit * value.size());
  to = put(to, pieces.open);
  to = name.put(to);
  to = put(to, pieces.type[typeIndex(type)]);
  if (text) {
    to = put(to, pieces.value);
    to = putJsonText(to, value);
  } else if (const int64_t* number = treeInteger(node)) {
    to = put(to, pieces.value);
    to = putDecimal(to, *number);
  }
  if (hasChildren(node)) {
    to = put(to, pieces.children);
    out.commit(to);
    const size_t childIndent = indent + 2 * kJsonIndent;
    auto children = [&](const JsonPieces& childPieces) {
      bool first = true;
      forEachChild(node, [&](const TreeView& child) {
        if (!first) out.commit(put(out.reserve(room(pieces.between)), pieces.between));
        first = false;
        appendJson(out, child, childIndent, childPieces, names, compact);
      });
    };
    if (compact) {
      children(pieces);
    } else if (childIndent / kJsonIndent < kKeptLevels) {
      children(keptPieces(childIndent));
    } else {
      children(makePieces(childIndent));
    }
    to = out.reserve(room(pieces.endChildren) + room(pieces.close));
    to = put(to, pieces.endChildren);
  }
  to = put(to, pieces.close);
  out.commit(to);
}

EscapedNames* namesFor(const Node&) { return nullptr; }

EscapedNames* namesFor(const Element& element) {
  EscapedNames& names = threadEscapedNames();
  names.bind(treeOf(&element)->names());
  return &names;
}

template <typename TreeView>
std::string renderJsonText(const TreeView& node, int depth, bool compact = false) {
  // Written directly rather than through a JSON document: printing is the larger part of a
  // parse run's time, and this form is fixed (keys in this order, two-column indent).
  const size_t indent = depth > 0 && !compact ? static_cast<size_t>(depth) * kJsonIndent : 0;
  TextBuffer& out = threadTextBuffer();
  out.clear();
  out.commit(putSpaces(out.reserve(indent), indent));
  if (compact) {
    appendJson(out, node, 0, compactPieces(), namesFor(node), true);
  } else if (indent / kJsonIndent < kKeptLevels) {
    appendJson(out, node, indent, keptPieces(indent), namesFor(node), false);
  } else {
    appendJson(out, node, indent, makePieces(indent), namesFor(node), false);
  }
  std::string text(out.view());
  out.release();
  return text;
}

}  // namespace

std::string renderJson(const Node& node, int depth) { return renderJsonText(node, depth); }

std::string renderJson(const CciElement* element, int depth) {
  return renderJsonText(*element, depth);
}

std::string renderCompactJson(const Node& node) { return renderJsonText(node, 0, true); }

std::string renderCompactJson(const CciElement* element) {
  return renderJsonText(*element, 0, true);
}

std::vector<Node> parseJsonTrees(std::string_view text) {
  std::vector<Node> trees;
  Json document;
  try {
    document = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    int line = 0;
    int column = 0;
    lineAndColumn(text, error.byte > 0 ? error.byte - 1 : 0, line, column);
    // nlohmann's own text repeats the position; keep only its explanation.
    std::string what = error.what();
    size_t colon = what.find("syntax error");
    if (colon != std::string::npos) what = what.substr(colon);
    throw RenderError("JSON tree: line " + std::to_string(line) + ", column " +
                          std::to_string(column) + ": " + what,
                      line, column);
  } catch (const Json::exception& error) {
    // Not a syntax error but a value the library cannot hold (a number out of range).
    throw RenderError(std::string("JSON tree: ") + error.what());
  }
  if (document.is_array()) {
    for (size_t i = 0; i < document.size(); ++i) {
      trees.push_back(nodeFromJson(document[i], "/" + std::to_string(i), 0));
    }
  } else {
    trees.push_back(nodeFromJson(document, "", 0));
  }
  return trees;
}

// ---- TreeReader::State, the JSON half --------------------------------------------------

// One past the JSON value that starts at i (not a blank); at the end of the text when it
// does not end (the parser then says what is wrong).
size_t TreeReader::State::jsonValueEnd(size_t i) {
  char first = buffer[i];
  if (first != '{' && first != '[' && first != '"') {
    while (have(i) && !isBlank(buffer[i]) && buffer[i] != ',' && buffer[i] != ']' &&
           buffer[i] != '}') {
      ++i;
    }
    return i;
  }
  size_t depth = 0;
  bool inString = false;
  for (; have(i); ++i) {
    char c = buffer[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // An element is an object and its children an array: two levels per tree level.
      if (++depth > 2 * static_cast<size_t>(kMaxDepth) + 4) {
        fail(i, "tree nested deeper than " + std::to_string(kMaxDepth) + " levels");
      }
    } else if (c == '}' || c == ']') {
      if (depth == 0 || --depth == 0) return i + 1;
    }
  }
  return buffer.size();
}

Node TreeReader::State::jsonTree(size_t start, size_t end, const std::string& path) {
  std::string_view text = std::string_view(buffer).substr(start, end - start);
  {
    Node tree;
    if (nodeFromEvents(text, tree)) return tree;
  }
  Json document;
  try {
    document = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    std::string what = error.what();
    size_t colon = what.find("syntax error");
    if (colon != std::string::npos) what = what.substr(colon);
    fail(start + (error.byte > 0 ? error.byte - 1 : 0), what);
  } catch (const Json::exception& error) {
    throw RenderError(std::string("JSON tree: ") + error.what());
  }
  return nodeFromJson(document, path, 0);
}

bool TreeReader::State::nextJson(Node& tree) {
  if (stage == Stage::kStart) {
    size_t i = startsWith(0, "\xEF\xBB\xBF") ? 3 : 0;
    i = skipBlanks(i);
    if (!have(i)) fail(i, "syntax error: no tree");
    if (buffer[i] == '[') {
      list = true;
      stage = Stage::kList;
      pos = skipBlanks(i + 1);
      if (have(pos) && buffer[pos] == ']') return endJsonList(pos + 1);
    } else {
      size_t end = jsonValueEnd(i);
      tree = jsonTree(i, end, "");
      pos = end;
      forgetTreeText();
      stage = Stage::kSingleDone;
      ++count;
      return true;
    }
  }
  if (stage == Stage::kSingleDone) {
    size_t i = skipBlanks(pos);
    if (have(i)) fail(i, "syntax error: text after the tree");
    stage = Stage::kEnd;
    return false;
  }
  if (stage == Stage::kEnd) return false;
  // In the list: pos is at the next element.
  if (!have(pos)) fail(pos, "syntax error: the list of trees does not end");
  drop(pos);
  size_t end = jsonValueEnd(pos);
  tree = jsonTree(pos, end, "/" + std::to_string(count));
  ++count;
  pos = end;
  forgetTreeText();
  size_t i = skipBlanks(pos);
  if (!have(i)) fail(i, "syntax error: the list of trees does not end");
  if (buffer[i] == ',') {
    pos = skipBlanks(i + 1);
  } else if (buffer[i] == ']') {
    endJsonList(i + 1);
  } else {
    fail(i, "syntax error: expected ',' or ']' after a tree");
  }
  return true;
}

bool TreeReader::State::endJsonList(size_t after) {
  size_t i = skipBlanks(after);
  if (have(i)) fail(i, "syntax error: text after the list of trees");
  stage = Stage::kEnd;
  return false;
}

}  // namespace host
