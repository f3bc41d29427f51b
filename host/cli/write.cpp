#include "host/cli/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <istream>
#include <map>
#include <streambuf>

#include "host/cli/printer.h"
#include "host/split.h"
#include "host/exception.h"
#include "host/render.h"

namespace acordhost {

namespace {

namespace fs = std::filesystem;

// Values cut to fit that are named on standard error; the rest are counted.
constexpr size_t kNamedTruncations = 5;

// Names in a path: the element's name, "[k]" when it is not the first of that name among its
// siblings (as in the CSV paths).
std::string pathStep(const host::Node& node, size_t occurrence) {
  std::string step = printable(toUtf8(node.name));
  if (occurrence > 0) step += "[" + std::to_string(occurrence) + "]";
  return step;
}

// For each child, its index among the siblings of the same name.
std::vector<size_t> occurrences(const std::vector<host::Node>& children) {
  std::map<std::u16string, size_t> seen;
  std::vector<size_t> result;
  result.reserve(children.size());
  for (const host::Node& child : children) result.push_back(seen[child.name]++);
  return result;
}

// The segment elements in the order the plug-in writes them, paths as printed.
std::vector<host::SegmentElement> segmentsOf(const host::Node& tree) {
  return host::segmentElements(tree,
                               [](const std::u16string& name) { return printable(toUtf8(name)); });
}

// Which segment element a failed write stopped at: the shortest prefix of the tree whose write
// fails ends with it. Empty when that cannot be told.
std::string failingSegment(Session& session, const host::Node& tree) {
  const std::vector<host::SegmentElement> segments = segmentsOf(tree);
  const std::optional<size_t> at = host::failingSegmentIndex(
      tree, segments.size(), [&](const host::Node& prefix) { session.writeFromNode(prefix); });
  if (!at) return std::string();
  return "segment " + std::to_string(*at) + " (" + segments[*at].path + ")";
}

// How many characters a value takes as text (an integer in decimal digits and its sign).
size_t valueLength(const host::Node& node) {
  if (const auto* text = std::get_if<std::u16string>(&node.value)) return text->size();
  if (const auto* number = std::get_if<int64_t>(&node.value)) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, *number).ptr;
    return static_cast<size_t>(end - digits);
  }
  return 0;
}

struct Truncation {
  std::string path;
  size_t given = 0;  // characters of the value in the tree
  size_t width = 0;  // characters of its field, as parsed back
};

// Compares the values of the tree's elements under `given` with the elements of the same
// path in the parsed-back segment: a value longer than what came back was cut to its field.
void compareValues(const host::Node& given, const host::Node& parsed, const std::string& path,
                   std::vector<Truncation>& cut) {
  std::vector<size_t> occurrence = occurrences(given.children);
  std::vector<size_t> parsedOccurrence = occurrences(parsed.children);
  for (size_t i = 0; i < given.children.size(); ++i) {
    const host::Node& child = given.children[i];
    const host::Node* match = nullptr;
    for (size_t j = 0; j < parsed.children.size(); ++j) {
      if (parsed.children[j].name == child.name && parsedOccurrence[j] == occurrence[i]) {
        match = &parsed.children[j];
        break;
      }
    }
    if (match == nullptr) continue;
    std::string childPath = path + "." + pathStep(child, occurrence[i]);
    if (!std::holds_alternative<std::monostate>(child.value) &&
        !std::holds_alternative<std::monostate>(match->value)) {
      size_t givenLength = valueLength(child);
      size_t width = valueLength(*match);
      if (givenLength > width) cut.push_back({childPath, givenLength, width});
    }
    compareValues(child, *match, childPath, cut);
  }
}

// The values of `tree` that the written bytes did not keep whole, found by parsing the bytes
// back. False with a reason when they do not parse back (then nothing could be compared).
bool findTruncations(Session& session, const host::Node& tree, const std::vector<uint8_t>& bytes,
                     std::vector<Truncation>& cut, std::string& reason, host::Node& parsed) {
  try {
    parsed = session.parseToNode(bytes, session.properties());
  } catch (...) {
    reason = describeCurrentException();
    return false;
  }
  std::vector<host::SegmentElement> given = segmentsOf(tree);
  std::vector<host::SegmentElement> back = segmentsOf(parsed);
  for (size_t s = 0; s < given.size() && s < back.size(); ++s) {
    compareValues(*given[s].node, *back[s].node,
                  "segment " + std::to_string(s) + " " + given[s].path, cut);
  }
  return true;
}

// A numeric field (zoned digits, packed or binary) whose value in the tree was not a number:
// the plug-in places any text, so the parsed-back fields view shows it as text.
struct NotNumber {
  std::string field;  // "segment 3 (5BPI) WPREM"
  std::string value;
};

std::vector<NotNumber> findNotNumbers(const host::Node& parsed, host::ViewMetadata& metadata,
                                      int32_t ccsid) {
  std::vector<NotNumber> found;
  host::ViewBuildOptions options;
  options.ccsid = ccsid;
  const host::FieldsView view = host::buildFieldsView(parsed, metadata, options);
  for (const host::ViewSegment& segment : view.segments) {
    if (!segment.typed || segment.metadataFile.empty()) continue;
    auto layout = metadata.layoutNamed(segment.metadataFile);
    if (!layout) continue;
    for (const host::ViewField& field : segment.fields) {
      if (field.value.type != host::FieldType::kText) continue;
      bool numeric = false;
      bool other = false;
      for (size_t e = 1; e < layout->entries.size(); ++e) {
        if (layout->names[e] != field.name || layout->entries[e].childFirst != 0) continue;
        const mtd::MtdEntry& entry = layout->entries[e];
        const bool isNumber = entry.type == mtd::kPack || entry.type == mtd::kInt ||
                              (entry.type == mtd::kChar && (entry.flags1 & mtd::kNumeric));
        (isNumber ? numeric : other) = true;
      }
      const std::u16string& text = field.value.value;
      const bool digits = !text.empty() && text.find_first_not_of(u"0123456789") == std::u16string::npos;
      if (numeric && !other && !digits) {
        found.push_back({"segment " + std::to_string(segment.index) + " (" +
                             printable(toUtf8(segment.code)) + ") " + printable(toUtf8(field.name)),
                         printable(toUtf8(text))});
      }
    }
  }
  return found;
}

std::string describeNotNumbers(const std::vector<NotNumber>& values) {
  std::string text = std::to_string(values.size()) +
                     (values.size() == 1 ? " value is not a number in its numeric field: "
                                         : " values are not numbers in their numeric fields: ");
  for (size_t i = 0; i < values.size() && i < kNamedTruncations; ++i) {
    text += (i == 0 ? "" : ", ") + values[i].field + " (\"" + values[i].value + "\")";
  }
  if (values.size() > kNamedTruncations) {
    text += " and " + std::to_string(values.size() - kNamedTruncations) + " more";
  }
  return text;
}

std::string describeTruncations(const std::vector<Truncation>& cut) {
  std::string text = std::to_string(cut.size()) + (cut.size() == 1 ? " value" : " values") +
                     " cut to fit " + (cut.size() == 1 ? "its field: " : "their fields: ");
  for (size_t i = 0; i < cut.size() && i < kNamedTruncations; ++i) {
    text += (i == 0 ? "" : ", ") + cut[i].path + " (" + std::to_string(cut[i].given) +
            " characters into " + std::to_string(cut[i].width) + ")";
  }
  if (cut.size() > kNamedTruncations) {
    text += " and " + std::to_string(cut.size() - kNamedTruncations) + " more";
  }
  return text;
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes bytes to path as a whole or not at all: into a temporary file beside it, renamed over
// it once everything is written and closed. A path that names something other than a regular
// file (a device, a FIFO) is written in place. False with a message on err.
bool writeOutputFile(const std::string& path, const std::vector<uint8_t>& bytes,
                     std::ostream& err) {
  auto fail = [&](const std::string& reason) {
    err << "acordhost: cannot write " << printableName(path) << ": " << reason << '\n';
    return false;
  };
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (!error && fs::exists(status) && !fs::is_regular_file(status)) {
    if (fs::is_directory(status)) return fail("it is a directory");
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(std::strerror(errno));
    bool ok = writeAll(fd, bytes);
    int saved = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    return ok ? true : fail(std::strerror(saved));
  }
  // Through a symbolic link the file it names is replaced, not the link.
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return fail(error.message());
    target = resolved;
  }
  fs::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  std::string temporary = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return fail(std::string("cannot create a temporary file in ") + directory.string() +
                          ": " + std::strerror(errno));
  // The new file gets the old one's permissions, or those a new file gets.
  mode_t mode = 0;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = writeAll(fd, bytes) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return fail(std::strerror(saved));
  }
  return true;
}

// A file descriptor as a stream buffer, for the tree reader; closes it when done.
class FdInput : public std::streambuf {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  FdInput(const FdInput&) = delete;
  FdInput& operator=(const FdInput&) = delete;
  ~FdInput() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A read error ends the text; the reader then sees it cut off and says so.
        return traits_type::eof();
      }
      setg(buffer_, buffer_, buffer_ + n);
      return traits_type::to_int_type(*gptr());
    }
  }

 private:
  int fd_;
  char buffer_[64 * 1024];
};

// The byte of the messages' code page that stands for c (a line end), 0 when none does.
bool byteFor(const host::ByteTable& table, char16_t c, uint8_t& byte) {
  for (size_t b = 1; b < table.size(); ++b) {
    if (table[b] == c) {
      byte = static_cast<uint8_t>(b);
      return true;
    }
  }
  return false;
}

// The bitstream with `end` after each of its segments (segments as host/split walks them).
void appendWithSegmentEnds(const std::vector<uint8_t>& bytes, const host::ByteTable& table,
                           const std::vector<uint8_t>& end, std::vector<uint8_t>& output) {
  if (end.empty()) {
    output.insert(output.end(), bytes.begin(), bytes.end());
    return;
  }
  size_t done = 0;
  for (const host::SegmentPlace& place : host::segmentPlaces(bytes, table)) {
    if (place.byteEnd == std::string::npos || place.byteEnd < done ||
        place.byteEnd > bytes.size()) {
      break;  // a segment cut off or ending inside a run: the rest goes as it is
    }
    output.insert(output.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done),
                  bytes.begin() + static_cast<std::ptrdiff_t>(place.byteEnd));
    output.insert(output.end(), end.begin(), end.end());
    done = place.byteEnd;
  }
  output.insert(output.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end());
}

}  // namespace

ExitCode runWrite(const WriteOptions& options, std::ostream& out, std::ostream& err) {
  // The trees are read one at a time: a long list is never held whole, only its bitstreams.
  std::unique_ptr<FdInput> fileBuffer;
  std::unique_ptr<std::istream> fileStream;
  std::istream* in = &std::cin;
  if (options.tree != kStandardInput) {
    std::string reason;
    int fd = openRegularFile(options.tree, reason);
    if (fd < 0) {
      err << "acordhost: cannot read " << printableName(options.tree) << ": " << reason << '\n';
      return ExitCode::kLoad;
    }
    fileBuffer = std::make_unique<FdInput>(fd);
    fileStream = std::make_unique<std::istream>(fileBuffer.get());
    in = fileStream.get();
  }
  host::TreeReader reader(*in);
  host::Node tree;
  bool more = false;
  // A malformed first tree is told before the plug-in is loaded.
  try {
    more = reader.next(tree);
  } catch (const host::RenderError& error) {
    err << "acordhost: " << printableName(options.tree) << ": " << error.what() << '\n';
    return ExitCode::kRejected;
  }
  ExitCode code = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, code);
  if (!session) return code;
  std::vector<uint8_t> segmentEnd;
  if (options.segmentEnd != "none") {
    uint8_t cr = 0;
    uint8_t lf = 0;
    if (!byteFor(session->byteTable(), u'\n', lf) ||
        (options.segmentEnd == "crlf" && !byteFor(session->byteTable(), u'\r', cr))) {
      err << "acordhost: code page " << session->ccsid() << " has no byte for the line end of "
          << "--segment-end " << options.segmentEnd << '\n';
      return ExitCode::kUsage;
    }
    if (options.segmentEnd == "crlf") segmentEnd.push_back(cr);
    segmentEnd.push_back(lf);
  }
  // The metadata as the fields view reads it: which fields are numeric.
  host::ViewMetadata viewMetadata(options.common.metadata.empty()
                                      ? host::ViewMetadata::directoryFromEnvironment()
                                      : options.common.metadata,
                                  false);
  std::vector<uint8_t> output;
  for (size_t i = 0; more; ++i) {
    const std::string where = "acordhost: " + options.tree + ": tree " + std::to_string(i) + ": ";
    const host::Node& current = tree;
    auto readNext = [&] {
      // The tree written is given back before the next is read, not held beside it.
      tree = host::Node();
      try {
        more = reader.next(tree);
      } catch (const host::RenderError& error) {
        err << "acordhost: " << printableName(options.tree) << ": " << error.what() << '\n';
        code = ExitCode::kRejected;
        more = false;
      }
    };
    std::vector<uint8_t> bytes;
    try {
      bytes = session->writeFromNode(current);
    } catch (...) {
      std::string description = describeCurrentException();
      std::string segment;
      bool noCode = false;
      try {
        throw;
      } catch (const host::ParseException& error) {
        segment = failingSegment(*session, current);
        // The plug-in names the segment by the code it found for the element's name.
        noCode = !error.inserts().empty() && error.inserts()[0].empty();
      } catch (...) {
      }
      err << where;
      if (!segment.empty()) {
        err << segment << (noCode ? ", whose name gives no segment code" : "") << ": ";
      }
      err << description << '\n';
      code = ExitCode::kRejected;
      readNext();
      continue;
    }
    std::vector<Truncation> cut;
    std::string reason;
    host::Node parsed;
    if (!findTruncations(*session, current, bytes, cut, reason, parsed)) {
      // A bitstream that does not parse back is no message: an error unless forced.
      err << where << "what was written does not parse back: " << reason
          << (options.force ? " (written anyway: --force)" : "") << '\n';
      if (!options.force) code = ExitCode::kRejected;
    } else {
      // The tree itself is not needed any more: the check of numbers reads what came back.
      tree = host::Node();
      if (!cut.empty()) {
        err << where << describeTruncations(cut) << '\n';
        if (options.strict) code = ExitCode::kRejected;
      }
      const std::vector<NotNumber> notNumbers =
          findNotNumbers(parsed, viewMetadata, session->ccsid());
      if (!notNumbers.empty()) {
        err << where << describeNotNumbers(notNumbers) << '\n';
        if (options.strict) code = ExitCode::kRejected;
      }
    }
    appendWithSegmentEnds(bytes, session->byteTable(), segmentEnd, output);
    readNext();
  }
  // Half a set of messages is worse than none: nothing is written after a failure.
  if (code != ExitCode::kSuccess) return code;
  return writeBitstreams(options.output, output, out, err);
}

ExitCode writeBitstreams(const std::string& output, const std::vector<uint8_t>& bytes,
                         std::ostream& out, std::ostream& err) {
  if (output.empty() || output == kStandardInput) {
    OutputStatus status(out);
    errno = 0;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    status.check();
    return status.finish(err) ? ExitCode::kSuccess : ExitCode::kLoad;
  }
  return writeOutputFile(output, bytes, err) ? ExitCode::kSuccess : ExitCode::kLoad;
}

}  // namespace acordhost
