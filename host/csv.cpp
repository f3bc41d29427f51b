#include "csv.h"

#include <charconv>
#include <unordered_map>

#include "al3/segment.h"
#include "render.h"

namespace host {

namespace {

constexpr std::u16string_view kTransactionName = u"Tran";
// Past this many children the occurrences are counted in a map rather than by looking back.
constexpr size_t kLookBackChildren = 32;

void appendNumber(std::string& out, uint64_t number) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  (void)ec;
  out.append(digits, end);
}

// A CSV field, quoted when it must be, appended to out.
void appendCsvField(std::string& out, std::string_view text) {
  bool quote = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  if (!quote) quote = text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quote) {
    out += text;
    return;
  }
  out += '"';
  for (size_t start = 0;;) {
    size_t q = text.find('"', start);
    if (q == std::string_view::npos) {
      out.append(text, start);
      break;
    }
    out.append(text, start, q + 1 - start);
    out += '"';  // doubled
    start = q + 1;
  }
  out += '"';
}

void appendValue(std::string& out, const Node& node) {
  if (const auto* text = std::get_if<std::u16string>(&node.value)) {
    appendCsvField(out, escapeText(*text, EscapeContext::kJson));
  } else if (const auto* number = std::get_if<int64_t>(&node.value)) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, *number);
    (void)ec;
    out.append(digits, end);
  }
}

bool isField(const Node& node) {
  return node.type != NodeType::kName || !std::holds_alternative<std::monostate>(node.value);
}

struct Rows {
  std::string& out;
  std::string prefix;  // file, message, segment and code fields with their commas

  void row(std::string_view path, size_t occurrence, const Node& node) {
    out += prefix;
    appendCsvField(out, path);
    out += ',';
    appendNumber(out, occurrence);
    out += ',';
    appendValue(out, node);
    out += "\r\n";
  }

  // The rows of the elements under parent, whose path so far is path.
  void children(const Node& parent, const std::string& path) {
    const std::vector<Node>& nodes = parent.children;
    std::unordered_map<std::u16string_view, size_t> seen;
    const bool counted = nodes.size() > kLookBackChildren;
    std::string childPath;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Node& child = nodes[i];
      size_t occurrence = 0;
      if (counted) {
        occurrence = seen[child.name]++;
      } else {
        for (size_t k = 0; k < i; ++k) {
          if (nodes[k].name == child.name) ++occurrence;
        }
      }
      childPath = path;
      if (!path.empty()) childPath += '.';
      childPath += escapeText(child.name, EscapeContext::kJson);
      if (isField(child)) row(childPath, occurrence, child);
      if (!child.children.empty()) {
        if (occurrence > 0) {
          childPath += '[';
          appendNumber(childPath, occurrence);
          childPath += ']';
        }
        children(child, childPath);
      }
    }
  }
};

}  // namespace

std::string codeOfSegmentName(const std::u16string& name) {
  if (name.size() < 1 + al3::kCodeLength || name[0] != u'_') return std::string();
  return escapeText(std::u16string_view(name).substr(1, al3::kCodeLength), EscapeContext::kJson);
}

std::string csvField(std::string_view text) {
  std::string out;
  appendCsvField(out, text);
  return out;
}

void writeCsvHeader(std::ostream& out) {
  out << "file,message,segment,code,path,occurrence,value\r\n";
}

void appendCsvRows(std::string& out, std::string_view file, size_t messageIndex,
                   const Node& root, const std::vector<std::string>& segmentCodes) {
  size_t segmentIndex = 0;
  std::string filePrefix;
  appendCsvField(filePrefix, file);
  filePrefix += ',';
  appendNumber(filePrefix, messageIndex);
  filePrefix += ',';
  auto writeSegment = [&](const Node& segment) {
    Rows rows{out, filePrefix};
    appendNumber(rows.prefix, segmentIndex);
    rows.prefix += ',';
    appendCsvField(rows.prefix, segmentIndex < segmentCodes.size() ? segmentCodes[segmentIndex]
                                                                  : codeOfSegmentName(segment.name));
    rows.prefix += ',';
    std::string name = escapeText(segment.name, EscapeContext::kJson);
    if (isField(segment)) rows.row(name, 0, segment);
    rows.children(segment, name);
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

void writeCsvRows(std::ostream& out, std::string_view file, size_t messageIndex,
                  const Node& root, const std::vector<std::string>& segmentCodes) {
  std::string rows;
  appendCsvRows(rows, file, messageIndex, root, segmentCodes);
  out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
}

}  // namespace host
