// What a parse or roundtrip run leaves for machines and for a later retry: the run report
// (--report FILE, JSON Lines: one record per message and a last summary record) and the
// quarantine (--quarantine DIR: the bytes of every rejected message, a file each). Both are
// written whole or not at all (mtd::AtomicFile).
#ifndef ACORD_HOST_CLI_REPORT_H_
#define ACORD_HOST_CLI_REPORT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/exit_codes.h"
#include "host/cli/session.h"

namespace mtd {
class AtomicFile;
}

namespace acordhost {

// text as a JSON string, quotes included. UTF-8 stays as it is; a byte that is not part of
// UTF-8 is taken as the character of its value (as file names that are no UTF-8 are shown).
std::string jsonString(std::string_view text);

// One message of a run, as the report records it.
struct ReportRecord {
  std::string file;          // the file named on the command line, or found in a directory
  std::string member;        // its archive member; empty when none
  size_t index = 0;          // in the file (or member), from 0
  size_t offset = 0;         // of its first byte in the file (or member)
  size_t length = 0;         // its bytes
  std::optional<Rejection> rejection;  // set when the plug-in rejected it
  size_t kept = 0;           // segments without metadata kept
  std::string roundtrip;     // roundtrip: "identical" or "differs"; empty for parse
  std::string quarantined;   // the file its bytes went to; empty when none
};

// The record of one message, one line:
// {"record":"message","file":F,"member":M|null,"index":I,"offset":O,"length":L,
//  "status":"ok"|"rejected",["number":N,"text":T,"segment":S|null,"code":C|null,
//  "segmentOffset":B|null,]"kept":K[,"roundtrip":R][,"quarantined":Q]}
// segmentOffset is counted in the file, as the error line counts it.
std::string messageRecord(const ReportRecord& record);

// The report file, written as the run goes and put in place by finish().
class RunReport {
 public:
  // No report when path is empty: then every call does nothing.
  explicit RunReport(const std::string& path);
  ~RunReport();
  bool wanted() const { return file_ != nullptr; }
  // False once anything failed; error() says why, naming the file.
  bool ok() const;
  std::string error() const;

  void message(const ReportRecord& record);
  // A file that could not be read: {"record":"file","file":F,"status":"unreadable","text":T}
  void unreadable(const std::string& file, const std::string& reason);
  // The last record, then the file is put in place:
  // {"record":"summary","files":F,"messages":M,"rejected":R,"tolerated":T,"kept":K,
  //  "padding":P,"quarantined":Q}
  bool finish(const RunCounts& counts, size_t quarantined);

 private:
  std::unique_ptr<mtd::AtomicFile> file_;
};

// The file name a rejected message gets in the quarantine: the source file's name as given,
// "+" and the archive member's path when there is one, then "." INDEX ".al3". Letters, digits,
// "." and "-" stay; every other byte (and a leading "." or "-") becomes "_HH", its value in
// hex, so that no name holds "/" or is "." or "..", and two sources never share a name. A name
// that would be longer than 200 bytes is cut and ends in "~" and a hash of the whole.
std::string quarantineName(const std::string& file, const std::string& member, size_t index);

class Quarantine {
 public:
  // No quarantine when directory is empty.
  explicit Quarantine(std::string directory) : directory_(std::move(directory)) {}
  bool wanted() const { return !directory_.empty(); }
  // Creates the directory when it does not exist; false with a reason when it cannot be, or
  // is no directory.
  bool prepare(std::string& reason) const;
  // Writes one message's bytes, whole or not at all; the path written, or empty with a reason.
  // Safe on any thread: each message has a file of its own.
  std::string put(const std::string& file, const std::string& member, size_t index,
                  std::span<const uint8_t> bytes, std::string& reason) const;

 private:
  std::string directory_;
};

// Checks a run's --report and --quarantine before anything is parsed: the report is none of
// the inputs and its temporary file could be made, the quarantine is a directory (made when
// missing). Else says why on err ("acordhost: COMMAND: ...") and returns kUsage (the report
// is an input) or kLoad (a file or directory that cannot be made).
ExitCode prepareRunRecords(const std::string& command, const std::string& reportPath,
                       const RunReport& report, const Quarantine& quarantine,
                       const std::vector<std::string>& inputs, std::ostream& err);

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_REPORT_H_
