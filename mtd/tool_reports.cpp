/*
 * Tells which tool wrote an existing report, so that a run about to replace it can warn first. The
 * warning function reads the start of the file and passes it to the classifier, which looks for
 * the common opening line and then for text that one tool alone writes. A missing, unreadable or
 * unrecognised file, or the caller's own report, yields an empty string. No state is kept between
 * calls.
 */
#include "mtd/tool_reports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace mtd {
namespace {

struct Marker {
  std::string_view start;  // a line that begins so is written by the tool alone
  ReportTool tool;
};

// No start here is a prefix of another, so a line matches at most one marker and the order is
// free.
constexpr std::array kMarkers = {
    Marker{"Level  Ofs  Len Type Occ  Variable Name", ReportTool::kKorvath},
    Marker{"          Variable report for file ", ReportTool::kKorvath},
    Marker{"Output lines written ", ReportTool::kKorvath},
    Marker{"Total number of variables found ", ReportTool::kKorvath},
    Marker{"Maximum length of area in bytes ", ReportTool::kKorvath},
    Marker{"Too many variables - at most ", ReportTool::kKorvath},
    Marker{"Names too long - at most ", ReportTool::kKorvath},
    Marker{"Record too large - at most ", ReportTool::kKorvath},
    Marker{"Writing meta data file ", ReportTool::kTalmek},
    Marker{"Unable to open meta data file - ", ReportTool::kTalmek},
    Marker{"Next offset was ", ReportTool::kTalmek},
    Marker{"Input lines read in file ", ReportTool::kTalmek},
    Marker{"Total lines skipped ", ReportTool::kTalmek},
};

constexpr std::string_view kOpening = "Processing file ";
constexpr std::string_view kNubrelHeading = "    Lev   Ofs  Leng   Type  Occ  Max Parent";

}  // namespace

const char* reportToolName(ReportTool tool) {
  switch (tool) {
    case ReportTool::kKorvath:
      return "korvath";
    case ReportTool::kTalmek:
      return "talmek";
    case ReportTool::kNubrel:
      return "nubrel";
  }
  return "";
}

std::optional<ReportTool> reportToolOf(std::string_view head) {
  if (!head.starts_with(kOpening)) return std::nullopt;
  // The lines after the opening one; the last may be cut by the end of the head.
  std::size_t at = head.find('\n');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = head.substr(at + 1);
  // For "Processing file a\n\n    Lev ...", rest begins with the second newline, and the heading
  // must follow it directly.
  if (rest.starts_with("\n") && rest.substr(1).starts_with(kNubrelHeading)) {
    return ReportTool::kNubrel;
  }
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Without a newline end is npos, so substr takes all that remains; a cut last line still
    // counts if its marker is whole.
    const std::string_view line = rest.substr(0, end);
    for (const Marker& marker : kMarkers) {
      if (line.starts_with(marker.start)) return marker.tool;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string replacedReportWarning(const std::string& path, ReportTool self) {
  // Only a regular file is read: opening a FIFO of the name must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  std::string head;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    head.resize(kReportHeadBytes);
    std::size_t got = 0;
    // read may return fewer bytes than asked, so it repeats until the head is full, the file ends
    // or an error occurs.
    while (got < head.size()) {
      const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Drops the zero bytes that resize put beyond what was read.
    head.resize(got);
  }
  ::close(fd);
  const std::optional<ReportTool> owner = reportToolOf(head);
  if (!owner || *owner == self) return {};
  return std::string(reportToolName(self)) + ": " + path + " is a report of " +
         reportToolName(*owner) + "; it is replaced by this run's report\n";
}

}  // namespace mtd
