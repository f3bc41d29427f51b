// Padding of output values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plugin/miscsubs.h"
#include "plugin/mgmtmsg.h"

namespace {

// One row for either padding function. The width must stay below 16, because the tests also look
// at the byte just behind it in a 16-byte buffer.
struct PadCase {
  int32_t width;
  std::string text;
  std::string expected;
  bool truncated;
};

TEST(PadText, CopiesThenBlanksAndCountsCutTexts) {
  const PadCase cases[] = {
      {5, "ab", "ab   ", false},
      {5, "abcde", "abcde", false},
      {5, "abcdefg", "abcde", true},
      {3, "", "   ", false},
      {0, "x", "", true},
  };
  for (const PadCase& c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    // The counter is shared by the whole process and not reset here, so only the difference
    // counts.
    int32_t before = veskor::statistics().displayFieldsTruncated.load();
    veskor::padText(out, c.width, c.text.data(), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.width)), c.expected) << c.text;
    // Nothing is written past the width.
    EXPECT_EQ(out[c.width], '#');
    EXPECT_EQ(veskor::statistics().displayFieldsTruncated.load() - before, c.truncated ? 1 : 0);
  }
}

// The zeros go in front of the whole text, sign included: "-42" in width 6 becomes "000-42". A
// text that is too long loses its last digits, so "1234567" in width 5 gives "12345" and counts as
// truncated.
TEST(PadNumber, RightAlignsBehindZeroDigitsAndKeepsTheLeadingCharactersOfLongTexts) {
  const PadCase cases[] = {
      {6, "-42", "000-42", false},
      {5, "1234567", "12345", true},
      {2, "5", "05", false},
      {2, "", "00", false},
      {4, "9999", "9999", false},
  };
  for (const PadCase& c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    int32_t before = veskor::statistics().numericFieldsTruncated.load();
    veskor::padNumber(out, c.width, c.text.data(), static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.width)), c.expected) << c.text;
    EXPECT_EQ(out[c.width], '#');
    EXPECT_EQ(veskor::statistics().numericFieldsTruncated.load() - before, c.truncated ? 1 : 0);
  }
}

}  // namespace
