// The fields view as JSON, XML and CSV.
#include <pugixml.hpp>

#include <charconv>
#include <cstring>
#include <functional>
#include <sstream>

#include "render.h"
#include "render_internal.h"
#include "views.h"

namespace host {

namespace {

// Sets the JSON step only. printXml passes its own two-blank string to pugixml, so both must
// change together to keep the formats alike.
constexpr size_t kIndent = 2;

// Callers pass raw text: appendEscaped does the escaping between the two quotes, and text escaped
// beforehand would be escaped twice.
void appendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  render_detail::appendEscaped<EscapeContext::kJson, render_detail::Layer::kViewJsonString>(out, text);
  out += '"';
}

void appendJsonValue(std::string& out, const TypedValue& value) {
  if (value.type == FieldType::kNumber || value.type == FieldType::kBoolean) {
    // Both are ASCII made by the typing rules: a JSON number, true or false.
    for (char16_t c : value.value) out += static_cast<char>(c);
  } else {
    appendJsonString(out, value.value);
  }
}

std::string xmlValue(std::u16string_view text) { return escapeText(text, EscapeContext::kXmlValue); }

// A cell as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or LF, or begins or
// ends with a blank; quotes inside doubled.
std::string csvCell(std::string_view text) {
  // The spreadsheet rule comes first, so that the quoting is decided on the text really written:
  // =1,2 becomes '=1,2 and is then quoted because of its comma.
  const std::string safe = spreadsheetSafe(text);
  bool quote = !safe.empty() && (safe.front() == ' ' || safe.back() == ' ');
  for (char c : safe) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
  }
  if (!quote) return safe;
  std::string out = "\"";
  // Inside the quotes a"b is written as a""b.
  for (char c : safe) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

namespace {

// Writes JSON objects either on one line (compact) or one key per line, two columns per level.
class JsonOut {
 public:
  // depth is how far the whole message is indented by what surrounds it: depth 1 gives a pad of
  // two blanks in front of each line's own indent. Compact output and a depth of zero or less get
  // no pad.
  JsonOut(const ViewOptions& options, int depth)
      : compact_(options.compact),
        labels_(options.labels),
        pad_(depth > 0 && !options.compact ? static_cast<size_t>(depth) * kIndent : 0, ' ') {}

  // Hands out the growing string itself. The renderers append to it between calls and move it out
  // once the last bracket is closed.
  std::string& text() { return out_; }
  bool compact() const { return compact_; }

  // Before a key or an item at level: "," unless first, then the line break and indent.
  void item(size_t level, bool first) {
    // The class does not remember what it has written, so the caller must pass first correctly; a
    // wrong value leaves a comma missing or one too many.
    if (!first) out_ += ',';
    if (!compact_) {
      out_ += '\n';
      indent(level);
    }
  }
  void indent(size_t level) {
    out_ += pad_;
    out_.append(level * kIndent, ' ');
  }
  // The name is not escaped, so it must be a plain literal without quotes or backslashes.
  void key(const char* name) {
    out_ += '"';
    out_ += name;
    out_ += compact_ ? "\":" : "\": ";
  }
  // The end of a list or object opened at level whose items were on lines of their own.
  void close(size_t level, bool any, char bracket) {
    // An empty list keeps its closing bracket on the opening line, as [].
    if (any && !compact_) {
      out_ += '\n';
      indent(level);
    }
    out_ += bracket;
  }

  // The start of a message's object: its source, then the key "segments" and its "[".
  void openMessage(const MessageSource& source) {
    // No item() comes before the message's own brace, so its indent is written here. The object
    // and the list are left open: the renderer must end them with close(1, ..., ']') and close(0,
    // true, '}').
    if (!compact_) indent(0);
    out_ += '{';
    item(1, true);
    key("source");
    this->source(source);
    item(1, false);
    key("segments");
    out_ += '[';
  }

  // The source stays on one line in the indented form too, which is why it uses its own comma
  // instead of item(). A message that came from no archive member gets null, so the key is present
  // either way.
  void source(const MessageSource& source) {
    const char* comma = compact_ ? "," : ", ";
    out_ += '{';
    key("file");
    appendJsonString(out_, utf8ToUtf16(source.file));
    out_ += comma;
    key("member");
    if (source.member.empty()) {
      out_ += "null";
    } else {
      appendJsonString(out_, utf8ToUtf16(source.member));
    }
    out_ += comma;
    key("message");
    out_ += std::to_string(source.message);
    out_ += comma;
    key("offset");
    out_ += std::to_string(source.offset);
    out_ += '}';
  }

  // One segment object at level; children, when given, are written by nested() after the
  // fields under "children".
  template <class Children>
  void segment(const ViewSegment& segment, size_t level, const std::vector<size_t>* children,
               Children nested) {
    // Keys stand at level + 1 and list items at level + 2. Each close() must get the level of the
    // line that opened its bracket, or the indent goes wrong.
    out_ += '{';
    item(level + 1, true);
    key("id");
    out_ += std::to_string(segment.index);
    item(level + 1, false);
    key("code");
    appendJsonString(out_, segment.code);
    item(level + 1, false);
    key("transaction");
    out_ += std::to_string(segment.transaction);
    item(level + 1, false);
    key("parent");
    out_ += segment.parent ? std::to_string(*segment.parent) : std::string("null");
    item(level + 1, false);
    key("level");
    if (std::optional<std::u16string> shown = shownLevel(segment.header)) {
      appendJsonString(out_, *shown);
    } else {
      out_ += "null";
    }
    item(level + 1, false);
    key("iteration");
    if (std::optional<ShownIteration> shown = shownIteration(segment.header)) {
      // A numeric iteration is written bare, anything else as a string. The narrowing cast relies
      // on a number's text being ASCII.
      if (shown->number) {
        for (char16_t c : shown->text) out_ += static_cast<char>(c);
      } else {
        appendJsonString(out_, shown->text);
      }
    } else {
      out_ += "null";
    }
    item(level + 1, false);
    key("fields");
    out_ += '[';
    for (size_t f = 0; f < segment.fields.size(); ++f) {
      item(level + 2, f == 0);
      field(segment.fields[f]);
    }
    close(level + 1, !segment.fields.empty(), ']');
    // The key is left out when there are no children. The flat form passes nullptr, so there a
    // segment is tied to its parent only by the "parent" id.
    if (children != nullptr && !children->empty()) {
      item(level + 1, false);
      key("children");
      out_ += '[';
      for (size_t c = 0; c < children->size(); ++c) {
        item(level + 2, c == 0);
        // A child's object lies two levels below its parent's: children of a segment at level 2
        // are written at level 4.
        nested((*children)[c], level + 2);
      }
      close(level + 1, true, ']');
    }
    close(level, true, '}');
  }

 private:
  // A field takes one line. "text" and "label" appear only when labels are asked for and the view
  // has them, so a reader cannot count on either key.
  void field(const ViewField& field) {
    const char* comma = compact_ ? "," : ", ";
    out_ += '{';
    key("name");
    appendJsonString(out_, field.name);
    out_ += comma;
    key("value");
    appendJsonValue(out_, field.value);
    if (labels_ && field.text) {
      out_ += comma;
      key("text");
      appendJsonString(out_, *field.text);
    }
    if (labels_ && field.label) {
      out_ += comma;
      key("label");
      appendJsonString(out_, *field.label);
    }
    out_ += '}';
  }

  bool compact_;
  bool labels_;
  std::string pad_;
  std::string out_;
};

void appendXmlSource(pugi::xml_node message, const MessageSource& source) {
  // pugixml copies the characters into the document, so the temporary string behind c_str() may
  // end with this statement. The other attributes here rely on the same.
  message.append_attribute("file") = xmlValue(utf8ToUtf16(source.file)).c_str();
  // Without a member the attribute is absent, where JSON writes null and CSV an empty cell.
  if (!source.member.empty()) {
    message.append_attribute("member") = xmlValue(utf8ToUtf16(source.member)).c_str();
  }
  message.append_attribute("index") = std::to_string(source.message).c_str();
  message.append_attribute("offset") = std::to_string(source.offset).c_str();
}

// Returns a handle to the new element, so that the nested form can hang child segments under it.
// The fields are added before that, and therefore precede the children in the output.
pugi::xml_node appendXmlSegment(pugi::xml_node parent, const ViewSegment& segment,
                                const ViewOptions& options) {
  pugi::xml_node element = parent.append_child("segment");
  element.append_attribute("id") = std::to_string(segment.index).c_str();
  element.append_attribute("code") = xmlValue(segment.code).c_str();
  element.append_attribute("transaction") = std::to_string(segment.transaction).c_str();
  // Parent, level and iteration are left out when the segment has none, not written as empty
  // attributes.
  if (segment.parent) element.append_attribute("parent") = std::to_string(*segment.parent).c_str();
  if (std::optional<std::u16string> level = shownLevel(segment.header)) {
    element.append_attribute("level") = xmlValue(*level).c_str();
  }
  if (std::optional<ShownIteration> iteration = shownIteration(segment.header)) {
    element.append_attribute("iteration") = xmlValue(iteration->text).c_str();
  }
  for (const ViewField& field : segment.fields) {
    pugi::xml_node child = element.append_child("field");
    child.append_attribute("name") = xmlValue(field.name).c_str();
    // XML carries the value as text, so the type is named beside it; JSON shows only numbers and
    // booleans by their form.
    child.append_attribute("type") = fieldTypeName(field.value.type);
    if (options.labels && field.text) {
      child.append_attribute("text") = xmlValue(*field.text).c_str();
    }
    if (options.labels && field.label) {
      child.append_attribute("label") = xmlValue(*field.label).c_str();
    }
    child.append_child(pugi::node_pcdata).set_value(xmlValue(field.value.value).c_str());
  }
  return element;
}

std::string printXml(const pugi::xml_node& message, int depth) {
  std::ostringstream out;
  // A negative depth is raised to 0 before the cast, since as an unsigned number it would ask for
  // billions of indents.
  message.print(out, "  ", pugi::format_indent, pugi::encoding_utf8,
                static_cast<unsigned>(depth > 0 ? depth : 0));
  return std::move(out).str();
}

}  // namespace

std::string renderFieldsJson(const FieldsView& view, const ViewOptions& options, int depth) {
  JsonOut out(options, depth);
  out.openMessage(view.source);
  for (size_t s = 0; s < view.segments.size(); ++s) {
    out.item(2, s == 0);
    // Without a child list the callback is not called, so an empty lambda is enough.
    out.segment(view.segments[s], 2, nullptr, [](size_t, size_t) {});
  }
  out.close(1, !view.segments.empty(), ']');
  out.close(0, true, '}');
  return std::move(out.text());
}

std::string renderNestedJson(const FieldsView& view, const ViewOptions& options, int depth) {
  const SegmentNesting nesting = nestSegments(view);
  JsonOut out(options, depth);
  // One frame of this lambda per level: nestSegments nests no deeper than kMaxSegmentNesting.
  std::function<void(size_t, size_t)> nested = [&](size_t id, size_t level) {
    // The function hands itself on, and segment() calls it back for each child two levels deeper.
    // It is a std::function because a lambda cannot name itself. The ids index both view.segments
    // and nesting.children.
    out.segment(view.segments[id], level, &nesting.children[id], nested);
  };
  // Segments outside any transaction (the message header and trailer) first, then each
  // transaction with its own.
  out.openMessage(view.source);
  // Tells whether an item has been written yet across the whole loop, not per entry of tops, so
  // that the commas come out right.
  bool any = false;
  for (const auto& [transaction, tops] : nesting.tops) {
    // Transaction 0 stands for the segments outside any transaction. This pass takes only those,
    // and the second pass skips them.
    if (transaction != 0) continue;
    for (size_t id : tops) {
      out.item(2, !any);
      nested(id, 2);
      any = true;
    }
  }
  out.close(1, any, ']');
  out.item(1, false);
  // The key is written even when the message has no transactions; its list is then [].
  out.key("transactions");
  out.text() += '[';
  any = false;
  for (const auto& [transaction, tops] : nesting.tops) {
    if (transaction == 0) continue;
    out.item(2, !any);
    any = true;
    out.text() += '{';
    out.item(3, true);
    out.key("transaction");
    out.text() += std::to_string(transaction);
    out.item(3, false);
    out.key("segments");
    out.text() += '[';
    for (size_t t = 0; t < tops.size(); ++t) {
      out.item(4, t == 0);
      nested(tops[t], 4);
    }
    out.close(3, !tops.empty(), ']');
    out.close(2, true, '}');
  }
  out.close(1, any, ']');
  out.close(0, true, '}');
  return std::move(out.text());
}

std::string renderFieldsXml(const FieldsView& view, const ViewOptions& options, int depth) {
  pugi::xml_document document;
  pugi::xml_node message = document.append_child("message");
  appendXmlSource(message, view.source);
  for (const ViewSegment& segment : view.segments) appendXmlSegment(message, segment, options);
  return printXml(message, depth);
}

std::string renderNestedXml(const FieldsView& view, const ViewOptions& options, int depth) {
  const SegmentNesting nesting = nestSegments(view);
  pugi::xml_document document;
  pugi::xml_node message = document.append_child("message");
  appendXmlSource(message, view.source);
  // Each top segment with its descendants, depth first without recursion.
  auto addTree = [&](pugi::xml_node under, size_t top) {
    // A stack of elements still to make, each with the element it goes under. The stored node is a
    // light handle to an element that the document owns.
    std::vector<std::pair<pugi::xml_node, size_t>> pending{{under, top}};
    while (!pending.empty()) {
      // Copied out, not referenced, because pop_back() destroys the entry.
      auto [parent, id] = pending.back();
      pending.pop_back();
      pugi::xml_node element = appendXmlSegment(parent, view.segments[id], options);
      const std::vector<size_t>& children = nesting.children[id];
      // Pushed in reverse so that the first child is popped first: for children 4 and 5 the stack
      // gets 5, then 4, and 4 is written with its descendants before 5.
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        pending.emplace_back(element, *child);
      }
    }
  };
  for (const auto& [transaction, tops] : nesting.tops) {
    // Segments outside a transaction go straight under the message, the others under an element
    // for their transaction. The order is that of tops, without the two passes of the JSON form.
    pugi::xml_node under = message;
    if (transaction != 0) {
      under = message.append_child("transaction");
      under.append_attribute("number") = std::to_string(transaction).c_str();
    }
    for (size_t id : tops) addTree(under, id);
  }
  return printXml(message, depth);
}

void writeFieldsCsvHeader(std::ostream& out, const ViewOptions& options) {
  // The UTF-8 byte order mark counts only as the first bytes of the output, so the header must be
  // written before any row.
  if (options.bom) out << "\xEF\xBB\xBF";
  // The order must match renderFieldsCsvRows: its prefix fills the ten columns up to iteration,
  // and each field adds the last four.
  out << "file,member,message,offset,transaction,code,id,parent,level,iteration,name,label,"
         "value,text\r\n";
}

namespace {

using render_detail::kMaxBytesPerUnit;
using render_detail::TextBuffer;

// Whether a cell must be quoted as RFC 4180 writes it (see csvCell) or made safe for a
// spreadsheet (spreadsheetSafe): the rare cells that csvCell rewrites.
bool needsRewrite(std::string_view cell) {
  // These tests must cover whatever csvCell and spreadsheetSafe would change. A case missed here
  // would be written raw; one too many only costs a needless call.
  if (cell.empty()) return false;
  const char first = cell.front();
  if (first == '=' || first == '@' || first == '\t' || first == '\r' || first == ' ' ||
      cell.back() == ' ') {
    return true;
  }
  // A lone sign and a signed number stay as they are, such as - and -5, but -A1 is rewritten.
  if ((first == '+' || first == '-') && cell.size() > 1 && !(cell[1] >= '0' && cell[1] <= '9')) {
    return true;
  }
  for (char c : cell) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// A cell of UTF-16 text as csvText gives it, written straight into the buffer: escaped in one
// pass, then left as it is unless it is one of the rare cells to quote or make safe.
void putCsvText(TextBuffer& out, std::u16string_view text) {
  // Room for the longest escaped form is reserved up front, so the text can be written in one
  // pass. The bytes count as part of the buffer only after commit().
  char* start = out.reserve(kMaxBytesPerUnit * text.size());
  char* end = render_detail::writeEscaped<EscapeContext::kJson, render_detail::Layer::kNone>(
      start, text);
  const std::string_view cell(start, static_cast<size_t>(end - start));
  if (!needsRewrite(cell)) {
    out.commit(end);
    return;
  }
  // The rewritten cell is a string of its own, made before the buffer is used again, because cell
  // still points into that buffer.
  const std::string rewritten = csvCell(cell);
  // Ends the buffer where the cell began, so the rewritten form takes the place of the raw one.
  out.commit(start);
  char* to = out.reserve(rewritten.size());
  std::memcpy(to, rewritten.data(), rewritten.size());
  out.commit(to + rewritten.size());
}

void putBytes(TextBuffer& out, std::string_view bytes) {
  char* to = out.reserve(bytes.size());
  std::memcpy(to, bytes.data(), bytes.size());
  out.commit(to + bytes.size());
}

void putByte(TextBuffer& out, char c) {
  char* to = out.reserve(1);
  *to = c;
  out.commit(to + 1);
}

void putCount(TextBuffer& out, size_t number) {
  // A 64-bit count has at most 20 digits, so to_chars cannot run out of room.
  char* to = out.reserve(24);
  out.commit(std::to_chars(to, to + 24, number).ptr);
}

}  // namespace

std::string renderFieldsCsvRows(const FieldsView& view, const ViewOptions& options) {
  // Rows go into the calling thread's buffer; each segment's first cells are written once
  // and copied in front of each of its fields.
  TextBuffer& out = render_detail::threadTextBuffer();
  out.clear();
  // The first four cells are the same for the whole view, so they are quoted once here.
  const std::string source = csvCell(view.source.file) + ',' + csvCell(view.source.member) +
                             ',' + std::to_string(view.source.message) + ',' +
                             std::to_string(view.source.offset) + ',';
  for (const ViewSegment& segment : view.segments) {
    // Kept as an offset, not a pointer, because the buffer may move while the segment's rows are
    // added.
    const size_t prefixAt = out.view().size();
    putBytes(out, source);
    putCount(out, segment.transaction);
    putByte(out, ',');
    putCsvText(out, segment.code);
    putByte(out, ',');
    putCount(out, segment.index);
    putByte(out, ',');
    if (segment.parent) putCount(out, *segment.parent);
    putByte(out, ',');
    if (std::optional<std::u16string> level = shownLevel(segment.header)) putCsvText(out, *level);
    putByte(out, ',');
    if (std::optional<ShownIteration> iteration = shownIteration(segment.header)) {
      putCsvText(out, iteration->text);
    }
    putByte(out, ',');
    const size_t prefixSize = out.view().size() - prefixAt;
    if (segment.fields.empty()) {
      // A segment without fields still gets a row, with name, label, value and text empty, so it
      // does not vanish from the table.
      putBytes(out, ",,,\r\n");
      continue;
    }
    for (size_t f = 0; f < segment.fields.size(); ++f) {
      const ViewField& field = segment.fields[f];
      // The first field follows the prefix just written; only later fields need a copy of it.
      if (f > 0) {
        // The prefix lies in the buffer already; reserve first, as it may move the buffer.
        char* to = out.reserve(prefixSize);
        std::memcpy(to, out.view().data() + prefixAt, prefixSize);
        out.commit(to + prefixSize);
      }
      putCsvText(out, field.name);
      putByte(out, ',');
      if (options.labels && field.label) putCsvText(out, *field.label);
      putByte(out, ',');
      putCsvText(out, field.value.value);
      putByte(out, ',');
      if (options.labels && field.text) putCsvText(out, *field.text);
      putBytes(out, "\r\n");
    }
  }
  // The result is copied out before the buffer is released, since view() refers to the buffer's
  // memory.
  std::string text(out.view());
  out.release();
  return text;
}

// Puts an apostrophe before a cell that a spreadsheet would take for a formula: =A1 becomes '=A1,
// while -5 and an empty cell come back unchanged.
std::string spreadsheetSafe(std::string_view cell) {
  bool formula = false;
  if (!cell.empty()) {
    const char first = cell.front();
    if (first == '=' || first == '@' || first == '\t' || first == '\r') {
      formula = true;
    } else if ((first == '+' || first == '-') && cell.size() > 1 &&
               !(cell[1] >= '0' && cell[1] <= '9')) {
      formula = true;
    }
  }
  return formula ? "'" + std::string(cell) : std::string(cell);
}

FieldsListWriter::FieldsListWriter(std::ostream& out, Format format, bool list,
                                   const ViewOptions& options, bool nested)
    : format_(format),
      nested_(nested),
      options_(options),
      // Compact JSON is one message per line, never an array.
      frame_(out, format == Format::kXml, list && !(format == Format::kJson && options.compact)) {}

std::string FieldsListWriter::render(const FieldsView& view) const {
  // Inside a list a message is indented by one level; alone it starts at the margin.
  return renderView(view, format_, nested_, options_, frame_.list() ? 1 : 0);
}

std::string renderView(const FieldsView& view, FieldsListWriter::Format format, bool nested,
                       const ViewOptions& options, int depth) {
  // A format other than XML is rendered as JSON here; CSV goes through its own header and row
  // functions.
  if (format == FieldsListWriter::Format::kXml) {
    return nested ? renderNestedXml(view, options, depth) : renderFieldsXml(view, options, depth);
  }
  return nested ? renderNestedJson(view, options, depth) : renderFieldsJson(view, options, depth);
}

}  // namespace host
