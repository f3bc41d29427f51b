// The fields view as JSON, XML and CSV.
#include <pugixml.hpp>

#include <sstream>

#include "render.h"
#include "views.h"

namespace host {

namespace {

constexpr size_t kIndent = 2;

// Writes a quoted JSON string: escapeText turns the UTF-16 text into UTF-8, then this loop escapes
// quotes, backslashes and control characters. Bytes from 0x80 up, the parts of multi-byte
// characters, are copied unchanged.
void appendJsonString(std::string& out, std::u16string_view text) {
  const std::string utf8 = escapeText(text, EscapeContext::kJson);
  out += '"';
  for (char c : utf8) {
    // char may be signed; without the unsigned copy, bytes from 0x80 up would compare as negative,
    // pass the test below 0x20 and be written as control escapes.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0x0F];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Numbers are copied as text and not passed through a double, so 115.00 keeps its two fraction
// digits and long numbers lose none. Dates and times are quoted like text.
void appendJsonValue(std::string& out, const TypedValue& value) {
  if (value.type == FieldType::kNumber || value.type == FieldType::kBoolean) {
    // Both are ASCII made by the typing rules: a JSON number, true or false.
    for (char16_t c : value.value) out += static_cast<char>(c);
  } else {
    appendJsonString(out, value.value);
  }
}

// One field as an object on a single line, in both forms; the caller adds the indentation,
// separator and line end. A field without a label has no "label" key, even when labels are asked
// for.
void appendJsonField(std::string& out, const ViewField& field, const ViewOptions& options) {
  const char* colon = options.compact ? ":" : ": ";
  const char* comma = options.compact ? "," : ", ";
  out += "{\"name\"";
  out += colon;
  appendJsonString(out, field.name);
  out += comma;
  out += "\"value\"";
  out += colon;
  appendJsonValue(out, field.value);
  if (options.labels && field.label) {
    out += comma;
    out += "\"label\"";
    out += colon;
    appendJsonString(out, *field.label);
  }
  out += '}';
}

// The result goes to pugixml as plain text; pugixml itself writes characters such as & and < as
// entities when it prints.
std::string xmlValue(std::u16string_view text) { return escapeText(text, EscapeContext::kXmlValue); }

// A cell as RFC 4180 writes it: quoted when it holds a comma, a quote, CR or LF, or begins or
// ends with a blank; quotes inside doubled.
std::string csvCell(std::string_view text) {
  // The apostrophe has to be added before quoting: once quoted, the cell would begin with a quote
  // and its "=" would no longer be seen. So =A1,"x" becomes '=A1,"x" and then "'=A1,""x""".
  const std::string safe = spreadsheetSafe(text);
  bool quote = !safe.empty() && (safe.front() == ' ' || safe.back() == ' ');
  for (char c : safe) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
  }
  if (!quote) return safe;
  std::string out = "\"";
  for (char c : safe) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The kJson context serves here only to get UTF-8 text; the CSV quoting is left to csvCell.
std::string csvText(std::u16string_view text) {
  return csvCell(escapeText(text, EscapeContext::kJson));
}

}  // namespace

// Compact and pretty forms carry the same keys, so a key added to one belongs in the other too.
// The segment's index, metadata file, typed and tolerated are not written. The compact form
// ignores depth.
std::string renderFieldsJson(const FieldsView& view, const ViewOptions& options, int depth) {
  std::string out;
  if (options.compact) {
    out += "{\"segments\":[";
    for (size_t s = 0; s < view.segments.size(); ++s) {
      const ViewSegment& segment = view.segments[s];
      if (s > 0) out += ',';
      out += "{\"code\":";
      appendJsonString(out, segment.code);
      out += ",\"transaction\":" + std::to_string(segment.transaction) + ",\"fields\":[";
      for (size_t f = 0; f < segment.fields.size(); ++f) {
        if (f > 0) out += ',';
        appendJsonField(out, segment.fields[f], options);
      }
      out += "]}";
    }
    out += "]}";
    return out;
  }
  // A negative depth counts as 0. With depth 1 the pad is 2 blanks, so a field, at level 4, starts
  // after 2 + 8 = 10 blanks.
  const std::string pad(depth > 0 ? static_cast<size_t>(depth) * kIndent : 0, ' ');
  // Writes only the blanks in front of a line; the line end before it is up to the code around the
  // call.
  auto line = [&](size_t level) { out += pad + std::string(level * kIndent, ' '); };
  line(0);
  out += "{\n";
  line(1);
  out += "\"segments\": [";
  for (size_t s = 0; s < view.segments.size(); ++s) {
    const ViewSegment& segment = view.segments[s];
    // The separator goes in front of each item, so no comma follows the last one.
    out += s > 0 ? ",\n" : "\n";
    line(2);
    out += "{\n";
    line(3);
    out += "\"code\": ";
    appendJsonString(out, segment.code);
    out += ",\n";
    line(3);
    out += "\"transaction\": " + std::to_string(segment.transaction) + ",\n";
    line(3);
    out += "\"fields\": [";
    for (size_t f = 0; f < segment.fields.size(); ++f) {
      out += f > 0 ? ",\n" : "\n";
      line(4);
      appendJsonField(out, segment.fields[f], options);
    }
    // An empty list skips the line break and closes on the same line, as []. The segments list
    // below does the same.
    if (!segment.fields.empty()) {
      out += '\n';
      line(3);
    }
    out += "]\n";
    line(2);
    out += '}';
  }
  if (!view.segments.empty()) {
    out += '\n';
    line(1);
  }
  out += "]\n";
  line(0);
  out += '}';
  return out;
}

// Builds the tree in memory and prints it from the message node, not the document, so no XML
// declaration comes out and the text can stand inside a larger document.
std::string renderFieldsXml(const FieldsView& view, const ViewOptions& options, int depth) {
  pugi::xml_document document;
  pugi::xml_node message = document.append_child("message");
  for (const ViewSegment& segment : view.segments) {
    pugi::xml_node element = message.append_child("segment");
    // pugixml copies the characters it is given, so the temporary strings may end with each
    // statement.
    element.append_attribute("code") = xmlValue(segment.code).c_str();
    element.append_attribute("index") = std::to_string(segment.index).c_str();
    element.append_attribute("transaction") = std::to_string(segment.transaction).c_str();
    for (const ViewField& field : segment.fields) {
      pugi::xml_node child = element.append_child("field");
      child.append_attribute("name") = xmlValue(field.name).c_str();
      child.append_attribute("type") = fieldTypeName(field.value.type);
      if (options.labels && field.label) {
        child.append_attribute("label") = xmlValue(*field.label).c_str();
      }
      child.append_child(pugi::node_pcdata).set_value(xmlValue(field.value.value).c_str());
    }
  }
  // The depth is clamped before the cast because a negative value would become a huge unsigned
  // indentation.
  std::ostringstream out;
  message.print(out, "  ", pugi::format_indent, pugi::encoding_utf8,
                static_cast<unsigned>(depth > 0 ? depth : 0));
  return std::move(out).str();
}

// Call it once, before any rows: the byte order mark counts only as the first bytes of the output.
// The column order here must match renderFieldsCsvRows.
void writeFieldsCsvHeader(std::ostream& out, const ViewOptions& options) {
  if (options.bom) out << "\xEF\xBB\xBF";
  out << "file,message,transaction,code,segment,name,label,value\r\n";
}

std::string renderFieldsCsvRows(const FieldsView& view, std::string_view file,
                                size_t messageIndex, const ViewOptions& options) {
  std::string out;
  const std::string fileCell = csvCell(file);
  for (const ViewSegment& segment : view.segments) {
    // The first five cells, with the comma that ends the fifth; the "segment" column holds the
    // index, not the code. A full row looks like a.txt,0,1,5BPI,0,FPREM,,115.00 when there is no
    // label.
    const std::string prefix = fileCell + ',' + std::to_string(messageIndex) + ',' +
                               std::to_string(segment.transaction) + ',' +
                               csvText(segment.code) + ',' + std::to_string(segment.index) + ',';
    if (segment.fields.empty()) {
      // The prefix already ends with a comma, so two more leave name, label and value empty and
      // the row keeps its eight cells.
      out += prefix + ",,\r\n";
      continue;
    }
    for (const ViewField& field : segment.fields) {
      out += prefix + csvText(field.name) + ',';
      // Without a label the cell stays empty but its commas remain, which keeps the value in the
      // eighth column.
      if (options.labels && field.label) out += csvText(*field.label);
      out += ',' + csvText(field.value.value) + "\r\n";
    }
  }
  return out;
}

std::string spreadsheetSafe(std::string_view cell) {
  bool formula = false;
  // A lone "+" or "-" has no second character to test and passes unchanged, as does an empty cell.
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

// Works byte by byte, which suits UTF-8 because the bytes of a multi-byte character are never
// equal to a quote, backslash or blank. The output is at most as long as the input, so one
// reservation is enough.
std::string compactJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool inString = false;
  bool escaped = false;
  for (char c : json) {
    if (inString) {
      out += c;
      // The character after a backslash is taken as it is, so \" does not end the string, while in
      // "a\\" the second backslash is used up and the last quote does end it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out += c;
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out += c;
    }
  }
  return out;
}

FieldsListWriter::FieldsListWriter(std::ostream& out, Format format, bool list,
                                   const ViewOptions& options)
    : format_(format),
      options_(options),
      // Compact JSON is one message per line, never an array.
      frame_(out, format == Format::kXml, list && !(format == Format::kJson && options.compact)) {}

std::string FieldsListWriter::render(const FieldsView& view) const {
  // Inside a list each message sits one level deeper, within the array or the enclosing element.
  const int depth = frame_.list() ? 1 : 0;
  return format_ == Format::kXml ? renderFieldsXml(view, options_, depth)
                                 : renderFieldsJson(view, options_, depth);
}

}  // namespace host
