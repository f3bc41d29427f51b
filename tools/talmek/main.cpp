// talmek ACORD-ASC-file-name: converts an ACORD ASC standard file into .mtd files and the
// segment list files, in the working directory.
#include <cstdio>

#include "mtd/file_io.h"
#include "tools/talmek/converter.h"

int main(int argc, char** argv) {
  talmek::FileSink console(stdout);
  return mtd::finishStandardOutput("talmek",
                                   static_cast<int>(talmek::runTalmek(argc, argv, console)));
}
