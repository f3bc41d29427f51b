// The acordhost commands, one source file each (parse.cpp, write.cpp, roundtrip.cpp, mgmt.cpp,
// bench.cpp). Each writes its results to out and its diagnostics to err and
// returns the exit code; none of them exits the process.
#ifndef ACORD_HOST_CLI_COMMANDS_H_
#define ACORD_HOST_CLI_COMMANDS_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "host/management.h"
#include "host/cli/session.h"
#include "host/views.h"

namespace acordhost {

using host::ManagementRequest;
using host::managementBody;
using host::toCodePage;

// "COMMAND[:OPERAND,OPERAND...]" -> request; false with a reason when it does not fit.
bool parseManagementOption(const std::string& option, ManagementRequest& request,
                           std::string& reason);
// False with a reason when the command is empty or a field is longer than 8 characters or
// holds anything but printable ASCII.
bool checkManagementRequest(const ManagementRequest& request, std::string& reason);

struct ParseOptions {
  CommonOptions common;
  std::vector<std::string> inputs;
  std::string format = "json";  // xml, json, csv or xlsx (fields view only)
  // tree (lossless), fields (typed, for people and spreadsheets) or nested (the fields view's
  // segments nested by their parent references)
  std::string view = "tree";
  bool labels = false;          // fields and nested views: descriptions from labels.tsv
  int centuryPivot = host::kDefaultCenturyPivot;  // six-digit dates: 19YY from YY on
  bool compact = false;         // JSON: one message per line (JSON Lines)
  bool bom = false;             // CSV: a UTF-8 byte order mark first
  std::string output;           // xlsx: the workbook to write
  unsigned jobs = 1;
  std::vector<std::string> management;  // --mgmt specs, sent after the files
  bool progress = false;                // show a progress line on err
  bool whole = false;                   // each file is one bitstream, not split into messages
  std::vector<std::string> include;     // directory runs: the files taken (globs)
  std::vector<std::string> exclude;     // directory runs: the files left out (globs)
  bool summary = false;                 // the summary line even for one file
  bool quiet = false;                   // no summary line, no progress line
  std::string report;                   // the run report to write (JSON Lines); empty: none
  std::string quarantine;               // where rejected messages' bytes go; empty: nowhere
};
// False with a reason when the options do not go together (xlsx without the fields view or
// --output, --labels in the tree view, --mgmt in the fields view, ...). Makes --format xlsx
// choose the fields view when --view was not given (viewGiven false).
bool checkParseOptions(ParseOptions& options, bool viewGiven, std::string& reason);
ExitCode runParse(const ParseOptions& options, std::ostream& out, std::ostream& err);

struct WriteOptions {
  CommonOptions common;
  std::string tree;    // file holding XML or JSON; "-" for standard input
  std::string output;  // empty or "-": out
  bool strict = false;  // a value cut to fit its field is an error
  std::string segmentEnd = "none";  // none, lf or crlf: written after each segment
  // A write whose output does not parse back is an error unless forced (then it is written,
  // with the message).
  bool force = false;
  // tree: the input is the lossless tree; fields: the fields view (write_fields.cpp).
  std::string view = "tree";
  std::string format;  // fields view: json, csv or xlsx; empty: from the file's extension
  int centuryPivot = host::kDefaultCenturyPivot;  // fields view: six-digit dates
};
ExitCode runWrite(const WriteOptions& options, std::ostream& out, std::ostream& err);
// The fields view's input form: --format, else the extension (.xlsx, .csv; JSON otherwise).
std::string fieldsInputFormat(const WriteOptions& options);
ExitCode runWriteFields(const WriteOptions& options, std::ostream& out, std::ostream& err);
// Writes the bitstreams to output ("" or "-": out), a file replaced whole or not at all (a
// device or FIFO written in place); kLoad with the error on err when that fails.
ExitCode writeBitstreams(const std::string& output, const std::vector<uint8_t>& bytes,
                         std::ostream& out, std::ostream& err);

struct RoundtripOptions {
  CommonOptions common;
  std::vector<std::string> inputs;
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool summary = false;
  bool quiet = false;
  std::string report;      // as for parse
  std::string quarantine;  // as for parse
};
ExitCode runRoundtrip(const RoundtripOptions& options, std::ostream& out, std::ostream& err);

struct ManagementOptions {
  CommonOptions common;
  ManagementRequest request;
  std::string format = "json";
};
ExitCode runManagement(const ManagementOptions& options, std::ostream& out, std::ostream& err);

struct BenchOptions {
  CommonOptions common;
  std::vector<std::string> inputs;
  std::vector<unsigned> threads = {1, 2, 4, 8};
  double seconds = 1.0;  // per thread count
  bool write = false;    // also write every parsed tree back
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};
ExitCode runBench(const BenchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_COMMANDS_H_
