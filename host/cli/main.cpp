// acordhost: the host's command line. Everything but the process exit lives in app.cpp.
#include <malloc.h>

#include <csignal>
#include <iostream>

#include "host/cli/app.h"

int main(int argc, char** argv) {
  // Past a file size limit a write then fails (and is reported, and the temporary file
  // removed) instead of the process being killed halfway.
  std::signal(SIGXFSZ, SIG_IGN);
#ifdef M_TRIM_THRESHOLD
  // Each message's text is rendered on a worker and freed on the printing thread a batch
  // later. With the default threshold the heap hands those pages back to the system after
  // every batch and takes them again, zeroed, for the next: a fifth of a parse's time. Up to
  // this much free memory stays with the process instead (the peak is not raised by it).
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  return static_cast<int>(acordhost::run(argc, argv, std::cout, std::cerr));
}
