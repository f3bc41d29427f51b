// What the XML and JSON halves of the renderers share and no caller sees: the constants of
// the two forms, the character rules and the escape engine behind escapeText, the names of
// the node types, positions in a text, the view the writers read a tree through (a Node or a
// message's own elements alike), and the buffer the streaming TreeReader reads its text from.
//
// Only host/render*.cpp, host/csv.cpp and the fields view's host/views.cpp (which reads the
// same tree views) and host/views_render.cpp (which writes through the same escape and
// buffer) include it. Everything is inline in this header, so that the writers'
// loops are compiled with the rules they call, as one unit: render.cpp owns escapeText and
// unescapeText, render_xml.cpp and render_json.cpp each their form, both ways.
#ifndef ACORD_HOST_RENDER_INTERNAL_H_
#define ACORD_HOST_RENDER_INTERNAL_H_

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/message.h"
#include "host/render.h"
#include "host/tree.h"
#include "host/utf8.h"

namespace host {
namespace render_detail {

// Where a wrapped list of trees is recognised: the wrapper has no type attribute.
inline constexpr const char* kListElement = "messages";
inline constexpr const char* kEmptyNameTag = "_x_";
inline constexpr int kIndentWidth = 2;
// Readers recurse per level; a hostile text nested deeper than any message is refused before
// it can exhaust the stack.
inline constexpr int kMaxDepth = 1000;

inline bool isHexDigit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return static_cast<int>(c - 'a' + 10);
}

// True when s[i] begins `_x` + four hex digits + `_`, the text a reader decodes.
template <typename Str>
bool startsEscape(const Str& s, size_t i) {
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!isHexDigit(static_cast<char32_t>(s[k]))) return false;
  }
  return true;
}

// XML 1.0 name characters, without ':' so that no name is read as a namespace prefix.
inline bool isNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool isNameChar(char32_t c) {
  return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Characters an XML 1.0 document cannot hold, not even as character references.
inline bool isXmlForbidden(char32_t c) {
  return (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF;
}

// The most bytes one UTF-16 unit becomes in any context and layer: an escape `_xHHHH_`.
inline constexpr size_t kMaxBytesPerUnit = 7;

inline char* putEscape(char* to, char16_t unit) {
  static const char kDigits[] = "0123456789ABCDEF";
  to[0] = '_';
  to[1] = 'x';
  to[2] = kDigits[(unit >> 12) & 0xF];
  to[3] = kDigits[(unit >> 8) & 0xF];
  to[4] = kDigits[(unit >> 4) & 0xF];
  to[5] = kDigits[unit & 0xF];
  to[6] = '_';
  return to + 7;
}

// c (at most U+10FFFF) as UTF-8.
inline char* putUtf8(char* to, char32_t c) {
  if (c < 0x80) {
    *to++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *to++ = static_cast<char>(0xC0 | (c >> 6));
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *to++ = static_cast<char>(0xE0 | (c >> 12));
    *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *to++ = static_cast<char>(0xF0 | (c >> 18));
    *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *to++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return to;
}

inline bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

inline std::string_view typeText(NodeType type) {
  switch (type) {
    case NodeType::kName:
      return "name";
    case NodeType::kValue:
      return "value";
    case NodeType::kNameValue:
      return "name-value";
  }
  return "name";
}

inline bool typeFromText(std::string_view text, NodeType& type) {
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

inline NodeType defaultType(const Node& node) {
  return std::holds_alternative<std::monostate>(node.value) ? NodeType::kName
                                                            : NodeType::kNameValue;
}

// Line and column (1-based) of a byte offset in text.
inline void lineAndColumn(std::string_view text, size_t offset, int& line, int& column) {
  line = 1;
  column = 1;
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

// Whether the unit at i, or the surrogate pair starting there, is written as an escape.
inline bool mustEscape(std::u16string_view text, size_t i, EscapeContext context) {
  char16_t unit = text[i];
  if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
    char32_t c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                 (static_cast<char32_t>(text[i + 1]) - 0xDC00);
    return context == EscapeContext::kXmlName && !(i == 0 ? isNameStartChar(c) : isNameChar(c));
  }
  if (isHighSurrogate(unit) || isLowSurrogate(unit)) return true;
  if (context == EscapeContext::kXmlName) return i == 0 ? !isNameStartChar(unit) : !isNameChar(unit);
  if (context == EscapeContext::kXmlValue) return isXmlForbidden(unit);
  return false;
}

// An underscore at i is escaped when the output would otherwise read as an escape there:
// "_x" and four hex digits followed by an underscore, or by a unit whose own escape starts
// with one.
inline bool underscoreStartsEscape(std::u16string_view text, size_t i, EscapeContext context) {
  if (i + 7 > text.size() || text[i] != u'_' || text[i + 1] != u'x') return false;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!isHexDigit(text[k])) return false;
  }
  return text[i + 6] == u'_' || mustEscape(text, i + 6, context);
}


// What the text goes into besides its escape context: nothing more (escapeText), an XML
// attribute value (the markup characters and tab, LF and CR as references), a JSON string of
// the tree's form (its own backslash escapes), or one of the fields view's JSON (the same but
// that control characters other than tab, LF and CR are all \u00XX, in capitals).
enum class Layer { kNone, kXmlAttribute, kJsonString, kViewJsonString };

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
      plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    } else if (layer == Layer::kXmlAttribute) {
      plain = c >= 0x20 && c != '&' && c != '<' && c != '"';
    } else if (layer == Layer::kJsonString || layer == Layer::kViewJsonString) {
      plain = c >= 0x20 && c != '"' && c != '\\';
    } else {
      plain = c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
      if (context == EscapeContext::kJson) plain = true;
    }
    table.plain[static_cast<size_t>(c)] = plain && c != '_';
  }
  return table;
}

template <EscapeContext kContext, Layer kLayer>
constexpr PlainTable kPlain = makePlainTable(kContext, kLayer);

// One ASCII unit that is not escaped, through the layer.
inline char* putLayered(char* to, char c, Layer layer) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto put = [&to](std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
  };
  if (layer == Layer::kXmlAttribute) {
    switch (c) {
      case '&': return put("&amp;");
      case '<': return put("&lt;");
      case '"': return put("&quot;");
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          // Two decimal digits, as XML character references are written here.
          char reference[5] = {'&', '#', static_cast<char>('0' + c / 10),
                               static_cast<char>('0' + c % 10), ';'};
          return put(std::string_view(reference, sizeof reference));
        }
    }
  } else if (layer == Layer::kViewJsonString) {
    static constexpr char kCapitalHex[] = "0123456789ABCDEF";
    switch (c) {
      case '"': return put("\\\"");
      case '\\': return put("\\\\");
      case '\n': return put("\\n");
      case '\r': return put("\\r");
      case '\t': return put("\\t");
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[6] = {'\\', 'u', '0', '0', kCapitalHex[(c >> 4) & 0xF],
                            kCapitalHex[c & 0xF]};
          return put(std::string_view(escape, sizeof escape));
        }
    }
  } else if (layer == Layer::kJsonString) {
    switch (c) {
      case '"': return put("\\\"");
      case '\\': return put("\\\\");
      case '\b': return put("\\b");
      case '\f': return put("\\f");
      case '\n': return put("\\n");
      case '\r': return put("\\r");
      case '\t': return put("\\t");
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[6] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
          return put(std::string_view(escape, sizeof escape));
        }
    }
  }
  *to++ = c;
  return to;
}

// Writes text escaped for the context and then for the layer at `to`, which has room for
// kMaxBytesPerUnit bytes per unit; returns the end of what was written. One pass: each unit
// is judged and written once.
template <EscapeContext kContext, Layer kLayer>
char* writeEscaped(char* to, std::u16string_view text) {
  const PlainTable& table = kPlain<kContext, kLayer>;
  const size_t size = text.size();
  // The first unit of a name has rules of its own: it never goes with a plain run.
  bool runAllowed = kContext != EscapeContext::kXmlName;
  size_t i = 0;
  while (i < size) {
    if (runAllowed) {
      while (i < size && text[i] < 0x80 && table.plain[text[i]]) *to++ = static_cast<char>(text[i++]);
      if (i == size) break;
    }
    runAllowed = true;
    char16_t unit = text[i];
    bool pair = isHighSurrogate(unit) && i + 1 < size && isLowSurrogate(text[i + 1]);
    bool escape = unit == u'_' ? underscoreStartsEscape(text, i, kContext)
                               : mustEscape(text, i, kContext);
    if (pair) {
      if (escape) {
        to = putEscape(to, unit);
        to = putEscape(to, text[i + 1]);
      } else {
        to = putUtf8(to, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                             (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      }
      i += 2;
    } else {
      if (escape) {
        to = putEscape(to, unit);
      } else if (unit < 0x80) {
        to = putLayered(to, static_cast<char>(unit), kLayer);
      } else {
        to = putUtf8(to, unit);
      }
      ++i;
    }
  }
  return to;
}

// Appends text escaped for the context and then for the layer.
template <EscapeContext kContext, Layer kLayer>
void appendEscaped(std::string& out, std::u16string_view text) {
  const size_t at = out.size();
  out.resize(at + kMaxBytesPerUnit * text.size());
  char* end = writeEscaped<kContext, kLayer>(out.data() + at, text);
  out.resize(static_cast<size_t>(end - out.data()));
}

inline void appendXmlName(std::string& out, std::u16string_view name) {
  if (name.empty()) {
    out += kEmptyNameTag;
  } else if (name == u"_x_") {
    out += "_x005F_x_";
  } else {
    appendEscaped<EscapeContext::kXmlName, Layer::kNone>(out, name);
  }
}

// The writers read a tree through these, so that they print a Node and a message's own
// elements alike.
inline std::u16string_view treeName(const Node& node) { return node.name; }
inline NodeType treeType(const Node& node) { return node.type; }
inline const std::u16string* treeText(const Node& node) {
  return std::get_if<std::u16string>(&node.value);
}
inline const int64_t* treeInteger(const Node& node) { return std::get_if<int64_t>(&node.value); }
inline bool hasChildren(const Node& node) { return !node.children.empty(); }
template <typename F>
void forEachChild(const Node& node, F&& f) {
  for (const Node& child : node.children) f(child);
}

inline std::u16string_view treeName(const Element& element) { return nameOf(&element); }
inline NodeType treeType(const Element& element) { return Message::type(&element); }
inline std::optional<std::u16string_view> treeText(const Element& element) {
  if (valueKindOf(&element) != ValueKind::kCharacter) return std::nullopt;
  return textOf(&element);
}
inline const int64_t* treeInteger(const Element& element) {
  return valueKindOf(&element) == ValueKind::kInteger ? &element.integer : nullptr;
}
inline bool hasChildren(const Element& element) { return element.firstChild != nullptr; }
template <typename F>
void forEachChild(const Element& element, F&& f) {
  for (const Element* child = element.firstChild; child != nullptr; child = child->next) {
    f(*child);
  }
}

inline void appendDecimal(std::string& out, int64_t number) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  (void)ec;  // 24 characters hold every 64-bit integer
  out.append(digits, end);
}

// An output buffer written through raw pointers: reserve() makes room for a bound, the
// writer fills what it needs of it and commit() keeps that much. Nothing is filled in ahead
// and nothing is allocated while the room lasts, so one buffer per thread, cleared and
// reused for every message, serves every message it renders.
class TextBuffer {
 public:
  // Never a null pointer, even for 0 bytes: the writers pass it to memcpy and memset.
  char* reserve(size_t bytes) {
    if (capacity_ - size_ < bytes || !data_) grow(bytes);
    return data_.get() + size_;
  }
  void commit(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
  void clear() { size_ = 0; }
  std::string_view view() const { return std::string_view(data_.get(), size_); }
  // What a buffer may keep between messages; a larger one is given back after use.
  static constexpr size_t kKeptCapacity = size_t{64} << 20;
  void release() {
    if (capacity_ > kKeptCapacity) {
      data_.reset();
      capacity_ = 0;
    }
    size_ = 0;
  }

 private:
  void grow(size_t bytes) {
    size_t capacity = std::max({capacity_ * 2, size_ + bytes, size_t{1} << 16});
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The calling thread's buffer, for renderers that return their text as a string: rendered
// here, then copied out once at its final size.
inline TextBuffer& threadTextBuffer() {
  thread_local TextBuffer buffer;
  return buffer;
}

// Copies literal text (no terminating 0) to `to`.
template <size_t N>
inline char* putLiteral(char* to, const char (&text)[N]) {
  std::memcpy(to, text, N - 1);
  return to + N - 1;
}

inline char* putSpaces(char* to, size_t count) {
  std::memset(to, ' ', count);
  return to + count;
}

inline char* putDecimal(char* to, int64_t number) {
  return std::to_chars(to, to + 24, number).ptr;  // 24 characters hold every 64-bit integer
}

inline constexpr size_t kReadChunk = size_t{1} << 16;

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace render_detail

// The streaming reader's state: the text read and not yet dropped, and where the reading
// stands. Reading ahead and finding text in the buffer are here; each form's reading of its
// trees is in that form's file.
struct TreeReader::State {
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
  enum class Stage { kStart, kList, kSingleDone, kEnd } stage = Stage::kStart;
  bool list = false;
  size_t count = 0;

  // Reads more; false at the end of the input.
  bool fill() {
    if (eof) return false;
    size_t at = buffer.size();
    buffer.resize(at + render_detail::kReadChunk);
    in->read(buffer.data() + at, static_cast<std::streamsize>(render_detail::kReadChunk));
    auto got = static_cast<size_t>(in->gcount());
    buffer.resize(at + got);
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
    if (!have(i + what.size() - 1)) return false;
    return std::string_view(buffer).substr(i, what.size()) == what;
  }
  // The first position of `what` from i on, or npos.
  size_t find(size_t i, std::string_view what) {
    size_t from = i;
    while (true) {
      size_t found = buffer.find(what, from);
      if (found != std::string::npos) return found;
      if (buffer.size() >= what.size()) from = std::max(i, buffer.size() - what.size() + 1);
      if (!fill()) return std::string::npos;
    }
  }
  size_t skipBlanks(size_t i) {
    while (have(i) && render_detail::isBlank(buffer[i])) ++i;
    return i;
  }

  // Line and column of buffer position i (at or after 0).
  void where(size_t i, int& atLine, int& atColumn) const {
    atLine = line;
    atColumn = column;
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
    buffer.erase(0, i);
    dropped += i;
    pos -= i;
  }
  // Forgets the text before pos, a tree's once it is read, and gives back the room it took:
  // the tree is then held once, not beside its text.
  void forgetTreeText() {
    drop(pos);
    buffer.shrink_to_fit();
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
    size_t i = startsWith(0, "\xEF\xBB\xBF") ? 3 : 0;
    i = skipBlanks(i);
    format = have(i) && buffer[i] == '<' ? TreeFormat::kXml : TreeFormat::kJson;
    formatKnown = true;
  }

  // The JSON form (render_json.cpp).
  size_t jsonValueEnd(size_t i);
  Node jsonTree(size_t start, size_t end, const std::string& path);
  bool nextJson(Node& tree);
  bool endJsonList(size_t after);

  // The XML form (render_xml.cpp).
  size_t skipMisc(size_t i);
  bool elementStartsAt(size_t i);
  size_t tagEnd(size_t i);
  size_t xmlElementEnd(size_t i);
  Node xmlTree(size_t start, size_t end);
  void xmlTrailer(size_t i);
  bool nextXml(Node& tree);
};

}  // namespace host

#endif  // ACORD_HOST_RENDER_INTERNAL_H_
