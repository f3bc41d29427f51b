// Where the converter's text goes: the report, the console and the three list files. Every
// writer takes a sink, so a run can be pointed at files (the program) or at strings (tests,
// fuzzing) without changing what is written.
#ifndef ACORD_TOOLS_TALMEK_TEXT_SINK_H_
#define ACORD_TOOLS_TALMEK_TEXT_SINK_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "mtd/file_io.h"

namespace talmek {

class TextSink {
 public:
  virtual ~TextSink() = default;
  // Writes the bytes as they are (zero bytes included). Write errors are not reported.
  virtual void write(std::string_view bytes) = 0;
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // False once a write has failed (sinks that cannot fail are always ok); reason() then says
  // why, without the file's name.
  virtual bool ok() const { return true; }
  virtual std::string reason() const { return std::string(); }
};

class StringSink : public TextSink {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Holds what is written until it is passed on to the sink below or dropped: a segment's
// DEFFILE.MTE record waits until the segment's .mtd file is written.
class HeldSink : public TextSink {
 public:
  explicit HeldSink(TextSink& below) : below_(below) {}
  void write(std::string_view bytes) override { held_.append(bytes); }
  void passOn() {
    below_.write(held_);
    held_.clear();
  }
  void drop() { held_.clear(); }

 private:
  TextSink& below_;
  std::string held_;
};

// An open C file; closed when the sink goes. A default-made sink (or one whose open failed)
// is not open().
class FileSink : public TextSink {
 public:
  FileSink() = default;
  FileSink(const std::string& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {}
  explicit FileSink(std::FILE* borrowed) : file_(borrowed), owned_(false) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override { close(); }

  bool open() const { return file_ != nullptr; }
  void close();
  void write(std::string_view bytes) override;

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = true;
};

// A file replaced whole or not at all (see mtd::AtomicFile): what is written goes to a
// temporary file beside it, and only commit() makes it the file. With keepExisting the file's
// current contents come first, so that what is written is appended to them. A name taken by
// something that is no regular file is refused.
class AtomicSink : public TextSink {
 public:
  explicit AtomicSink(const std::string& path, bool keepExisting = false);

  // False when the file cannot be written at all: its temporary could not be made, or the
  // name is taken by something that is no regular file (a directory, a FIFO, a device).
  bool opened() const { return opened_; }
  void write(std::string_view bytes) override { file_.write(bytes); }
  bool ok() const override { return opened_ && file_.ok(); }
  std::string reason() const override;
  // Makes the file hold what was written; false (reason() says why) when that failed, and
  // the file is then as it was.
  bool commit();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  mtd::AtomicFile file_;
  bool opened_ = false;
};

// printf into a std::string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Single-byte text as C code shows it: the bytes up to the first zero byte.
std::string_view cText(std::string_view bytes);

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_TEXT_SINK_H_
