// KORVATH: compiles COBOL copybooks into a .mtd metadata file and a report.
#include <iostream>
#include <string>
#include <vector>

#include "mtd/file_io.h"
#include "tools/korvath/korvath_run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.empty()) args.emplace_back("korvath");
  const korvath::ExitCode code = korvath::runKorvath(args, std::cout);
  return mtd::finishStandardOutput("korvath", static_cast<int>(code));
}
