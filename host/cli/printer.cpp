#include "host/cli/printer.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "host/csv.h"

namespace acordhost {

bool OutputStatus::check() {
  if (!failed_ && !out_) {
    failed_ = true;
    reason_ = errno != 0 ? std::strerror(errno) : "write error";
  }
  return !failed_;
}

bool OutputStatus::finish(std::ostream& err) {
  if (!failed_) {
    errno = 0;
    out_.flush();
    check();
  }
  if (failed_ && !reported_) {
    reported_ = true;
    err << "acordhost: cannot write " << name_ << ": " << reason_ << '\n';
  }
  return !failed_;
}

namespace {

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::u16string_view kTransactionName = u"Tran";

// Whether text would run as a formula in a spreadsheet: the rule of host::spreadsheetSafe, on
// UTF-16 (the escapes of the CSV form never change the first two characters' kind).
bool formulaLike(std::u16string_view text) {
  if (text.empty()) return false;
  const char16_t first = text.front();
  if (first == u'=' || first == u'@' || first == u'\t' || first == u'\r') return true;
  return (first == u'+' || first == u'-') && text.size() > 1 &&
         !(text[1] >= u'0' && text[1] <= u'9');
}

bool valueNeedsGuard(const host::Node& node) {
  const auto* text = std::get_if<std::u16string>(&node.value);
  return text != nullptr && formulaLike(*text);
}

// Whether anything at or below node needs the guard. Iterative: trees read from files may
// nest deeply.
bool treeNeedsGuard(const host::Node& top) {
  std::vector<const host::Node*> pending{&top};
  while (!pending.empty()) {
    const host::Node& node = *pending.back();
    pending.pop_back();
    if (valueNeedsGuard(node)) return true;
    for (const host::Node& child : node.children) pending.push_back(&child);
  }
  return false;
}

void guardTree(host::Node& top) {
  std::vector<host::Node*> pending{&top};
  while (!pending.empty()) {
    host::Node& node = *pending.back();
    pending.pop_back();
    if (valueNeedsGuard(node)) {
      auto& text = std::get<std::u16string>(node.value);
      text.insert(text.begin(), u'\'');
    }
    for (host::Node& child : node.children) pending.push_back(&child);
  }
}

// The segment elements of a parser root: its children, those of a Tran folder in its place.
// NodeT is host::Node or const host::Node.
template <typename NodeT>
std::vector<NodeT*> segmentsOf(NodeT& root) {
  std::vector<NodeT*> segments;
  for (NodeT& child : root.children) {
    if (child.type == host::NodeType::kName && child.name == kTransactionName) {
      for (NodeT& segment : child.children) segments.push_back(&segment);
    } else {
      segments.push_back(&child);
    }
  }
  return segments;
}

}  // namespace

std::unique_ptr<host::Node> spreadsheetSafeTree(const host::Node& root) {
  // Segment elements' names begin the path cells; values fill the value cells. Element names
  // below them are never at a cell's start.
  bool needed = false;
  for (const host::Node* segment : segmentsOf(root)) {
    if (formulaLike(segment->name) || treeNeedsGuard(*segment)) {
      needed = true;
      break;
    }
  }
  if (!needed) return nullptr;
  auto safe = std::make_unique<host::Node>(root);
  for (host::Node* segment : segmentsOf(*safe)) {
    if (formulaLike(segment->name)) segment->name.insert(segment->name.begin(), u'\'');
    guardTree(*segment);
  }
  return safe;
}

TreePrinter::TreePrinter(std::ostream& out, const std::string& format, bool list, bool compact,
                         bool bom)
    : out_(out), list_(list), status_(out) {
  if (format == "xml") {
    format_ = host::TreeFormat::kXml;
  } else if (format == "json") {
    format_ = host::TreeFormat::kJson;
    compact_ = compact;
    if (compact_) list_ = false;
  } else {
    csv_ = true;
    errno = 0;
    if (bom) out_ << kByteOrderMark;
    host::writeCsvHeader(out_);
    status_.check();
  }
}

void TreePrinter::add(const host::Node& root, const std::string& file, size_t index,
                      const std::vector<std::string>& codes) {
  print(render(root, file, index, codes));
}

std::string TreePrinter::render(const host::Node& root, const std::string& file, size_t index,
                                const std::vector<std::string>& codes) const {
  if (!csv_) {
    if (compact_) return host::compactJson(host::renderJson(root, 0));
    // As the list writer renders: nested one level inside a list.
    int depth = list_ ? 1 : 0;
    return format_ == host::TreeFormat::kXml ? host::renderXml(root, depth)
                                             : host::renderJson(root, depth);
  }
  // Every cell as a spreadsheet should see it: the file name, the codes, the names that start
  // the paths and the values.
  // A segment without a code from the bitstream (a management reply) takes the four
  // characters after the "_" of its element's name, as the rows would; guarded here.
  const std::vector<const host::Node*> segments = segmentsOf(root);
  std::vector<std::string> safeCodes;
  safeCodes.reserve(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i < codes.size()) {
      safeCodes.push_back(host::spreadsheetSafe(codes[i]));
    } else {
      const std::u16string& name = segments[i]->name;
      safeCodes.push_back(name.size() >= 5 && name[0] == u'_'
                              ? host::spreadsheetSafe(host::escapeText(
                                    std::u16string_view(name).substr(1, 4),
                                    host::EscapeContext::kJson))
                              : std::string());
    }
  }
  std::unique_ptr<host::Node> safe = spreadsheetSafeTree(root);
  std::ostringstream rows;
  host::writeCsvRows(rows, host::spreadsheetSafe(file), index, safe ? *safe : root, safeCodes);
  return std::move(rows).str();
}

void TreePrinter::print(const std::string& text) {
  if (status_.failed()) return;
  errno = 0;
  if (csv_) {
    out_ << text;
  } else if (compact_) {
    out_ << text << '\n';
  } else {
    if (!writer_) writer_ = std::make_unique<host::TreeListWriter>(out_, format_, list_);
    writer_->addRendered(text);
  }
  status_.check();
}

void TreePrinter::finish() {
  // JSON Lines of no tree is no line at all.
  if (!csv_ && !compact_ && !status_.failed()) {
    // No tree came: an empty list is the document that holds what parsed.
    if (!writer_) writer_ = std::make_unique<host::TreeListWriter>(out_, format_, true);
    errno = 0;
    writer_->finish();
    status_.check();
  }
  errno = 0;
  out_.flush();
  status_.check();
}

}  // namespace acordhost

namespace acordhost {

FieldsPrinter::FieldsPrinter(std::ostream& out, const std::string& format, bool list,
                             const host::ViewOptions& options, bool nested)
    : out_(out), list_(list), nested_(nested), options_(options), status_(out) {
  if (format == "xml") {
    format_ = host::FieldsListWriter::Format::kXml;
    options_.compact = false;
  } else if (format == "json") {
    format_ = host::FieldsListWriter::Format::kJson;
    if (options_.compact) list_ = false;
  } else {
    csv_ = true;
    errno = 0;
    host::writeFieldsCsvHeader(out_, options_);
    status_.check();
  }
}

std::string FieldsPrinter::render(const host::FieldsView& view) const {
  if (csv_) return host::renderFieldsCsvRows(view, options_);
  // As the list writer renders: nested one level inside a list.
  return host::renderView(view, format_, nested_, options_, list_ ? 1 : 0);
}

void FieldsPrinter::print(const std::string& text) {
  if (status_.failed()) return;
  errno = 0;
  if (csv_) {
    out_ << text;
  } else {
    if (!writer_) {
      writer_ = std::make_unique<host::FieldsListWriter>(out_, format_, list_, options_, nested_);
    }
    writer_->addRendered(text);
  }
  status_.check();
}

void FieldsPrinter::finish() {
  if (!csv_ && !status_.failed()) {
    // No view came: an empty list (compact JSON: nothing) is the document of what parsed.
    if (!writer_) {
      writer_ = std::make_unique<host::FieldsListWriter>(out_, format_, true, options_, nested_);
    }
    errno = 0;
    writer_->finish();
    status_.check();
  }
  errno = 0;
  out_.flush();
  status_.check();
}

}  // namespace acordhost
