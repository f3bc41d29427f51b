#include "host/cli/printer.h"

#include <sstream>

#include "host/csv.h"

namespace acordhost {

namespace {

bool toFormat(const std::string& name, host::TreeFormat& format) {
  if (name == "xml") {
    format = host::TreeFormat::kXml;
  } else if (name == "json") {
    format = host::TreeFormat::kJson;
  } else {
    return false;
  }
  return true;
}

}  // namespace

TreePrinter::TreePrinter(std::ostream& out, const std::string& format, bool list) : out_(out) {
  host::TreeFormat treeFormat = host::TreeFormat::kJson;
  if (toFormat(format, treeFormat)) {
    writer_ = std::make_unique<host::TreeListWriter>(out, treeFormat, list);
  } else {
    host::writeCsvHeader(out);
  }
}

void TreePrinter::add(const host::Node& root, const std::string& file, size_t index,
                      const std::vector<std::string>& codes) {
  print(render(root, file, index, codes));
}

std::string TreePrinter::render(const host::Node& root, const std::string& file, size_t index,
                                const std::vector<std::string>& codes) const {
  if (writer_) return writer_->render(root);
  std::ostringstream rows;
  host::writeCsvRows(rows, file, index, root, codes);
  return std::move(rows).str();
}

void TreePrinter::print(const std::string& text) {
  if (writer_) {
    writer_->addRendered(text);
  } else {
    out_ << text;
  }
}

void TreePrinter::finish() {
  if (writer_) writer_->finish();
  out_.flush();
}

}  // namespace acordhost
