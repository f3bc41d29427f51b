// acordhost write --view fields: bitstreams from the fields view (host/views_write.h).
#include <cctype>
#include <iostream>

#include "host/cli/commands.h"
#include "host/exception.h"
#include "host/views_write.h"

namespace acordhost {

namespace {

// Errors named on standard error; the rest are counted.
constexpr size_t kNamedErrors = 20;

// The size test must come first: for "csv" against ".csv", 3 - 4 would wrap around as size_t and
// compare would throw std::out_of_range.
bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// An explicit format wins and is returned unchecked; otherwise the suffix decides, in any letter
// case, so "DATA.CSV" gives csv while "data.csv.gz" falls through to json.
std::string fieldsInputFormat(const WriteOptions& options) {
  if (!options.format.empty()) return options.format;
  std::string name = options.tree;
  // The cast to unsigned char matters for bytes from 0x80 on: where char is signed they would be
  // negative, which std::tolower does not accept.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (endsWith(name, ".xlsx")) return "xlsx";
  if (endsWith(name, ".csv")) return "csv";
  return "json";  // .json, .jsonl, .ndjson and standard input
}

ExitCode runWriteFields(const WriteOptions& options, std::ostream& out, std::ostream& err) {
  const std::string format = fieldsInputFormat(options);
  std::vector<uint8_t> input;
  std::string reason;
  if (!readFile(options.tree, input, reason)) {
    err << "acordhost: cannot read " << options.tree << ": " << reason << '\n';
    return ExitCode::kLoad;
  }
  // A view into input, not a copy, so input must stay unchanged while text is in use.
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::vector<host::GivenMessage> messages;
  std::string error;
  // Any format other than xlsx or csv is read as JSON, an unknown explicit one included.
  const bool read = format == "xlsx"  ? host::readFieldsWorkbook(text, messages, error)
                    : format == "csv" ? host::readFieldsCsv(text, messages, error)
                                      : host::readFieldsJson(text, messages, error);
  if (!read) {
    err << "acordhost: " << options.tree << ": " << error << '\n';
    return ExitCode::kRejected;
  }
  ExitCode code = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, code);
  if (!session) return code;
  host::ViewMetadata metadata(options.common.metadata.empty()
                                  ? host::ViewMetadata::directoryFromEnvironment()
                                  : options.common.metadata,
                              false);
  const host::FieldsWriteOptions writeOptions{session->ccsid(), options.centuryPivot};

  // Every message is built and checked before anything is written.
  std::vector<std::string> errors;
  std::vector<uint8_t> output;
  // Parallel to messages: built[i] holds the bytes of messages[i].
  std::vector<std::vector<uint8_t>> built(messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    host::buildMessageFromFields(messages[i], metadata, writeOptions, built[i], errors);
  }
  // With 23 errors, 20 are named and the line after them says "and 3 more errors".
  for (size_t i = 0; i < errors.size() && i < kNamedErrors; ++i) {
    err << "acordhost: " << options.tree << ": " << errors[i] << '\n';
  }
  if (errors.size() > kNamedErrors) {
    err << "acordhost: " << options.tree << ": and " << errors.size() - kNamedErrors
        << " more errors\n";
  }
  // One error in any message rejects the whole input, and --force does not change that; it only
  // covers the parse check below.
  if (!errors.empty()) return ExitCode::kRejected;

  // What is written must parse back, or it is no message.
  for (size_t i = 0; i < messages.size(); ++i) {
    // Caught per message, so one failure does not keep the later messages from being checked and
    // reported.
    try {
      session->parseToNode(built[i], session->properties());
    } catch (...) {
      err << "acordhost: " << options.tree << ": " << messages[i].where
          << ": what was written does not parse back: " << describeCurrentException()
          << (options.force ? " (written anyway: --force)" : "") << '\n';
      if (!options.force) code = ExitCode::kRejected;
    }
    // Messages are joined in input order with no separator. A rejected one is appended too, but
    // then the return below drops the whole output.
    output.insert(output.end(), built[i].begin(), built[i].end());
  }
  if (code != ExitCode::kSuccess) return code;
  return writeBitstreams(options.output, output, out, err);
}

}  // namespace acordhost
