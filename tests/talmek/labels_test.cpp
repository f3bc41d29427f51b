// The text of labels.tsv: code page 437 to UTF-8, control characters as blanks.
#include "tools/talmek/labels.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace talmek {
namespace {

// The C library's own code page 437 converter, as the reference for the upper half.
std::string viaIconv(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no converter)";
  std::string in = bytes;
  std::string out(in.size() * 4, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  size_t inLeft = in.size();
  size_t outLeft = out.size();
  size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "(conversion failed)";
  out.resize(out.size() - outLeft);
  return out;
}

TEST(LabelTextTest, UpperHalfIsCodePage437) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(labelText(byte), viaIconv(byte));
  }
}

TEST(LabelTextTest, ControlCharactersBecomeBlanksAndTheRestStays) {
  EXPECT_EQ(labelText(std::string("a\tb\rc\nd\x1f" "e\x7f" "f\0g", 13)), "a b c d e f g");
  EXPECT_EQ(labelText(" !~AZaz09"), " !~AZaz09");
  // Spot checks from the code page's table: e acute, peseta sign, no-break space.
  EXPECT_EQ(labelText("\x82\x9e\xff"), "\xC3\xA9\xE2\x82\xA7\xC2\xA0");
}

}  // namespace
}  // namespace talmek
