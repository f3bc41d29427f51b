#include "host/cli/printer.h"

#include <cerrno>
#include <cstring>

#include "host/csv.h"

namespace acordhost {

bool OutputStatus::check() {
  if (!failed_ && !out_) {
    failed_ = true;
    // The value is meaningful only because callers clear errno just before writing; a stream that
    // fails without a system error leaves 0 and gets the generic text.
    reason_ = errno != 0 ? std::strerror(errno) : "write error";
  }
  return !failed_;
}

bool OutputStatus::finish(std::ostream& err) {
  if (!failed_) {
    errno = 0;
    // Buffered text may fail only when it is flushed, so the last check has to come after this.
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

}  // namespace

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

template <typename Root>
std::string TreePrinter::renderTree(const Root& root, const std::string& file, size_t index,
                                    const std::vector<std::string>& codes) const {
  if (!csv_) {
    if (compact_) return host::renderCompactJson(root);
    // As the list writer renders: nested one level inside a list.
    int depth = list_ ? 1 : 0;
    return format_ == host::TreeFormat::kXml ? host::renderXml(root, depth)
                                             : host::renderJson(root, depth);
  }
  // Every cell as a spreadsheet should see it: the file name, the codes, the names that start
  // the paths and the values. A segment without a code from the bitstream (a management
  // reply) takes the four characters after the "_" of its element's name, as the rows do.
  std::string rows;
  host::appendCsvRows(rows, file, index, root, codes, host::CsvCells::kSpreadsheetSafe);
  return rows;
}

std::string TreePrinter::render(const host::Node& root, const std::string& file, size_t index,
                                const std::vector<std::string>& codes) const {
  return renderTree(root, file, index, codes);
}

std::string TreePrinter::render(const CciElement& root, const std::string& file, size_t index,
                                const std::vector<std::string>& codes) const {
  return renderTree(&root, file, index, codes);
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
