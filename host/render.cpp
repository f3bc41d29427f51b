// What both forms share, and the entry points that choose between them: RenderError, the
// escape both ways (escapeText, unescapeText; the rules are in render_internal.h), which form
// a text is in (detectFormat), reading a whole text (parseTrees, which render_xml.cpp or
// render_json.cpp reads), the frame around a list of rendered trees (RenderedList,
// TreeListWriter) and the streaming TreeReader's own methods (its buffer is in
// render_internal.h, each form's reading in that form's file).
#include "render.h"

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "host/render_internal.h"

namespace host {

using namespace render_detail;

RenderError::RenderError(const std::string& what, int line, int column)
    : std::runtime_error(what), line_(line), column_(column) {}

// Names go through appendXmlName because the empty name is written as the tag `_x_`, so a name
// that really is "_x_" has to become `_x005F_x_`. Layer::kNone adds no markup or string quoting:
// '&' and '"' come out unchanged, and the result is not yet an attribute value or a JSON string.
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

std::u16string unescapeText(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // startsEscape has checked that all seven bytes exist and that the four digits are hex, which
    // hexValue relies on. The unit is appended without pairing, so an unpaired surrogate survives
    // the round trip. Reading resumes after the whole escape: `_x005F_x_` gives '_' and then the
    // literal "x_".
    if (startsEscape(text, i)) {
      char16_t unit = 0;
      for (size_t k = i + 2; k < i + 6; ++k) {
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
    // Lead bytes 80 to C1 and F5 to FF leave length at 0 and fail here. The size test must come
    // before the loop, which reads text[i + k] unchecked.
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
      } else {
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
    // Example: U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its low ten bits
    // 0x200 give DE00.
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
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
  // Empty or blank text counts as JSON. TreeReader::State::detect applies the same rule to a
  // stream, so change both together.
  return i < text.size() && text[i] == '<' ? TreeFormat::kXml : TreeFormat::kJson;
}

std::vector<Node> parseTrees(std::string_view text, TreeFormat format) {
  return format == TreeFormat::kJson ? parseJsonTrees(text) : parseXmlTrees(text);
}

RenderedList::RenderedList(std::ostream& out, bool xml, bool list)
    : out_(out), xml_(xml), list_(list) {
  if (xml_) out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (list_) out_ << (xml_ ? "<messages>\n" : "[");
}

// JSON separators go before each item, as the number of items is not known ahead: two items in a
// list give "[\nA,\nB\n]\n". XML text gets nothing added, so a line break after it must already be
// in the text.
void RenderedList::addRendered(const std::string& text) {
  if (!xml_ && list_) out_ << (count_ == 0 ? "\n" : ",\n");
  out_ << text;
  if (!xml_ && !list_) out_ << '\n';
  ++count_;
}

// No destructor calls this, so a list stays open until the caller does. An empty JSON list comes
// out as "[]".
void RenderedList::finish() {
  if (finished_) return;
  finished_ = true;
  if (!list_) return;
  out_ << (xml_ ? "</messages>\n" : (count_ == 0 ? "]\n" : "\n]\n"));
}

TreeListWriter::TreeListWriter(std::ostream& out, TreeFormat format, bool list)
    : format_(format), frame_(out, format == TreeFormat::kXml, list) {}

// Trees in a list sit one level inside the wrapper, hence depth 1.
std::string TreeListWriter::render(const Node& node) const {
  int depth = frame_.list() ? 1 : 0;
  return format_ == TreeFormat::kXml ? renderXml(node, depth) : renderJson(node, depth);
}

// Only the pointer is kept, so the stream must outlive the reader. Nothing is read before format()
// or next().
TreeReader::TreeReader(std::istream& in) : state_(std::make_unique<State>()) {
  state_->in = &in;
}

TreeReader::TreeReader(std::istream& in, TreeFormat format) : TreeReader(in) {
  state_->format = format;
  state_->formatKnown = true;
}

// Defined here because State is incomplete in render.h and unique_ptr needs the whole type to
// delete it.
TreeReader::~TreeReader() = default;

std::unique_ptr<TreeReader> TreeReader::open(const std::string& path) {
  auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*file) throw RenderError("cannot open " + path);
  auto reader = std::make_unique<TreeReader>(*file);
  // Moving the unique_ptr leaves the stream object where it is, so the pointer in state_->in stays
  // valid.
  reader->state_->owned = std::move(file);
  return reader;
}

// Unless the format was given, the first call reads from the stream and can throw RenderError.
TreeFormat TreeReader::format() {
  state_->detect();
  return state_->format;
}

bool TreeReader::next(Node& tree) {
  state_->detect();
  return state_->format == TreeFormat::kXml ? state_->nextXml(tree) : state_->nextJson(tree);
}

size_t TreeReader::count() const { return state_->count; }

bool TreeReader::isList() const { return state_->list; }

}  // namespace host
