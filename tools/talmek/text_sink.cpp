#include "tools/talmek/text_sink.h"

#include <sys/stat.h>

#include <cstdarg>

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

AtomicSink::AtomicSink(const std::string& path, bool keepExisting)
    : file_(path, keepExisting) {
  struct stat info {};
  bool taken = ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
  opened_ = file_.ok() && !taken;
}

std::string AtomicSink::reason() const {
  if (opened_ && file_.ok()) return std::string();
  if (!file_.ok()) return failureReason(file_);
  return "not a regular file";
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
