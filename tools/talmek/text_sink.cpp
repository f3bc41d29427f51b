#include "tools/talmek/text_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace talmek {
namespace {

std::string vformatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

void TextSink::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformatText(format, args);
  va_end(args);
  write(text);
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformatText(format, args);
  va_end(args);
  return text;
}

void FileSink::close() {
  if (file_ != nullptr && owned_) std::fclose(file_);
  file_ = nullptr;
}

void FileSink::write(std::string_view bytes) {
  if (file_ != nullptr && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

namespace {

// mtd::AtomicFile names its temporary "." NAME ".tmp-XXXXXX".
constexpr size_t kTemporaryExtra = 12;
#ifdef NAME_MAX
constexpr size_t kNameMax = NAME_MAX;
#else
constexpr size_t kNameMax = 255;
#endif

// A short name beside path when path's own name leaves no room for the temporary's extra
// characters; empty otherwise.
std::string shortNameFor(const std::string& path) {
  std::filesystem::path target(path);
  if (target.filename().string().size() + kTemporaryExtra <= kNameMax) return std::string();
  std::filesystem::path directory = target.parent_path();
  std::string name = ".long-" + std::to_string(::getpid()) + ".part";
  return directory.empty() ? name : (directory / name).string();
}

}  // namespace

AtomicSink::AtomicSink(const std::string& path, bool keepExisting)
    : path_(path), shortPath_(shortNameFor(path)),
      file_(shortPath_.empty() ? path : shortPath_, keepExisting && shortPath_.empty()) {
  struct stat info {};
  bool exists = ::stat(path.c_str(), &info) == 0;
  bool taken = exists && !S_ISREG(info.st_mode);
  opened_ = file_.ok() && !taken;
  if (opened_ && keepExisting && exists && !shortPath_.empty()) {
    // The file under the short name cannot copy the old contents itself: copy them here.
    std::string bytes;
    std::string reason;
    if (mtd::readRegularFile(path, UINT64_MAX, bytes, reason) != mtd::ReadStatus::kOk) {
      opened_ = false;
    }
    file_.write(bytes);
  }
}

bool AtomicSink::commit() {
  if (!opened_) return false;
  if (!file_.commit()) return false;
  if (shortPath_.empty()) return true;
  if (::rename(shortPath_.c_str(), path_.c_str()) != 0) {
    commitError_ = std::string("cannot replace it (") + std::strerror(errno) + ")";
    ::unlink(shortPath_.c_str());
    return false;
  }
  return true;
}

std::string AtomicSink::reason() const {
  if (!commitError_.empty()) return commitError_;
  if (opened_ && file_.ok()) return std::string();
  if (!file_.ok()) return failureReason(file_);
  return "not a regular file";
}

bool sameFileName(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a == b;
  try {
    return mtd::sameFile(a, b);
  } catch (const std::exception&) {
    return a == b;
  }
}

std::string failureReason(const mtd::AtomicFile& file) {
  const std::string prefix = "cannot write " + file.path() + ": ";
  const std::string& error = file.error();
  return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

std::string_view cText(std::string_view bytes) {
  size_t end = bytes.find('\0');
  return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

}  // namespace talmek
