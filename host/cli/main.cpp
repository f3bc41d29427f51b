// acordhost: the host's command line. Everything but the process exit lives in app.cpp.
#include <csignal>
#include <iostream>

#include "host/cli/app.h"

int main(int argc, char** argv) {
  // Past a file size limit a write then fails (and is reported, and the temporary file
  // removed) instead of the process being killed halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  return static_cast<int>(acordhost::run(argc, argv, std::cout, std::cerr));
}
