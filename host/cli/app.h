// The acordhost command line: subcommands, options and their help, over the commands of
// commands.h.
#ifndef ACORD_HOST_CLI_APP_H_
#define ACORD_HOST_CLI_APP_H_

#include <ostream>

#include "host/cli/exit_codes.h"

namespace acordhost {

// Parses the command line, runs the subcommand and returns its exit code.
ExitCode run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_APP_H_
