// Input files of acordhost: the command line's files and directories as a sorted file list.
#ifndef ACORD_HOST_CLI_INPUTS_H_
#define ACORD_HOST_CLI_INPUTS_H_

#include <ostream>
#include <string>
#include <vector>

namespace acordhost {

struct InputList {
  std::vector<std::string> files;
  size_t missing = 0;  // arguments that named nothing readable (reported)
};

// Files named on the command line in their order; a directory stands for the regular files
// below it, recursing in sorted order (symbolic links to directories are not followed).
// "-" stands for standard input (once at most). Other arguments (missing, FIFOs, devices)
// are reported to err and counted as missing.
InputList collectInputs(const std::vector<std::string>& arguments, std::ostream& err);

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_INPUTS_H_
