#include "csv.h"

#include "render.h"

namespace host {

namespace {

constexpr std::u16string_view kTransactionName = u"Tran";

struct RowContext {
  std::ostream& out;
  std::string prefix;  // file, message, segment and code fields with their commas
};

std::string valueText(const Node& node) {
  if (const auto* text = std::get_if<std::u16string>(&node.value)) {
    return escapeText(*text, EscapeContext::kJson);
  }
  if (const auto* number = std::get_if<int64_t>(&node.value)) return std::to_string(*number);
  return std::string();
}

bool isField(const Node& node) {
  return node.type != NodeType::kName || !std::holds_alternative<std::monostate>(node.value);
}

// Writes the rows of the elements under parent, whose path so far is path.
void writeChildren(RowContext& context, const Node& parent, const std::string& path) {
  for (size_t i = 0; i < parent.children.size(); ++i) {
    const Node& child = parent.children[i];
    size_t occurrence = 0;
    for (size_t k = 0; k < i; ++k) {
      if (parent.children[k].name == child.name) ++occurrence;
    }
    std::string name = escapeText(child.name, EscapeContext::kJson);
    std::string childPath = path.empty() ? name : path + "." + name;
    if (isField(child)) {
      context.out << context.prefix << csvField(childPath) << ',' << occurrence << ','
                  << csvField(valueText(child)) << "\r\n";
    }
    if (!child.children.empty()) {
      if (occurrence > 0) childPath += "[" + std::to_string(occurrence) + "]";
      writeChildren(context, child, childPath);
    }
  }
}

std::string codeFromName(const std::u16string& name) {
  if (name.size() < 5 || name[0] != u'_') return std::string();
  return escapeText(std::u16string_view(name).substr(1, 4), EscapeContext::kJson);
}

}  // namespace

std::string csvField(std::string_view text) {
  bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  for (char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
  }
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void writeCsvHeader(std::ostream& out) {
  out << "file,message,segment,code,path,occurrence,value\r\n";
}

void writeCsvRows(std::ostream& out, std::string_view file, size_t messageIndex,
                  const Node& root, const std::vector<std::string>& segmentCodes) {
  size_t segmentIndex = 0;
  auto writeSegment = [&](const Node& segment) {
    std::string code =
        segmentIndex < segmentCodes.size() ? segmentCodes[segmentIndex] : codeFromName(segment.name);
    RowContext context{out, csvField(file) + ',' + std::to_string(messageIndex) + ',' +
                                std::to_string(segmentIndex) + ',' + csvField(code) + ','};
    std::string name = escapeText(segment.name, EscapeContext::kJson);
    if (isField(segment)) {
      out << context.prefix << csvField(name) << ",0," << csvField(valueText(segment)) << "\r\n";
    }
    writeChildren(context, segment, name);
    ++segmentIndex;
  };
  for (const Node& child : root.children) {
    if (child.type == NodeType::kName && child.name == kTransactionName) {
      for (const Node& segment : child.children) writeSegment(segment);
    } else {
      writeSegment(child);
    }
  }
}

}  // namespace host
