// Prints trees as XML, JSON or CSV rows: each message is rendered on its own (on any thread)
// and printed in the order of the messages.
#ifndef ACORD_HOST_CLI_PRINTER_H_
#define ACORD_HOST_CLI_PRINTER_H_

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/node.h"
#include "host/render.h"

namespace acordhost {

class TreePrinter {
 public:
  // format: "xml", "json" or "csv"; list: the trees print as one list (a JSON array, an XML
  // document of several messages) rather than a single tree.
  TreePrinter(std::ostream& out, const std::string& format, bool list);

  // CSV rows need the segment codes of the message.
  bool wantsCodes() const { return writer_ == nullptr; }

  void add(const host::Node& root, const std::string& file, size_t index,
           const std::vector<std::string>& codes);

  // The text of one message, independent of what was printed before: safe on any thread.
  std::string render(const host::Node& root, const std::string& file, size_t index,
                     const std::vector<std::string>& codes) const;

  // Prints what render() gave, in the order of the messages.
  void print(const std::string& text);

  void finish();

 private:
  std::ostream& out_;
  std::unique_ptr<host::TreeListWriter> writer_;
};

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_PRINTER_H_
