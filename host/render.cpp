/*
 * Writes message trees as XML or JSON text and reads such text back, either whole or one tree at a
 * time from a stream. One pair of writer templates serves both Node and Element through small
 * accessor overloads, and names and values pass through appendEscaped, whose _xHHHH_ escapes
 * unescapeText undoes. parseTrees hands the whole text to pugixml or nlohmann, while
 * TreeReader::State scans its buffer for the end of the next tree and hands over just that slice.
 * Both ways end in XmlReader::read or nodeFromJson, so they accept the same elements. Bad input is
 * reported as a RenderError, with line and column where they are known.
 */
#include "render.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "host/message.h"
#include "host/tree.h"
#include "host/utf8.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

// Where a wrapped list of trees is recognised: the wrapper has no type attribute.
constexpr const char* kListElement = "messages";
// XML has no empty tag name, so an element without a name gets this one. A name that really reads
// _x_ is written _x005F_x_ by appendXmlName, which keeps the two apart when read back.
constexpr const char* kEmptyNameTag = "_x_";
constexpr int kIndentWidth = 2;
constexpr size_t kJsonIndent = kIndentWidth;
// Readers recurse per level; a hostile text nested deeper than any message is refused before
// it can exhaust the stack.
constexpr int kMaxDepth = 1000;

// Lower case counts too, although appendEscape writes upper case. The reader and
// underscoreStartsEscape share this test, so whatever the reader would decode is also what the
// writer protects.
bool isHexDigit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The caller must have checked c with isHexDigit; other characters fall through to the last line
// and give a meaningless number.
int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return static_cast<int>(c - 'a' + 10);
}

// True when s[i] begins `_x` + four hex digits + `_`, the text a reader decodes.
template <typename Str>
bool startsEscape(const Str& s, size_t i) {
  // The length test comes first because it keeps s[i + 6] in range: an escape such as _x0041_
  // takes exactly seven characters.
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!isHexDigit(static_cast<char32_t>(s[k]))) return false;
  }
  return true;
}

// XML 1.0 name characters, without ':' so that no name is read as a namespace prefix.
bool isNameStartChar(char32_t c) {
  // Works on whole code points, so a surrogate pair has to be joined before the call. A lone
  // surrogate lies in none of the ranges.
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
  // Digits, '-' and '.' are allowed after the first character only. The name 5PIN is therefore
  // written _x0035_PIN, while PIN5 stays as it is.
  return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Characters an XML 1.0 document cannot hold, not even as character references.
bool isXmlForbidden(char32_t c) {
  // Surrogates are not tested here; mustEscape deals with them before it asks.
  return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
}

void appendEscape(std::string& out, char16_t unit) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += "_x";
  // Highest four bits first, always four digits: ':' (0x3A) becomes _x003A_.
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
  out += '_';
}

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::string_view typeText(NodeType type) {
  switch (type) {
    case NodeType::kName:
      return "name";
    case NodeType::kValue:
      return "value";
    case NodeType::kNameValue:
      return "name-value";
  }
  // Reached only by a value outside the enumerators; it also gives every path a return.
  return "name";
}

// The match is exact, including case. On unknown text it returns false and leaves type alone, and
// the callers turn that into an error.
bool typeFromText(std::string_view text, NodeType& type) {
  if (text == "name") {
    type = NodeType::kName;
  } else if (text == "value") {
    type = NodeType::kValue;
  } else if (text == "name-value") {
    type = NodeType::kNameValue;
  } else {
    return false;
  }
  return true;
}

// The type of an element whose text names none. Any value gives name-value, so an element of type
// value must always say so in the text.
NodeType defaultType(const Node& node) {
  return std::holds_alternative<std::monostate>(node.value) ? NodeType::kName
                                                            : NodeType::kNameValue;
}

// The whole text must be one number. Empty text, "12a", "+5" and leading blanks are refused, as is
// anything outside the int64_t range, which from_chars reports through ec.
bool parseInteger(std::string_view text, int64_t& out) {
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && ptr == last;
}

// Line and column (1-based) of a byte offset in text.
void lineAndColumn(std::string_view text, size_t offset, int& line, int& column) {
  line = 1;
  column = 1;
  // An offset past the end is taken as the end, so the loop below cannot read beyond the text.
  if (offset > text.size()) offset = text.size();
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;  // count characters, not UTF-8 continuation bytes
    }
  }
}

// ---- XML ----

class XmlReader {
 public:
  // `text` begins at line `baseLine`, column `baseColumn` of the whole document.
  explicit XmlReader(std::string_view text, int baseLine = 1, int baseColumn = 1)
      : text_(text), baseLine_(baseLine), baseColumn_(baseColumn) {}

  [[noreturn]] void fail(const pugi::xml_node& at, const std::string& what) const {
    int line = 0;
    int column = 0;
    ptrdiff_t offset = at.offset_debug();
    // pugixml gives a negative offset when it knows none. Line and column then stay 0 and the
    // message carries no position.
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

  // Builds a Node from one element and recurses into its child elements. The root is at depth 0,
  // and the depth test comes before any other work so that the recursion is bounded.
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
        // std::monostate means that no value was seen yet, so the clash is found in whichever
        // order the two attributes come.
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
    // Only after the loop: the default depends on the value, and attributes may come in any order.
    if (!typed) node.type = defaultType(node);
    for (const pugi::xml_node& child : element.children()) {
      if (child.type() == pugi::node_element) {
        node.children.push_back(read(child, depth + 1));
      } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        // With the parse flags used in this program pugixml drops text made of blanks alone, so
        // the indentation between elements does not get here.
        fail(child, "text inside element <" + std::string(tag) +
                        "> (values go into the value attribute)");
      }
    }
    return node;
  }

 private:
  std::u16string decode(const pugi::xml_node& at, std::string_view text) const {
    try {
      // unescapeText knows only byte positions within this one string; catching its error here
      // adds the place in the document.
      return unescapeText(text);
    } catch (const RenderError& error) {
      fail(at, error.what());
    }
  }

  std::string_view text_;
  int baseLine_;
  int baseColumn_;
};

// ---- JSON ----

[[noreturn]] void jsonFail(const std::string& path, const std::string& what) {
  throw RenderError("JSON tree at " + (path.empty() ? std::string("/") : path) + ": " + what);
}

std::u16string jsonText(const Json& value, const std::string& path) {
  try {
    // The value must already be known to be a string, as both callers check. Otherwise get_ref
    // throws the library's own type error, which the handler below does not catch.
    return unescapeText(value.get_ref<const std::string&>());
  } catch (const RenderError& error) {
    jsonFail(path, error.what());
  }
}

Node nodeFromJson(const Json& object, const std::string& path, int depth) {
  if (depth > kMaxDepth) {
    // A path a thousand levels deep is very long, so only its first 200 characters go into the
    // message.
    jsonFail(path.substr(0, 200), "tree nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  if (!object.is_object()) jsonFail(path, "an element must be an object");
  Node node;
  bool named = false;
  bool typed = false;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    // The path grows with each step and names the place in errors, for example /children/0/name
    // for the name of the first child.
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
        // The index becomes a step of the path, and depth goes up by one per tree level although
        // the JSON nests two levels.
        node.children.push_back(nodeFromJson(value[i], at + "/" + std::to_string(i), depth + 1));
      }
    } else {
      jsonFail(at, "unknown key (name, type, value or children)");
    }
  }
  // The key must be present, but its string may be empty: an empty name is a valid name.
  if (!named) jsonFail(path, "element has no name");
  if (!typed) node.type = defaultType(node);
  return node;
}

}  // namespace

RenderError::RenderError(const std::string& what, int line, int column)
    : std::runtime_error(what), line_(line), column_(column) {}

namespace {

// Whether the unit at i, or the surrogate pair starting there, is written as an escape.
bool mustEscape(std::u16string_view text, size_t i, EscapeContext context) {
  char16_t unit = text[i];
  if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
    // Joins the pair to one code point. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
    // U+1F600. Outside names a complete pair needs no escape.
    char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                 (static_cast<char32_t>(text[i + 1]) - 0xDC00);
    return context == EscapeContext::kXmlName && !(i == 0 ? isNameStartChar(c) : isNameChar(c));
  }
  // Half a pair has no UTF-8 form, so it is escaped in every context; this is what lets malformed
  // UTF-16 survive a round trip.
  if (isHighSurrogate(unit) || isLowSurrogate(unit)) return true;
  if (context == EscapeContext::kXmlName) return i == 0 ? !isNameStartChar(unit) : !isNameChar(unit);
  if (context == EscapeContext::kXmlValue) return isXmlForbidden(unit);
  // For JSON nothing else needs this escape, since control characters have JSON's own backslash
  // forms.
  return false;
}

// An underscore at i is escaped when the output would otherwise read as an escape there:
// "_x" and four hex digits followed by an underscore, or by a unit whose own escape starts
// with one.
bool underscoreStartsEscape(std::u16string_view text, size_t i, EscapeContext context) {
  if (i + 7 > text.size() || text[i] != u'_' || text[i + 1] != u'x') return false;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!isHexDigit(text[k])) return false;
  }
  // Take "_x0041" followed by U+0001 as an XML value. Unprotected it would come out as
  // _x0041_x0001_, and a reader would decode the first seven characters to "A". Escaping the first
  // underscore gives _x005F_x0041_x0001_, which reads back as the original text.
  return text[i + 6] == u'_' || mustEscape(text, i + 6, context);
}

}  // namespace

namespace {

// What the text goes into besides its escape context: nothing more (escapeText), an XML
// attribute value (the markup characters and tab, LF and CR as references), or a JSON string
// (its own backslash escapes).
enum class Layer { kNone, kXmlAttribute, kJsonString };

// The ASCII units that go out as they are in a context and layer, before any check of their
// position: the long runs of plain text are copied in one go.
struct PlainTable {
  std::array<bool, 128> plain{};
};

constexpr PlainTable makePlainTable(EscapeContext context, Layer layer) {
  PlainTable table;
  for (int c = 0; c < 128; ++c) {
    bool plain = false;
    if (context == EscapeContext::kXmlName) {
      // ':' is left out and so gets escaped like other characters not allowed in names. Digits,
      // '-' and '.' may stand here because appendEscaped keeps the first unit of a name out of the
      // runs.
      plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    } else if (layer == Layer::kXmlAttribute) {
      // Tab, line feed and carriage return are not plain in an attribute: appendLayered has to
      // turn them into references.
      plain = c >= 0x20 && c != '&' && c != '<' && c != '"';
    } else if (layer == Layer::kJsonString) {
      plain = c >= 0x20 && c != '"' && c != '\\';
    } else {
      plain = c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
      if (context == EscapeContext::kJson) plain = true;
    }
    // An underscore needs a look at the units after it, so it always leaves the fast path.
    table.plain[static_cast<size_t>(c)] = plain && c != '_';
  }
  return table;
}

template <EscapeContext kContext, Layer kLayer>
constexpr PlainTable kPlain = makePlainTable(kContext, kLayer);

// One ASCII unit that is not escaped, through the layer.
void appendLayered(std::string& out, char c, Layer layer) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (layer == Layer::kXmlAttribute) {
    switch (c) {
      case '&': out += "&amp;"; return;
      case '<': out += "&lt;"; return;
      case '"': out += "&quot;"; return;
      default:
        // Of the control characters only tab, line feed and carriage return arrive here, as the
        // others were escaped before: they become &#09;, &#10; and &#13;. Written raw, XML's
        // attribute normalization would let a reader turn them into blanks.
        if (static_cast<unsigned char>(c) < 0x20) {
          // Two decimal digits, as XML character references are written here.
          char reference[5] = {'&', '#', static_cast<char>('0' + c / 10),
                               static_cast<char>('0' + c % 10), ';'};
          out.append(reference, sizeof reference);
          return;
        }
    }
  } else if (layer == Layer::kJsonString) {
    switch (c) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\b': out += "\\b"; return;
      case '\f': out += "\\f"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[6] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
          out.append(escape, sizeof escape);
          return;
        }
    }
  }
  out += c;
}

// Appends text escaped for the context and then for the layer.
template <EscapeContext kContext, Layer kLayer>
void appendEscaped(std::string& out, std::u16string_view text) {
  const PlainTable& table = kPlain<kContext, kLayer>;
  const size_t size = text.size();
  // The first unit of a name has rules of its own: it never goes with a plain run.
  bool runAllowed = kContext != EscapeContext::kXmlName;
  size_t i = 0;
  while (i < size) {
    if (runAllowed) {
      size_t run = i;
      while (run < size && text[run] < 0x80 && table.plain[text[run]]) ++run;
      if (run > i) {
        // Every unit of the run is below 0x80 and takes one byte, so the string grows once by the
        // run's length and is filled in place.
        size_t at = out.size();
        out.resize(at + (run - i));
        char* to = out.data() + at;
        for (size_t k = i; k < run; ++k) *to++ = static_cast<char>(text[k]);
        i = run;
        if (i == size) break;
      }
    }
    // From the second unit on the position no longer matters to the plain table, so runs are
    // allowed in names as well.
    runAllowed = true;
    char16_t unit = text[i];
    bool pair = isHighSurrogate(unit) && i + 1 < size && isLowSurrogate(text[i + 1]);
    // The underscore has its own test: it is valid in every context and is escaped only where it
    // would be misread.
    bool escape = unit == u'_' ? underscoreStartsEscape(text, i, kContext)
                               : mustEscape(text, i, kContext);
    if (pair) {
      if (escape) {
        // Each half gets its own escape. unescapeText appends the two units one after the other,
        // which restores the pair.
        appendEscape(out, unit);
        appendEscape(out, text[i + 1]);
      } else {
        appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                            (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      }
      i += 2;
    } else {
      if (escape) {
        appendEscape(out, unit);
      } else if (unit < 0x80) {
        appendLayered(out, static_cast<char>(unit), kLayer);
      } else {
        appendUtf8(out, unit);
      }
      ++i;
    }
  }
}

void appendXmlName(std::string& out, std::u16string_view name) {
  // Both special cases concern the tag for the empty name. Since underscoreStartsEscape does not
  // see "_x_" as an escape, appendEscaped would leave that name unchanged and it would be read
  // back as empty.
  if (name.empty()) {
    out += kEmptyNameTag;
  } else if (name == u"_x_") {
    out += "_x005F_x_";
  } else {
    appendEscaped<EscapeContext::kXmlName, Layer::kNone>(out, name);
  }
}

}  // namespace

// Applies only the _xHHHH_ escapes. Markup characters and JSON quotes stay as they are, so the
// result still needs the escaping of the format it is put into.
std::string escapeText(std::u16string_view text, EscapeContext context) {
  std::string out;
  out.reserve(text.size());
  switch (context) {
    case EscapeContext::kXmlName:
      appendXmlName(out, text);
      break;
    case EscapeContext::kXmlValue:
      appendEscaped<EscapeContext::kXmlValue, Layer::kNone>(out, text);
      break;
    case EscapeContext::kJson:
      appendEscaped<EscapeContext::kJson, Layer::kNone>(out, text);
      break;
  }
  return out;
}

// Undoes escapeText in one pass: decoded text is not looked at again, so _x005F_x0041_ gives the
// seven characters _x0041_. Any other text is decoded strictly as UTF-8, and an invalid sequence
// throws.
std::u16string unescapeText(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (startsEscape(text, i)) {
      char16_t unit = 0;
      for (size_t k = i + 2; k < i + 6; ++k) {
        // Four bits per digit: for _x0041_ the unit goes 0, 0, 4, 0x41.
        unit = static_cast<char16_t>((unit << 4) | hexValue(static_cast<char32_t>(text[k])));
      }
      out += unit;
      i += 7;
      continue;
    }
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    size_t length = 0;
    if (byte < 0x80) {
      c = byte;
      length = 1;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      c = byte & 0x1F;
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      c = byte & 0x0F;
      length = 3;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      c = byte & 0x07;
      length = 4;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
        // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29, which is 0xE9.
        c = (c << 6) | (next & 0x3F);
      }
    }
    // Overlong forms, encoded surrogates and values past U+10FFFF are not UTF-8.
    if (valid && ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                  (length == 4 && (c < 0x10000 || c > 0x10FFFF)))) {
      valid = false;
    }
    if (!valid) {
      throw RenderError("invalid UTF-8 at byte " + std::to_string(i) + " of \"" +
                        std::string(text.substr(0, 40)) + "\"");
    }
    if (c >= 0x10000) {
      // Splits a code point into its pair: for U+1F600 the rest is 0xF600, whose upper part 0x3D
      // gives D83D and whose lower ten bits 0x200 give DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

namespace {

// The writers read a tree through these, so that they print a Node and a message's own
// elements alike.
std::u16string_view treeName(const Node& node) { return node.name; }
NodeType treeType(const Node& node) { return node.type; }
// Null when the value is absent or of the other kind. The Element overload returns an optional
// instead; the writers only test and dereference, which works for both.
const std::u16string* treeText(const Node& node) { return std::get_if<std::u16string>(&node.value); }
const int64_t* treeInteger(const Node& node) { return std::get_if<int64_t>(&node.value); }
bool hasChildren(const Node& node) { return !node.children.empty(); }
template <typename F>
void forEachChild(const Node& node, F&& f) {
  for (const Node& child : node.children) f(child);
}

std::u16string_view treeName(const Element& element) { return nameOf(&element); }
NodeType treeType(const Element& element) { return Message::type(&element); }
std::optional<std::u16string_view> treeText(const Element& element) {
  if (valueKindOf(&element) != ValueKind::kCharacter) return std::nullopt;
  return textOf(&element);
}
const int64_t* treeInteger(const Element& element) {
  return valueKindOf(&element) == ValueKind::kInteger ? &element.integer : nullptr;
}
// Reads the link directly and never calls the parser. A subtree that a lazy parser has not built
// yet is left out of the output, so the tree must be navigated completely before it is rendered.
bool hasChildren(const Element& element) { return element.firstChild != nullptr; }
template <typename F>
void forEachChild(const Element& element, F&& f) {
  for (const Element* child = element.firstChild; child != nullptr; child = child->next) {
    f(*child);
  }
}

}  // namespace

namespace {

void appendDecimal(std::string& out, int64_t number) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  (void)ec;  // 24 characters hold every 64-bit integer
  out.append(digits, end);
}

// One element and its subtree, `depth` levels indented: a line per element, an empty one
// closed in its own tag (" />"), attributes in the order type, value or integer.
template <typename TreeView>
void appendXml(std::string& out, const TreeView& node, size_t depth) {
  out.append(depth * kIndentWidth, ' ');
  out += '<';
  // The place of the escaped tag is kept as an index, since out may be reallocated while the
  // children are written. The end tag is then copied from there and cannot differ from the start
  // tag.
  size_t tagStart = out.size();
  appendXmlName(out, treeName(node));
  size_t tagLength = out.size() - tagStart;
  // The type is always written. It also marks a tree whose root happens to be named "messages" as
  // a tree, because the readers take that tag for the list wrapper only when it has no type.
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
  // A negative depth counts as 0, as in the other render functions.
  appendXml(out, node, depth > 0 ? static_cast<size_t>(depth) : 0);
  return out;
}

// The element must not be null. Its siblings and parent are not written, only the element and what
// hangs below it now.
std::string renderXml(const CciElement* element, int depth) {
  std::string out;
  appendXml(out, *element, depth > 0 ? static_cast<size_t>(depth) : 0);
  return out;
}

namespace {

void appendJsonString(std::string& out, std::string_view ascii) {
  out += '"';
  out += ascii;
  out += '"';
}

// A name or value as a JSON string, escaped as escapeText(kJson) and then as JSON.
void appendJsonText(std::string& out, std::u16string_view text) {
  out += '"';
  appendEscaped<EscapeContext::kJson, Layer::kJsonString>(out, text);
  out += '"';
}

// One element as a JSON object whose opening brace stands at `indent` columns (already
// written by the caller); members one per line, two columns deeper per level.
template <typename TreeView>
void appendJson(std::string& out, const TreeView& node, size_t indent) {
  const size_t inner = indent + kJsonIndent;
  // Writes the indent, the key and the colon. Keys are fixed words of this file and need no
  // escaping.
  auto member = [&](const char* key) {
    out.append(inner, ' ');
    out += '"';
    out += key;
    out += "\": ";
  };
  out += "{\n";
  member("name");
  appendJsonText(out, treeName(node));
  out += ",\n";
  member("type");
  appendJsonString(out, typeText(treeType(node)));
  if (const auto text = treeText(node)) {
    out += ",\n";
    member("value");
    appendJsonText(out, *text);
  } else if (const int64_t* number = treeInteger(node)) {
    out += ",\n";
    member("value");
    appendDecimal(out, *number);
  }
  if (hasChildren(node)) {
    out += ",\n";
    member("children");
    out += "[\n";
    bool first = true;
    forEachChild(node, [&](const TreeView& child) {
      // The comma goes before every child but the first, so none is left after the last one.
      if (!first) out += ",\n";
      first = false;
      // appendJson expects its opening brace to be placed by the caller, hence the indent here:
      // with indent 0 the members stand at column 2 and the child braces at column 4.
      out.append(inner + kJsonIndent, ' ');
      appendJson(out, child, inner + kJsonIndent);
    });
    out += '\n';
    out.append(inner, ' ');
    out += ']';
  }
  out += '\n';
  out.append(indent, ' ');
  out += '}';
}

}  // namespace

std::string renderJson(const Node& node, int depth) {
  // Written directly rather than through a JSON document: printing is the larger part of a
  // parse run's time, and this form is fixed (keys in this order, two-column indent).
  const size_t indent = depth > 0 ? static_cast<size_t>(depth) * kJsonIndent : 0;
  // The string starts with the blanks for the first line, which appendJson does not write itself.
  std::string out(indent, ' ');
  appendJson(out, node, indent);
  return out;
}

// The same preconditions hold as for the XML form: a non-null element whose tree is already
// complete.
std::string renderJson(const CciElement* element, int depth) {
  const size_t indent = depth > 0 ? static_cast<size_t>(depth) * kJsonIndent : 0;
  std::string out(indent, ' ');
  appendJson(out, *element, indent);
  return out;
}

TreeFormat detectFormat(std::string_view text) {
  size_t i = 0;
  // A UTF-8 byte order mark is no content.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                             text[i] == '\n')) {
    ++i;
  }
  // Only the first character that is not blank decides. Everything but '<' counts as JSON,
  // including empty text, whose error then comes from the JSON reader.
  return i < text.size() && text[i] == '<' ? TreeFormat::kXml : TreeFormat::kJson;
}

std::vector<Node> parseTrees(std::string_view text, TreeFormat format) {
  std::vector<Node> trees;
  if (format == TreeFormat::kJson) {
    Json document;
    try {
      document = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& error) {
      int line = 0;
      int column = 0;
      // The library counts bytes from 1, while lineAndColumn wants an offset from 0.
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
    // An array is a list of trees, and an empty one gives an empty result. Anything else is read
    // as a single tree, where nodeFromJson refuses what is not an object.
    if (document.is_array()) {
      for (size_t i = 0; i < document.size(); ++i) {
        trees.push_back(nodeFromJson(document[i], "/" + std::to_string(i), 0));
      }
    } else {
      trees.push_back(nodeFromJson(document, "", 0));
    }
    return trees;
  }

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
    // A fragment may hold several top elements, so the single root has to be enforced here.
    if (child.type() == pugi::node_element && ++elements > 1) {
      reader.fail(child, "a second root element (several trees go inside <messages>)");
    }
  }
  pugi::xml_node top = document.document_element();
  // For the same reason a text holding, say, only a comment parses without error and has to be
  // caught here.
  if (!top) throw RenderError("XML tree: no element");
  if (std::string_view(top.name()) == kListElement && !top.attribute("type")) {
    // The loop never runs twice: the first attribute found already ends in an error.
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

// The opening of the document is written at once. Each tree then goes through addRendered, and
// finish must be called for a list to be closed.
RenderedList::RenderedList(std::ostream& out, bool xml, bool list)
    : out_(out), xml_(xml), list_(list) {
  if (xml_) out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (list_) out_ << (xml_ ? "<messages>\n" : "[");
}

void RenderedList::addRendered(const std::string& text) {
  // The separator is written before a JSON tree because its text ends without a newline and it is
  // not yet known whether another follows. XML trees end their own line and need none.
  if (!xml_ && list_) out_ << (count_ == 0 ? "\n" : ",\n");
  out_ << text;
  if (!xml_ && !list_) out_ << '\n';
  ++count_;
}

void RenderedList::finish() {
  // A second call writes nothing, so calling it twice does not close the list twice.
  if (finished_) return;
  finished_ = true;
  if (!list_) return;
  // An empty JSON list comes out as [] on one line; otherwise the bracket first ends the line of
  // the last tree.
  out_ << (xml_ ? "</messages>\n" : (count_ == 0 ? "]\n" : "\n]\n"));
}

TreeListWriter::TreeListWriter(std::ostream& out, TreeFormat format, bool list)
    : format_(format), frame_(out, format == TreeFormat::kXml, list) {}

std::string TreeListWriter::render(const Node& node) const {
  // Inside a list the trees stand one level deeper than the wrapper. Rendering writes nothing to
  // the stream; the text is passed on separately.
  int depth = frame_.list() ? 1 : 0;
  return format_ == TreeFormat::kXml ? renderXml(node, depth) : renderJson(node, depth);
}

// ---- TreeReader ----------------------------------------------------------------------

namespace {

constexpr size_t kReadChunk = size_t{1} << 16;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The scanning state of a TreeReader. Positions are indexes into buffer, valid until drop()
// removes text before them. Each tree is first read completely into the buffer and then parsed, so
// memory follows the largest tree in a list and not the length of the list.
struct TreeReader::State {
  // Set only by TreeReader::open; otherwise the stream belongs to the caller and has to outlive
  // the reader.
  std::unique_ptr<std::istream> owned;
  std::istream* in = nullptr;
  bool formatKnown = false;
  TreeFormat format = TreeFormat::kJson;
  // The text read and not yet dropped: buffer[0] is byte `dropped` of the whole text, at line
  // `line`, column `column`.
  std::string buffer;
  size_t dropped = 0;
  int line = 1;
  int column = 1;
  bool eof = false;
  size_t pos = 0;  // the next byte to look at, in buffer
  // kStart leads to kList or kSingleDone, and both lead to kEnd, from where next() keeps returning
  // false.
  enum class Stage { kStart, kList, kSingleDone, kEnd } stage = Stage::kStart;
  bool list = false;
  size_t count = 0;

  // Reads more; false at the end of the input.
  bool fill() {
    if (eof) return false;
    size_t at = buffer.size();
    // The buffer may move here, so no view or pointer into it may be held across a call that can
    // read. Callers keep indexes and take their views once the scan is done.
    buffer.resize(at + kReadChunk);
    in->read(buffer.data() + at, static_cast<std::streamsize>(kReadChunk));
    auto got = static_cast<size_t>(in->gcount());
    buffer.resize(at + got);
    // A short read still counts as success; the end is noted only by the next call, which gets
    // nothing. A stream that went bad is an error and not an end.
    if (got == 0) {
      if (in->bad()) throw RenderError("cannot read the tree text");
      eof = true;
      return false;
    }
    return true;
  }
  // Whether buffer[i] exists, reading as needed.
  bool have(size_t i) {
    while (i >= buffer.size()) {
      if (!fill()) return false;
    }
    return true;
  }
  bool startsWith(size_t i, std::string_view what) {
    // Testing the last byte needed is enough, since have() reads until it is there. Text that ends
    // earlier simply does not match.
    if (!have(i + what.size() - 1)) return false;
    return std::string_view(buffer).substr(i, what.size()) == what;
  }
  // The first position of `what` from i on, or npos.
  size_t find(size_t i, std::string_view what) {
    size_t from = i;
    while (true) {
      size_t found = buffer.find(what, from);
      if (found != std::string::npos) return found;
      // The searched text may be split between two chunks. For "-->" the next search starts two
      // bytes before the old end, which catches a "--" already read, but never before i.
      if (buffer.size() >= what.size()) from = std::max(i, buffer.size() - what.size() + 1);
      if (!fill()) return std::string::npos;
    }
  }
  size_t skipBlanks(size_t i) {
    while (have(i) && isBlank(buffer[i])) ++i;
    return i;
  }

  // Line and column of buffer position i (at or after 0).
  void where(size_t i, int& atLine, int& atColumn) const {
    atLine = line;
    atColumn = column;
    // Counts from the start of the buffer each time, so line and column must describe buffer[0];
    // drop() keeps that true.
    for (size_t k = 0; k < i && k < buffer.size(); ++k) {
      if (buffer[k] == '\n') {
        ++atLine;
        atColumn = 1;
      } else if ((static_cast<unsigned char>(buffer[k]) & 0xC0) != 0x80) {
        ++atColumn;
      }
    }
  }
  // Forgets the text before i, keeping count of lines and columns.
  void drop(size_t i) {
    where(i, line, column);
    // The position is computed first, while the text to be counted is still there. Every index the
    // caller holds other than pos has to be moved by i as well.
    buffer.erase(0, i);
    dropped += i;
    pos -= i;
  }

  [[noreturn]] void fail(size_t i, const std::string& what) const {
    int atLine = 0;
    int atColumn = 0;
    where(i, atLine, atColumn);
    throw RenderError((format == TreeFormat::kXml ? "XML tree: line " : "JSON tree: line ") +
                          std::to_string(atLine) + ", column " + std::to_string(atColumn) +
                          ": " + what,
                      atLine, atColumn);
  }

  void detect() {
    if (formatKnown) return;
    // Looks without consuming: pos is not moved, and the readers skip the byte order mark and
    // blanks again themselves.
    size_t i = startsWith(0, "\xEF\xBB\xBF") ? 3 : 0;
    i = skipBlanks(i);
    format = have(i) && buffer[i] == '<' ? TreeFormat::kXml : TreeFormat::kJson;
    formatKnown = true;
  }

  // ---- JSON ----

  // One past the JSON value that starts at i (not a blank); at the end of the text when it
  // does not end (the parser then says what is wrong).
  size_t jsonValueEnd(size_t i) {
    char first = buffer[i];
    if (first != '{' && first != '[' && first != '"') {
      // A number or a word ends at the first blank or delimiter. Such a value is no tree, but
      // cutting it out lets the parser or nodeFromJson name the problem.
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
          // Skips the escaped character, so the quote in \" does not end the string.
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
        // Brackets are counted without checking that their kinds match; a mismatch reaches the
        // parser, which reports it.
        if (depth == 0 || --depth == 0) return i + 1;
      }
    }
    return buffer.size();
  }

  // Parses buffer[start, end) as one tree. The path is the prefix for errors about its content,
  // empty for a single tree and "/2" for the third of a list, just as in parseTrees.
  Node jsonTree(size_t start, size_t end, const std::string& path) {
    std::string_view text = std::string_view(buffer).substr(start, end - start);
    Json document;
    try {
      document = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& error) {
      std::string what = error.what();
      size_t colon = what.find("syntax error");
      if (colon != std::string::npos) what = what.substr(colon);
      // The parser's position counts from the slice, so start is added before fail() turns it into
      // a line and column.
      fail(start + (error.byte > 0 ? error.byte - 1 : 0), what);
    } catch (const Json::exception& error) {
      throw RenderError(std::string("JSON tree: ") + error.what());
    }
    return nodeFromJson(document, path, 0);
  }

  bool nextJson(Node& tree) {
    if (stage == Stage::kStart) {
      size_t i = startsWith(0, "\xEF\xBB\xBF") ? 3 : 0;
      i = skipBlanks(i);
      if (!have(i)) fail(i, "syntax error: no tree");
      if (buffer[i] == '[') {
        list = true;
        stage = Stage::kList;
        pos = skipBlanks(i + 1);
        // Only an empty list may end here. After a comma a ']' gives an empty slice instead, which
        // the parser refuses.
        if (have(pos) && buffer[pos] == ']') return endJsonList(pos + 1);
      } else {
        size_t end = jsonValueEnd(i);
        tree = jsonTree(i, end, "");
        pos = end;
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
    // Frees the trees already delivered; pos is 0 afterwards.
    drop(pos);
    size_t end = jsonValueEnd(pos);
    tree = jsonTree(pos, end, "/" + std::to_string(count));
    ++count;
    size_t i = skipBlanks(end);
    if (!have(i)) fail(i, "syntax error: the list of trees does not end");
    if (buffer[i] == ',') {
      pos = skipBlanks(i + 1);
    } else if (buffer[i] == ']') {
      // The end of the list is checked together with its last tree, so text after the ']' makes
      // this call throw instead of returning that tree.
      endJsonList(i + 1);
    } else {
      fail(i, "syntax error: expected ',' or ']' after a tree");
    }
    return true;
  }

  bool endJsonList(size_t after) {
    size_t i = skipBlanks(after);
    if (have(i)) fail(i, "syntax error: text after the list of trees");
    stage = Stage::kEnd;
    return false;
  }

  // ---- XML ----

  // Past comments, processing instructions and declarations from i on (and blanks); returns
  // where something else starts.
  size_t skipMisc(size_t i) {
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
        // A '>' inside the brackets closes a declaration of the subset. In <!DOCTYPE a [<!ELEMENT
        // a ANY>]> only the last one ends the whole.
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

  bool elementStartsAt(size_t i) {
    return have(i + 1) && buffer[i] == '<' && buffer[i + 1] != '/' && buffer[i + 1] != '!' &&
           buffer[i + 1] != '?';
  }

  // One past the '>' of the tag that starts at i, quotes respected; npos when it does not end.
  size_t tagEnd(size_t i) {
    // Holds the open quote character, or 0 outside quotes. A '>' in an attribute value, as in <a
    // value="x>y">, does not end the tag.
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
  size_t xmlElementEnd(size_t i) {
    // Open elements so far. Only tags change it; names are not compared, because pugixml does that
    // when the slice is parsed.
    size_t depth = 0;
    while (have(i)) {
      if (buffer[i] != '<') {
        size_t next = find(i, "<");
        if (next == std::string::npos) return buffer.size();
        i = next;
        continue;
      }
      size_t end = std::string::npos;
      // Comments, CDATA sections and instructions are stepped over as a whole, since a '<' or '>'
      // inside them is no tag.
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
            // This end tag closes the element the scan began with.
            if (depth <= 1) return end;
            --depth;
          } else if (buffer[i + 1] != '!' && buffer[end - 2] != '/') {
            // The root counts 1 here and 0 in XmlReader::read, so 1001 open elements are the same
            // limit as depth 1000 there. Elements that close themselves are not counted and are
            // left to read().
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

  Node xmlTree(size_t start, size_t end) {
    std::string_view text = std::string_view(buffer).substr(start, end - start);
    pugi::xml_document document;
    unsigned flags = pugi::parse_escapes | pugi::parse_cdata | pugi::parse_fragment;
    pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
    // A negative result is not expected from the parser: its offset counts from the slice and is
    // moved to the buffer by start.
    if (!result) fail(start + static_cast<size_t>(result.offset), result.description());
    int atLine = 0;
    int atColumn = 0;
    where(start, atLine, atColumn);
    // The reader sees only the slice, so it gets the slice's own place in the document for its
    // error positions.
    XmlReader reader(text, atLine, atColumn);
    return reader.read(document.document_element(), 0);
  }

  // After the root element (or the list): nothing but blanks, comments and instructions.
  void xmlTrailer(size_t i) {
    // Reads on to the end of the input, as only then is it certain that nothing else follows.
    i = skipMisc(i);
    if (!have(i)) return;
    if (elementStartsAt(i)) fail(i, "a second root element (several trees go inside <messages>)");
    fail(i, "text outside the root element");
  }

  bool nextXml(Node& tree) {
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
      // Both forms are brought to the same end: <messages> loses one character and <messages />
      // two, then "/>" is added. The result is a complete element that pugixml can parse without
      // the rest of the document.
      bool closed = tag.size() >= 2 && tag[tag.size() - 2] == '/';
      tag.resize(tag.size() - (closed ? 2 : 1));
      tag += "/>";
      pugi::xml_document head;
      pugi::xml_parse_result result = head.load_buffer(tag.data(), tag.size(), pugi::parse_fragment,
                                                       pugi::encoding_utf8);
      pugi::xml_node top = head.document_element();
      // If the tag itself is malformed, result is false and the element is handled as a single
      // tree, whose parse then reports the error at its place.
      if (result && std::string_view(top.name()) == kListElement && !top.attribute("type")) {
        for (const pugi::xml_attribute& attribute : top.attributes()) {
          fail(i, "<messages> takes no attribute " + std::string(attribute.name()));
        }
        list = true;
        stage = Stage::kList;
        // A wrapper that closes itself is an empty list: list is true and no tree is delivered.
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
        // Takes what lies between "</" and ">": for </messages> end - i is 11 and the name has 8
        // characters. The wrapper never reaches pugixml as a whole, so its end tag has to be
        // compared here.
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
      // The element now begins at index 0, hence the new i. pos is set afresh as soon as the end
      // of the element is known.
      drop(i);
      i = 0;
      size_t end = xmlElementEnd(i);
      tree = xmlTree(i, end);
      pos = end;
      ++count;
      return true;
    }
  }
};

// Nothing is read yet; the first call of format() or next() does that.
TreeReader::TreeReader(std::istream& in) : state_(std::make_unique<State>()) {
  state_->in = &in;
}

TreeReader::TreeReader(std::istream& in, TreeFormat format) : TreeReader(in) {
  state_->format = format;
  state_->formatKnown = true;
}

// Defined here because State is complete only in this file, and unique_ptr needs the complete type
// to delete it.
TreeReader::~TreeReader() = default;

// Opened as binary so that line ends arrive unchanged and the positions in errors match the bytes
// of the file.
std::unique_ptr<TreeReader> TreeReader::open(const std::string& path) {
  auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*file) throw RenderError("cannot open " + path);
  auto reader = std::make_unique<TreeReader>(*file);
  // The stream object stays where it is when its unique_ptr is moved, so the pointer that the
  // constructor stored remains valid.
  reader->state_->owned = std::move(file);
  return reader;
}

TreeFormat TreeReader::format() {
  // May read from the stream, and so may throw, when the format was not given to the constructor.
  state_->detect();
  return state_->format;
}

// Returns false once there are no more trees. After a single tree the text behind it is checked
// only by the following call, so callers should go on until false to have trailing text refused.
bool TreeReader::next(Node& tree) {
  state_->detect();
  return state_->format == TreeFormat::kXml ? state_->nextXml(tree) : state_->nextJson(tree);
}

size_t TreeReader::count() const { return state_->count; }

// Known only after the first call of next(), which looks at the opening; before that it is false.
bool TreeReader::isList() const { return state_->list; }

}  // namespace host
