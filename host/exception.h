// The exception a plug-in raises with cciThrowException. It carries every argument of the
// call and unwinds through the plug-in's callback frames to whoever drove the callback (the
// host's message operations let it pass unchanged to their caller).
#ifndef ACORD_HOST_EXCEPTION_H_
#define ACORD_HOST_EXCEPTION_H_

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace host {

class ParseException : public std::exception {
 public:
  // Texts are kept as the plug-in passed them (single-byte, code page 437); the catalog is
  // UTF-16 as in the call.
  ParseException(int type, std::string sourceFile, int line, std::string function,
                 std::u16string catalog, uint32_t messageNumber, std::string traceText,
                 std::vector<std::string> inserts);
  ~ParseException() override;

  int type() const { return type_; }
  const std::string& sourceFile() const { return sourceFile_; }
  int line() const { return line_; }
  const std::string& function() const { return function_; }
  const std::u16string& catalog() const { return catalog_; }
  uint32_t messageNumber() const { return messageNumber_; }
  const std::string& traceText() const { return traceText_; }
  const std::vector<std::string>& inserts() const { return inserts_; }

  // One line: "exception 0xcfff000a (catalog acorderr, type 3) in checkMessageFormat at
  // acordsub:467: No message header group found [inserts: "a", "b"]".
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int type_;
  std::string sourceFile_;
  int line_;
  std::string function_;
  std::u16string catalog_;
  uint32_t messageNumber_;
  std::string traceText_;
  std::vector<std::string> inserts_;
  std::string what_;
};

}  // namespace host

#endif  // ACORD_HOST_EXCEPTION_H_
