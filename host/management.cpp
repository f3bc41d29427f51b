#include "host/management.h"

#include "host/codepage.h"

namespace host {

namespace {

constexpr const char* kManagementNumbers = "00000000";

std::string padded(const std::string& text) {
  // Needs at most 8 characters: a longer text would wrap the unsigned subtraction.
  return text + std::string(kManagementFieldWidth - text.size(), ' ');
}

}  // namespace

ManagementRequest splitManagementText(const std::string& text) {
  ManagementRequest request;
  const size_t colon = text.find(':');
  request.command = text.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string rest = text.substr(colon + 1);
    size_t start = 0;
    for (;;) {
      const size_t comma = rest.find(',', start);
      // For the last operand comma is npos and substr stops at the end. "X:A,,B" gives three
      // operands, the middle one empty; "X:" gives one empty operand.
      request.operands.push_back(rest.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return request;
}

std::string managementRequestProblem(const ManagementRequest& request,
                                     const std::function<std::string(const std::string&)>& quote) {
  if (request.command.empty()) return "a management command is empty";
  auto fits = [&](const std::string& text, const char* what) -> std::string {
    if (text.size() > kManagementFieldWidth) {
      return std::string(what) + " \"" + text + "\" is longer than 8 characters";
    }
    for (unsigned char c : text) {
      if (c < 0x20 || c > 0x7E) {
        return std::string(what) + " " + quote(text) + " holds a character outside printable ASCII";
      }
    }
    return std::string();
  };
  std::string problem = fits(request.command, "command");
  // Stops at the first problem, so one in the command hides those in operands.
  for (size_t i = 0; problem.empty() && i < request.operands.size(); ++i) {
    problem = fits(request.operands[i], "operand");
  }
  return problem;
}

namespace {
const char* const kKnownCommands[] = {"STATS",   "DUMPSTAT", "GETLEVEL", "FLUSH",   "FLUSHALL",
                                      "CACHSTAT", "TRACEON",  "TRACEOFF", "TRACSTAT"};
}  // namespace

bool isKnownManagementCommand(const std::string& command) {
  for (const char* known : kKnownCommands) {
    if (command == known) return true;
  }
  return false;
}

std::string knownManagementCommands() {
  std::string list;
  for (const char* known : kKnownCommands) list += (list.empty() ? "" : ", ") + std::string(known);
  return list;
}

std::string managementBody(const ManagementRequest& request) {
  // With one operand the body has 8 + 8 + 8 = 24 characters.
  std::string body = kManagementNumbers + padded(request.command);
  for (const std::string& operand : request.operands) body += padded(operand);
  return body;
}

std::vector<uint8_t> toCodePage(const std::string& ascii, int32_t ccsid) {
  std::u16string wide(ascii.begin(), ascii.end());
  std::vector<uint8_t> bytes(wide.size());
  utf16ToBytes(ccsid, wide.data(), bytes.data(), static_cast<int32_t>(wide.size()));
  return bytes;
}

}  // namespace host
