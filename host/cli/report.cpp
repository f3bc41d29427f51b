/*
 * Turns the outcome of a run into JSON Lines records and puts the bytes of rejected messages into
 * files of their own. A run calls prepareRunRecords first, then message or unreadable as results
 * come in, and RunReport::finish last, because only finish commits the report. RunReport built
 * without a path holds no file, and its methods then do nothing and count as success, so callers
 * need not test for it. Quarantine keeps no state beyond its directory; the path that put returns
 * goes into the message's record.
 */
#include "host/cli/report.h"

#include <cstdio>
#include <filesystem>

#include "mtd/file_io.h"
#include "mtd/utf8.h"

namespace acordhost {

namespace {

void appendUnit(std::string& out, unsigned value) {
  // The escape takes six characters and a NUL, so eight bytes are enough for the single byte
  // values passed here.
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", value);
  out += text;
}

std::string number(uint64_t value) { return std::to_string(value); }

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  // The loop header has no increment: each branch advances i by what it consumed, one byte or a
  // whole UTF-8 sequence.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      appendUnit(out, c);
      ++i;
    } else if (char32_t code = 0; size_t n = mtd::decodeUtf8(text, i, code)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      appendUnit(out, c);
      ++i;
    }
  }
  return out + "\"";
}

std::string messageRecord(const ReportRecord& record) {
  std::string line = "{\"record\":\"message\",\"file\":" + jsonString(record.file) +
                     ",\"member\":" + (record.member.empty() ? "null" : jsonString(record.member)) +
                     ",\"index\":" + number(record.index) + ",\"offset\":" + number(record.offset) +
                     ",\"length\":" + number(record.length) + ",\"status\":";
  if (!record.rejection) {
    line += "\"ok\"";
  } else {
    const Rejection& r = *record.rejection;
    line += "\"rejected\",\"number\":" + (r.number.empty() ? "null" : jsonString(r.number)) +
            ",\"text\":" + jsonString(r.text);
    // Tests whether a segment is set, not its value, so a rejection in segment 0 prints 0 and not
    // null.
    if (r.segment) {
      line += ",\"segment\":" + number(*r.segment) + ",\"code\":" + jsonString(r.code) +
              ",\"segmentOffset\":" + number(r.segmentOffset);
    } else {
      line += ",\"segment\":null,\"code\":null,\"segmentOffset\":null";
    }
  }
  line += ",\"kept\":" + number(record.kept);
  // Unlike member, which prints null when empty, these two keys are left out altogether.
  if (!record.roundtrip.empty()) line += ",\"roundtrip\":" + jsonString(record.roundtrip);
  if (!record.quarantined.empty()) line += ",\"quarantined\":" + jsonString(record.quarantined);
  return line + "}\n";
}

RunReport::RunReport(const std::string& path) {
  if (!path.empty()) file_ = std::make_unique<mtd::AtomicFile>(path);
}

// Defined here and not in the header, which only forward-declares mtd::AtomicFile: unique_ptr
// needs the complete type to delete it.
RunReport::~RunReport() = default;

bool RunReport::ok() const { return !file_ || file_->ok(); }

std::string RunReport::error() const { return file_ ? file_->error() : std::string(); }

void RunReport::message(const ReportRecord& record) {
  if (file_) file_->write(messageRecord(record));
}

void RunReport::unreadable(const std::string& file, const std::string& reason) {
  if (!file_) return;
  file_->write("{\"record\":\"file\",\"file\":" + jsonString(file) +
               ",\"status\":\"unreadable\",\"text\":" + jsonString(reason) + "}\n");
}

bool RunReport::finish(const RunCounts& counts, size_t quarantined) {
  if (!file_) return true;
  file_->write("{\"record\":\"summary\",\"files\":" + number(counts.files) +
               ",\"messages\":" + number(counts.messages) + ",\"rejected\":" +
               number(counts.rejected) + ",\"tolerated\":" + number(counts.tolerated) +
               ",\"kept\":" + number(counts.kept) + ",\"padding\":" + number(counts.padding) +
               ",\"quarantined\":" + number(quarantined) + "}\n");
  // The summary has to be written before the commit, whose result tells the caller whether the
  // report was put in place.
  return file_->commit();
}

// Escapes file and member separately, then joins them, so "in/a.al3" with no member and index 2
// gives "in_2Fa.al3.2.al3". The characters "_", "+" and "~" inside a source name are escaped too,
// which leaves them free to mark an escape, the joint and a cut.
std::string quarantineName(const std::string& file, const std::string& member, size_t index) {
  auto escaped = [](const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // The i > 0 test applies to the start of the file and of the member alike: ".." becomes
      // "_2E.".
      const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        ((c == '.' || c == '-') && i > 0);
      if (kept) {
        out += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "_%02X", c);
        out += hex;
      }
    }
    return out;
  };
  std::string name = escaped(file);
  if (!member.empty()) name += "+" + escaped(member);
  const std::string suffix = "." + std::to_string(index) + ".al3";
  constexpr size_t kMaxName = 200;
  if (name.size() + suffix.size() > kMaxName) {
    // FNV-1a of the whole name: what the cut leaves out still tells names apart.
    uint64_t hash = 14695981039346656037ull;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char hex[20];
    std::snprintf(hex, sizeof hex, "~%016llx", static_cast<unsigned long long>(hash));
    // The 17 is "~" and 16 hex digits. With index 12 the suffix ".12.al3" takes 7 bytes, so 176
    // bytes of the name stay and the total is exactly 200. The hash is taken before the cut and
    // leaves out the index, which stays readable in the suffix.
    name = name.substr(0, kMaxName - suffix.size() - 17) + hex;
  }
  return name + suffix;
}

bool Quarantine::prepare(std::string& reason) const {
  std::error_code error;
  // The error of the creation is not looked at: what counts is whether a directory stands there
  // afterwards, which also covers one that existed before.
  std::filesystem::create_directories(directory_, error);
  if (std::filesystem::is_directory(directory_, error)) return true;
  reason = "--quarantine " + directory_ +
           (std::filesystem::exists(directory_, error) ? " is not a directory"
                                                       : " cannot be created");
  return false;
}

std::string Quarantine::put(const std::string& file, const std::string& member, size_t index,
                            std::span<const uint8_t> bytes, std::string& reason) const {
  const std::string path = (std::filesystem::path(directory_) /
                            quarantineName(file, member, index)).string();
  mtd::AtomicFile out(path);
  out.write(bytes.data(), bytes.size());
  // The write is not checked by itself; the commit decides whether the path or a reason goes back.
  if (!out.commit()) {
    reason = out.error();
    return std::string();
  }
  return path;
}

ExitCode prepareRunRecords(const std::string& command, const std::string& reportPath,
                       const RunReport& report, const Quarantine& quarantine,
                       const std::vector<std::string>& inputs, std::ostream& err) {
  // The clash with an input is tested before the state of the report file, so it is reported as a
  // usage error even when the file could not be made either. Standard input is no path and is
  // skipped.
  if (report.wanted()) {
    for (const std::string& file : inputs) {
      if (file != kStandardInput && mtd::sameFile(file, reportPath)) {
        err << "acordhost: " << command << ": --report " << reportPath << " is also an input\n";
        return ExitCode::kUsage;
      }
    }
    if (!report.ok()) {
      err << "acordhost: " << report.error() << '\n';
      return ExitCode::kLoad;
    }
  }
  std::string reason;
  if (quarantine.wanted() && !quarantine.prepare(reason)) {
    err << "acordhost: " << command << ": " << reason << '\n';
    return ExitCode::kLoad;
  }
  return ExitCode::kSuccess;
}

}  // namespace acordhost
