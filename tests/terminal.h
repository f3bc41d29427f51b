// Tests of what a program shows on a terminal run it under script(1), which gives it a
// pseudo-terminal. Where neither can be had (script is not installed, no pseudo-terminal in a
// container or chroot without /dev/pts), such a test is skipped with the reason.
#ifndef ACORD_TESTS_TERMINAL_H_
#define ACORD_TESTS_TERMINAL_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace acord_test {

// Why no command can be run on a terminal here; nullopt when script(1) can run one.
inline std::optional<std::string> noTerminalReason() {
  if (std::system("command -v script >/dev/null 2>&1") != 0) {
    return "script(1) is not installed (util-linux's bsdutils)";
  }
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return std::string("no pseudo-terminal: posix_openpt: ") + std::strerror(errno);
  std::optional<std::string> reason;
  const char* name = nullptr;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
    reason = std::string("no pseudo-terminal: ") + std::strerror(errno);
  } else {
    const int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
      reason = std::string("no pseudo-terminal: ") + name + ": " + std::strerror(errno);
    } else {
      close(slave);
    }
  }
  close(master);
  if (reason) return reason;
  // script itself may still fail (no controlling terminal can be made, say).
  FILE* pipe = popen("script -qec true /dev/null </dev/null 2>&1", "r");
  if (pipe == nullptr) return std::string("script(1) cannot be started: ") + std::strerror(errno);
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
  if (pclose(pipe) != 0) return "script(1) cannot run a command on a terminal here: " + said;
  return std::nullopt;
}

}  // namespace acord_test

#endif  // ACORD_TESTS_TERMINAL_H_
