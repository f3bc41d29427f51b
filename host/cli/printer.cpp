/*
 * Turns trees into text and writes them to one stream, going quiet after the first lost write.
 * Rendering reads only settings fixed in the constructor, so it can run apart from printing.
 * print() then sends CSV text straight to the stream and hands XML or JSON to a list writer made
 * on first use. Each write is preceded by errno = 0 and followed by a status check, which takes
 * its reason from errno.
 */
#include "host/cli/printer.h"

#include <cerrno>
#include <cstring>
#include <sstream>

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

TreePrinter::TreePrinter(std::ostream& out, const std::string& format, bool list)
    : out_(out), list_(list), status_(out) {
  if (format == "xml") {
    format_ = host::TreeFormat::kXml;
  } else if (format == "json") {
    format_ = host::TreeFormat::kJson;
  } else {
    csv_ = true;
    errno = 0;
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
    // As the list writer renders: nested one level inside a list.
    int depth = list_ ? 1 : 0;
    return format_ == host::TreeFormat::kXml ? host::renderXml(root, depth)
                                             : host::renderJson(root, depth);
  }
  // The rows carry no header: the constructor has written it once, so the rows of several messages
  // can simply follow each other.
  std::ostringstream rows;
  host::writeCsvRows(rows, file, index, root, codes);
  return std::move(rows).str();
}

void TreePrinter::print(const std::string& text) {
  if (status_.failed()) return;
  errno = 0;
  if (csv_) {
    out_ << text;
  } else {
    if (!writer_) writer_ = std::make_unique<host::TreeListWriter>(out_, format_, list_);
    writer_->addRendered(text);
  }
  status_.check();
}

void TreePrinter::finish() {
  if (!csv_ && !status_.failed()) {
    // No tree came: an empty list is the document that holds what parsed.
    if (!writer_) writer_ = std::make_unique<host::TreeListWriter>(out_, format_, true);
    errno = 0;
    writer_->finish();
    status_.check();
  }
  // This part runs for CSV too, and after an earlier failure, where check() keeps the first
  // reason.
  errno = 0;
  out_.flush();
  status_.check();
}

}  // namespace acordhost
