// Where the converter's text goes: the report, the console and the three list files. Every
// writer takes a sink, so a run can be pointed at files (the program) or at strings (tests,
// fuzzing) without changing what is written.
#ifndef ACORD_TOOLS_TALMEK_TEXT_SINK_H_
#define ACORD_TOOLS_TALMEK_TEXT_SINK_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace talmek {

class TextSink {
 public:
  virtual ~TextSink() = default;
  // Writes the bytes as they are (zero bytes included). Write errors are not reported.
  virtual void write(std::string_view bytes) = 0;
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

class StringSink : public TextSink {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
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

// printf into a std::string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Single-byte text as C code shows it: the bytes up to the first zero byte.
std::string_view cText(std::string_view bytes);

}  // namespace talmek

#endif  // ACORD_TOOLS_TALMEK_TEXT_SINK_H_
