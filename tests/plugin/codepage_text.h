// Test text in another single-byte code page, converted by the host's support library.
#ifndef ACORD_TESTS_PLUGIN_CODEPAGE_TEXT_H_
#define ACORD_TESTS_PLUGIN_CODEPAGE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host/include/plugin_api.h"

namespace test_text {

// Text in code page 437 converted to another single-byte code page through the host.
inline std::string toCodePage(std::string_view text437, int32_t ccsid) {
  std::u16string wide(text437.size(), u'\0');
  std::string out(text437.size(), '\0');
  int rc = 0;
  cciMbsToUcs(&rc, text437.data(), wide.data(), static_cast<int32_t>(wide.size()), 437);
  cciUcsToMbs(&rc, wide.data(), out.data(), static_cast<int32_t>(wide.size()), ccsid);
  return out;
}

}  // namespace test_text

#endif  // ACORD_TESTS_PLUGIN_CODEPAGE_TEXT_H_
