// Management requests: the input as the body of a SYSTMGMT message, executed by the real
// plug-in through the host and its reply tree navigated. The first byte chooses the code page
// and whether the body starts with the two zero numbers and a known command (so that every
// command is reached with hostile operands), the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/exception.h"
#include "tests/e2e/e2e_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kCommands[] = {"STATS   ", "DUMPSTAT", "GETLEVEL", "FLUSH   ",
                                          "FLUSHALL", "CACHSTAT", "TRACEON ", "TRACEOFF"};
  const uint8_t choice = data[0];
  const int32_t ccsid = (choice & 1) ? 500 : 437;
  std::string body;
  if (choice & 2) body = std::string("00000000") + kCommands[(choice >> 2) % 8];
  body.append(reinterpret_cast<const char*>(data + 1), size - 1);
  if (choice & 2) body = e2e::toCodePage(body, ccsid);
  try {
    auto m = e2e::Environment::get().host().parse(u"ACORD", e2e::bytesOf(body),
                                                  e2e::properties(ccsid, u"SYSTMGMT"));
    m->materialize();
  } catch (const host::ParseException&) {
  }
  return 0;
}
