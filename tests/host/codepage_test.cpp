#include "host/codepage.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

// ICU's own answer for comparison, through a converter of the test's own.
std::u16string icuToUtf16(int ccsid, const std::vector<uint8_t>& bytes) {
  char name[32];
  std::snprintf(name, sizeof name, "ibm-%d", ccsid);
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &error);
  EXPECT_TRUE(U_SUCCESS(error)) << name;
  std::u16string out(bytes.size() * 2 + 1, u'\0');
  int32_t n = ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()),
                            static_cast<int32_t>(out.size()),
                            reinterpret_cast<const char*>(bytes.data()),
                            static_cast<int32_t>(bytes.size()), &error);
  ucnv_close(converter);
  EXPECT_TRUE(U_SUCCESS(error));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<uint8_t> allBytes() {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

class EveryCodePage : public ::testing::TestWithParam<int> {};

// Every byte converts as ICU converts it, and each character that maps back gives its byte
// again (bytes that ICU itself does not map back are the code page's own business).
TEST_P(EveryCodePage, AllBytesAgreeWithIcuAndRoundTrip) {
  const int ccsid = GetParam();
  ASSERT_TRUE(isSupportedCodePage(ccsid));
  std::vector<uint8_t> bytes = allBytes();
  std::u16string expected = icuToUtf16(ccsid, bytes);
  ASSERT_EQ(expected.size(), 256u) << "a single-byte code page maps each byte to one unit";
  std::u16string text(256, u'\0');
  ASSERT_TRUE(bytesToUtf16(ccsid, bytes.data(), text.data(), 256));
  EXPECT_EQ(text, expected);

  std::vector<uint8_t> back(256);
  ASSERT_TRUE(utf16ToBytes(ccsid, text.data(), back.data(), 256));
  int roundTrips = 0;
  for (int i = 0; i < 256; ++i) {
    if (back[i] == bytes[i]) ++roundTrips;
  }
  // The code pages named here are all complete (every byte assigned, one to one).
  EXPECT_EQ(roundTrips, 256) << "ccsid " << ccsid;
}

// Every UTF-16 unit converts into the byte ICU gives for it alone, or the substitution byte
// when ICU gives none (a surrogate, or one of the default-ignorable units ICU drops); units
// around such a unit are converted as they are.
TEST_P(EveryCodePage, EveryUnitAgreesWithIcu) {
  const int ccsid = GetParam();
  char name[32];
  std::snprintf(name, sizeof name, "ibm-%d", ccsid);
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &error);
  ASSERT_TRUE(U_SUCCESS(error)) << name;
  char substitute[4];
  int8_t length = sizeof substitute;
  ucnv_getSubstChars(converter, substitute, &length, &error);
  ASSERT_EQ(length, 1);
  std::u16string all(0x10000, u'\0');
  for (uint32_t u = 0; u < 0x10000; ++u) all[u] = static_cast<char16_t>(u);
  std::vector<uint8_t> ours(0x10000);
  ASSERT_TRUE(utf16ToBytes(ccsid, all.data(), ours.data(), 0x10000));
  int mismatches = 0;
  for (uint32_t u = 0; u < 0x10000; ++u) {
    char one[4];
    error = U_ZERO_ERROR;
    const UChar unit = static_cast<UChar>(u);
    const int32_t n = ucnv_fromUChars(converter, one, sizeof one, &unit, 1, &error);
    const uint8_t expected = n == 1 ? static_cast<uint8_t>(one[0]) : static_cast<uint8_t>(substitute[0]);
    if (ours[u] != expected && ++mismatches <= 5) {
      ADD_FAILURE() << "ccsid " << ccsid << " unit " << std::hex << u << ": " << int(ours[u])
                    << " instead of " << int(expected);
    }
  }
  ucnv_close(converter);
  EXPECT_EQ(mismatches, 0);

  // U+034F is one of the units ICU drops: it alone is substituted, "AB" around it kept.
  const char16_t text[] = {u'A', 0x034F, u'B'};
  uint8_t out[3] = {};
  ASSERT_TRUE(utf16ToBytes(ccsid, text, out, 3));
  uint8_t a = 0;
  uint8_t b = 0;
  ASSERT_TRUE(utf16ToBytes(ccsid, u"A", &a, 1));
  ASSERT_TRUE(utf16ToBytes(ccsid, u"B", &b, 1));
  EXPECT_EQ(out[0], a);
  EXPECT_EQ(out[1], static_cast<uint8_t>(substitute[0]));
  EXPECT_EQ(out[2], b);
}

INSTANTIATE_TEST_SUITE_P(CodePages, EveryCodePage,
                         ::testing::Values(437, 850, 819, 1252, 37, 500, 1047, 273, 285, 297));

// Characters whose place in the code page is well known. (IBM's 1252 predates the euro
// sign: its 0x80 is not U+20AC.)
struct KnownCharacter {
  int ccsid;
  uint8_t byte;
  char16_t unit;
};

TEST(CodePage, KnownCharactersInBothDirections) {
  const KnownCharacter cases[] = {
      {437, 0x41, u'A'},    {437, 0x81, u'\u00FC'}, {437, 0xB3, u'\u2502'},
      {437, 0xE1, u'\u00DF'}, {850, 0xD5, u'\u0131'}, {819, 0xE9, u'\u00E9'},
      {1252, 0xE9, u'\u00E9'}, {1252, 0x93, u'\u201C'}, {500, 0xC1, u'A'},
      {500, 0x81, u'a'},    {500, 0xF0, u'0'},      {500, 0x40, u' '},
      {500, 0x4A, u'['},    {500, 0x5A, u']'},      {37, 0x4A, u'\u00A2'},
      {37, 0xBA, u'['},     {1047, 0xAD, u'['},     {1047, 0x15, u'\u0085'},
      {1047, 0x25, u'\n'},  {273, 0x4A, u'\u00C4'}, {285, 0x5B, u'\u00A3'},
      {297, 0x7B, u'\u00A3'},
  };
  for (const auto& c : cases) {
    char16_t unit = 0;
    ASSERT_TRUE(bytesToUtf16(c.ccsid, &c.byte, &unit, 1));
    EXPECT_EQ(unit, c.unit) << "ccsid " << c.ccsid << " byte " << int(c.byte);
    uint8_t byte = 0;
    ASSERT_TRUE(utf16ToBytes(c.ccsid, &c.unit, &byte, 1));
    EXPECT_EQ(byte, c.byte) << "ccsid " << c.ccsid << " unit " << int(c.unit);
  }
}

TEST(CodePage, WritesExactlyCountUnitsAndNoTerminator) {
  const uint8_t bytes[] = {0xC1, 0xC2, 0xC3, 0xC4};  // "ABCD" in 500
  std::array<char16_t, 6> text;
  text.fill(u'#');
  ASSERT_TRUE(bytesToUtf16(500, bytes, text.data(), 3));
  EXPECT_EQ(std::u16string(text.data(), 6), u"ABC###");

  std::array<uint8_t, 6> out;
  out.fill(0xEE);
  ASSERT_TRUE(utf16ToBytes(500, u"ABCD", out.data(), 2));
  EXPECT_EQ(out, (std::array<uint8_t, 6>{0xC1, 0xC2, 0xEE, 0xEE, 0xEE, 0xEE}));

  // Zero units: nothing written, still a success.
  out.fill(0xEE);
  EXPECT_TRUE(utf16ToBytes(437, u"x", out.data(), 0));
  EXPECT_EQ(out[0], 0xEE);
}

TEST(CodePage, UnmappableUnitsAndSurrogatesBecomeOneSubstitutionByteEach) {
  // U+4E00 has no place in 437; a surrogate pair (U+1F600) is two units and so two bytes;
  // a lone low surrogate is one. The substitution byte of IBM's 437 table is 0x7F, that of
  // the EBCDIC code pages 0x3F.
  const char16_t text[] = {u'A', 0x4E00, 0xD83D, 0xDE00, u'B', 0xDC00, u'C'};
  std::array<uint8_t, 8> out;
  out.fill(0xEE);
  ASSERT_TRUE(utf16ToBytes(437, text, out.data(), 7));
  EXPECT_EQ(out, (std::array<uint8_t, 8>{'A', 0x7F, 0x7F, 0x7F, 'B', 0x7F, 'C', 0xEE}));
  out.fill(0xEE);
  ASSERT_TRUE(utf16ToBytes(500, text, out.data(), 7));
  EXPECT_EQ(out, (std::array<uint8_t, 8>{0xC1, 0x3F, 0x3F, 0x3F, 0xC2, 0x3F, 0xC3, 0xEE}));
}

TEST(CodePage, RefusesUnknownMultiByteAndNonsenseCodePages) {
  // 1208 is UTF-8 and 930 a mixed Japanese code page: neither keeps one byte per unit.
  for (int ccsid : {0, -1, 99999, 1208, 930, 1200, INT32_MAX}) {
    EXPECT_FALSE(isSupportedCodePage(ccsid)) << ccsid;
    char16_t unit = u'#';
    const uint8_t byte = 'a';
    EXPECT_FALSE(bytesToUtf16(ccsid, &byte, &unit, 1)) << ccsid;
    EXPECT_EQ(unit, u'#');
    uint8_t out = 0xEE;
    EXPECT_FALSE(utf16ToBytes(ccsid, u"a", &out, 1)) << ccsid;
    EXPECT_EQ(out, 0xEE);
  }
  char16_t unit;
  uint8_t byte = 0;
  EXPECT_FALSE(bytesToUtf16(437, &byte, &unit, -1));
  EXPECT_FALSE(utf16ToBytes(437, u"a", &byte, -1));
}

// Each thread has its own converters: the same conversions on many threads at once agree.
TEST(CodePage, ThreadsConvertIndependently) {
  std::vector<uint8_t> bytes = allBytes();
  std::u16string expected500 = icuToUtf16(500, bytes);
  std::u16string expected437 = icuToUtf16(437, bytes);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const int ccsid = t % 2 == 0 ? 500 : 437;
      const std::u16string& expected = t % 2 == 0 ? expected500 : expected437;
      for (int round = 0; round < 200; ++round) {
        std::u16string text(256, u'\0');
        std::vector<uint8_t> back(256);
        if (!bytesToUtf16(ccsid, bytes.data(), text.data(), 256) || text != expected ||
            !utf16ToBytes(ccsid, text.data(), back.data(), 256) || back != bytes) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace host
