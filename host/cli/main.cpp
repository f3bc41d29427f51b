// acordhost: the host's command line. Everything but the process exit lives in app.cpp.
#include <iostream>

#include "host/cli/app.h"

int main(int argc, char** argv) {
  return static_cast<int>(acordhost::run(argc, argv, std::cout, std::cerr));
}
