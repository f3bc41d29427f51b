#include "host/cli/commands.h"

#include "host/cli/printer.h"

namespace acordhost {

bool parseManagementOption(const std::string& option, ManagementRequest& request,
                           std::string& reason) {
  request = host::splitManagementText(option);
  return checkManagementRequest(request, reason);
}

bool checkManagementRequest(const ManagementRequest& request, std::string& reason) {
  // An empty problem text means the request is valid; any earlier reason is overwritten.
  reason = host::managementRequestProblem(
      request, [](const std::string& text) { return "\"" + printable(text) + "\""; });
  return reason.empty();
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
    // The plug-in answers a command it does not know with an empty reply, as its rule is; a
    // user who mistyped one is told, and an empty answer to it is no success.
    if (!host::isKnownManagementCommand(options.request.command)) {
      const bool empty = reply.children.empty();
      err << "acordhost: mgmt " << printable(options.request.command)
          << ": not a command the plug-in of this system knows (" << host::knownManagementCommands()
          << ")" << (empty ? "; its reply is empty" : "") << '\n';
      if (empty) code = ExitCode::kUsage;
    }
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
