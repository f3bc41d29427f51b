// Prints trees as XML, JSON or CSV rows: each message is rendered on its own (on any thread)
// and printed in the order of the messages. Whatever fails, what is printed is a whole
// document: a single tree that never came prints as an empty list.
#ifndef ACORD_HOST_CLI_PRINTER_H_
#define ACORD_HOST_CLI_PRINTER_H_

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/message.h"
#include "host/node.h"
#include "host/render.h"
#include "host/views.h"

namespace acordhost {

// Watches an output stream for lost writes: the first failure is kept with the reason the
// system gave for it (errno right after the failing write).
class OutputStatus {
 public:
  explicit OutputStatus(std::ostream& out, std::string name = "standard output")
      : out_(out), name_(std::move(name)) {}

  // Call right after writing: false once anything written was lost.
  bool check();
  bool failed() const { return failed_; }
  // Flushes and checks; on a failure reports "acordhost: cannot write NAME: REASON" to err
  // (once) and returns false.
  bool finish(std::ostream& err);

 private:
  std::ostream& out_;
  std::string name_;
  bool failed_ = false;
  bool reported_ = false;
  std::string reason_;
};

class TreePrinter {
 public:
  // format: "xml", "json" or "csv"; list: the trees print as one list (a JSON array, an XML
  // document of several messages) rather than a single tree. compact: JSON Lines, one tree per
  // line and no list around them (JSON only); bom: a UTF-8 byte order mark before the CSV
  // header.
  TreePrinter(std::ostream& out, const std::string& format, bool list, bool compact = false,
              bool bom = false);

  // CSV rows need the segment codes of the message.
  bool wantsCodes() const { return csv_; }

  void add(const host::Node& root, const std::string& file, size_t index,
           const std::vector<std::string>& codes);

  // The text of one message, independent of what was printed before: safe on any thread.
  std::string render(const host::Node& root, const std::string& file, size_t index,
                     const std::vector<std::string>& codes) const;
  // The same text from a message's own elements (its parser root), with no copy of its
  // tree, as they stand: navigate the message whole first (Message::navigateAll).
  std::string render(const CciElement& root, const std::string& file, size_t index,
                     const std::vector<std::string>& codes) const;

  // Prints what render() gave, in the order of the messages.
  void print(const std::string& text);

  // Ends the document: a single tree that was never printed (its message failed) leaves an
  // empty list, so that the output is still a well-formed document.
  void finish();

  // Whether everything printed so far reached the output; finish() reports a failure to err.
  bool failed() const { return status_.failed(); }
  bool finishOutput(std::ostream& err) { return status_.finish(err); }

 private:
  // Root: a host::Node or the parser root of a message.
  template <typename Root>
  std::string renderTree(const Root& root, const std::string& file, size_t index,
                         const std::vector<std::string>& codes) const;

  std::ostream& out_;
  bool csv_ = false;
  host::TreeFormat format_ = host::TreeFormat::kJson;
  bool list_ = false;
  bool compact_ = false;
  // Made at the first tree, so that a lone tree's header is not printed without it.
  std::unique_ptr<host::TreeListWriter> writer_;
  OutputStatus status_;
};

// Prints fields views (host/views.h) as JSON, XML or CSV rows, as TreePrinter prints trees:
// rendered on any thread, printed in the order of the messages, always a whole document.
class FieldsPrinter {
 public:
  // format: "xml", "json" or "csv"; nested: the nested view (xml or json).
  FieldsPrinter(std::ostream& out, const std::string& format, bool list,
                const host::ViewOptions& options, bool nested = false);

  std::string render(const host::FieldsView& view) const;
  void print(const std::string& text);
  void finish();

  bool failed() const { return status_.failed(); }
  bool finishOutput(std::ostream& err) { return status_.finish(err); }

 private:
  std::ostream& out_;
  bool csv_ = false;
  host::FieldsListWriter::Format format_ = host::FieldsListWriter::Format::kJson;
  bool list_ = false;
  bool nested_ = false;
  host::ViewOptions options_;
  std::unique_ptr<host::FieldsListWriter> writer_;  // made at the first view, as for trees
  OutputStatus status_;
};

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_PRINTER_H_
