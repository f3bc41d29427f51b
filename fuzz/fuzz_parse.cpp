// Arbitrary bytes as an ACORD message, parsed by the real plug-in through the host over a
// fixed small metadata directory, with the whole tree navigated as a consumer does. The
// first byte chooses the message's code page (low bits) and whether segment lengths are
// tolerated (bit 0x80, ACORD_TOLERANT_LENGTHS); rejections are the expected outcome of most
// inputs and are swallowed, anything else (a crash, a sanitizer report) is a finding.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/exception.h"
#include "tests/e2e/e2e_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int32_t kCodePages[] = {437, 500, 850, 1047};
  const int32_t ccsid = kCodePages[data[0] % 4];
  // Read by the plug-in at every reset: for the parse and the write of this input.
  setenv("ACORD_TOLERANT_LENGTHS", (data[0] & 0x80) != 0 ? "1" : "0", 1);
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    auto m = e2e::parse(bytes, ccsid);
    m->materialize();
    // A message that parsed is written back as well.
    m->write();
  } catch (const host::ParseException&) {
  }
  return 0;
}
