#include "host/cli/commands.h"

#include "host/codepage.h"
#include "host/cli/printer.h"

namespace acordhost {

namespace {

constexpr size_t kFieldWidth = 8;
constexpr const char* kManagementNumbers = "00000000";

std::string padded(const std::string& text) {
  return text + std::string(kFieldWidth - text.size(), ' ');
}

}  // namespace

bool parseManagementOption(const std::string& option, ManagementRequest& request,
                           std::string& reason) {
  request = ManagementRequest{};
  size_t colon = option.find(':');
  request.command = option.substr(0, colon);
  if (colon != std::string::npos) {
    std::string rest = option.substr(colon + 1);
    size_t start = 0;
    for (;;) {
      size_t comma = rest.find(',', start);
      request.operands.push_back(rest.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return checkManagementRequest(request, reason);
}

bool checkManagementRequest(const ManagementRequest& request, std::string& reason) {
  if (request.command.empty()) {
    reason = "a management command is empty";
    return false;
  }
  auto fits = [&](const std::string& text, const char* what) {
    if (text.size() > kFieldWidth) {
      reason = std::string(what) + " \"" + text + "\" is longer than 8 characters";
      return false;
    }
    for (unsigned char c : text) {
      if (c < 0x20 || c > 0x7E) {
        reason = std::string(what) + " \"" + printable(text) + "\" holds a character outside printable ASCII";
        return false;
      }
    }
    return true;
  };
  if (!fits(request.command, "command")) return false;
  for (const std::string& operand : request.operands) {
    if (!fits(operand, "operand")) return false;
  }
  return true;
}

std::string managementBody(const ManagementRequest& request) {
  std::string body = kManagementNumbers + padded(request.command);
  for (const std::string& operand : request.operands) body += padded(operand);
  return body;
}

std::vector<uint8_t> toCodePage(const std::string& ascii, int32_t ccsid) {
  std::u16string wide(ascii.begin(), ascii.end());
  std::vector<uint8_t> bytes(wide.size());
  host::utf16ToBytes(ccsid, wide.data(), bytes.data(), static_cast<int32_t>(wide.size()));
  return bytes;
}

ExitCode runManagement(const ManagementOptions& options, std::ostream& out, std::ostream& err) {
  ExitCode code = ExitCode::kSuccess;
  // A management request reads no metadata: it runs whatever the directory holds.
  std::unique_ptr<Session> session = Session::open(options.common, err, code, false);
  if (!session) return code;
  std::vector<uint8_t> body = toCodePage(managementBody(options.request), session->ccsid());
  TreePrinter printer(out, options.format, false);
  try {
    host::Node reply = session->parseToNode(body, session->managementProperties());
    printer.add(reply, "mgmt " + options.request.command, 0, {});
  } catch (...) {
    err << "acordhost: mgmt " << options.request.command << ": " << describeCurrentException()
        << '\n';
    code = ExitCode::kRejected;
  }
  printer.finish();
  if (!printer.finishOutput(err)) code = worse(code, ExitCode::kLoad);
  return code;
}

}  // namespace acordhost
