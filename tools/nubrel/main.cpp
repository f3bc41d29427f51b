// NUBREL: prints a .mtd metadata file as a report (see nubrel.h).
#include <iostream>
#include <string>
#include <vector>

#include "mtd/file_io.h"
#include "tools/nubrel/nubrel.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  const nubrel::ExitCode code = nubrel::run(args, std::cout);
  return mtd::finishStandardOutput("nubrel", static_cast<int>(code));
}
