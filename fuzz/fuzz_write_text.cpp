// Trees read from XML or JSON text, as acordhost write reads them, then written by the real
// plug-in through the host. The first byte chooses the code page of the output (bit 0x01)
// and whether segment lengths are tolerated (bit 0x02, ACORD_TOLERANT_LENGTHS); text the
// reader refuses is the expected outcome of most inputs.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/exception.h"
#include "host/render.h"
#include "tests/e2e/e2e_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t ccsid = (data[0] & 1) ? 500 : 437;
  setenv("ACORD_TOLERANT_LENGTHS", (data[0] & 0x02) != 0 ? "1" : "0", 1);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<host::Node> trees;
  try {
    trees = host::parseTrees(text, host::detectFormat(text));
  } catch (const host::RenderError&) {
    return 0;
  }
  for (const host::Node& tree : trees) {
    try {
      auto m = e2e::Environment::get().host().create(u"ACORD", e2e::properties(ccsid));
      m->buildTree(tree);
      m->write();
    } catch (const host::ParseException&) {
    }
  }
  return 0;
}
