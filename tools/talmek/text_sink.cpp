/*
 * Formats text and delivers it to C files or to files replaced on commit. print and formatText
 * share one formatter, and print hands its result to the sink's own write, so a new sink only has
 * to supply write.
 */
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
  // The first pass uses up its argument list, so it runs on a copy and leaves args for the second.
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // A length of 256 already needs the second pass, because the terminator takes a byte of the
  // buffer.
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
  // Clearing the pointer makes a second close, such as the destructor's, do nothing and later
  // writes vanish.
  file_ = nullptr;
}

void FileSink::write(std::string_view bytes) {
  if (file_ != nullptr && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

AtomicSink::AtomicSink(const std::string& path, bool keepExisting)
    : path_(path), file_(path, keepExisting) {
  struct stat info {};
  // A name that does not exist yet fails stat and so counts as free.
  bool taken = ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
  opened_ = file_.ok() && !taken;
}

bool AtomicSink::commit() { return opened_ && file_.commit(); }

std::string AtomicSink::reason() const {
  if (!file_.ok()) return file_.reason();
  return opened_ ? std::string() : "not a regular file";
}

std::string_view cText(std::string_view bytes) {
  size_t end = bytes.find('\0');
  return end == std::string_view::npos ? bytes : bytes.substr(0, end);
}

}  // namespace talmek
