// Management requests as a host sends them to the plug-in: a command and its operands, checked
// against the fields of a management message and laid out as its bitstream. acordhost mgmt
// and the acord module build their requests here.
#ifndef ACORD_HOST_MANAGEMENT_H_
#define ACORD_HOST_MANAGEMENT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// A command of at most 8 characters and operands of at most 8 each.
struct ManagementRequest {
  std::string command;
  std::vector<std::string> operands;
};

inline constexpr size_t kManagementFieldWidth = 8;

// "COMMAND[:OPERAND,OPERAND...]" as a request, not checked.
ManagementRequest splitManagementText(const std::string& text);
// Why the request does not fit a management message (an empty command, a field longer than 8
// characters or holding anything but printable ASCII), or empty when it fits. `quote` shows a
// field that holds other characters, quotes included.
std::string managementRequestProblem(const ManagementRequest& request,
                                     const std::function<std::string(const std::string&)>& quote);
// Whether the plug-in of this system (Veskor.lil) answers command: STATS, DUMPSTAT, GETLEVEL,
// FLUSH, FLUSHALL, CACHSTAT, TRACEON, TRACEOFF, TRACSTAT. It answers any other with an empty
// reply, as its rule is; another plug-in may know others.
bool isKnownManagementCommand(const std::string& command);
// Those commands, separated by ", ".
std::string knownManagementCommands();
// The request's bitstream text: "0000" "0000", the command padded to 8, each operand padded to 8.
std::string managementBody(const ManagementRequest& request);
// ASCII text (a management body) as bytes of code page ccsid, one byte per character.
std::vector<uint8_t> toCodePage(const std::string& ascii, int32_t ccsid);

}  // namespace host

#endif  // ACORD_HOST_MANAGEMENT_H_
