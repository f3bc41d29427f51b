// The typing table of the fields view: each case is one field's characters and its entry's
// type, flags and decimals, and the value the view must give (or that it leaves it out).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "host/views.h"

namespace {

using host::FieldType;
using host::typeFieldValue;

// Feeds typeFieldValue() with hand-made characters and metadata entries, so the typing rules are
// tested without a converter or a message. Cases written as text go through expectCase(); packed
// and binary cases start as bytes, which expectBinary() first turns into characters of a code
// page, as typing has to work its way back from those. Three outcomes are told apart throughout: a
// typed value, plain text when the characters do not fit the entry's type, and no value at all for
// a field that is left out.
constexpr uint8_t N = mtd::kNumeric;
// A signed field carries the numeric bit as well, so S holds both and the Amounts cases need no
// second flag.
constexpr uint8_t S = mtd::kNumeric | mtd::kSigned;

// The decimals serve twice: they go into the entry, and a numeric result must report the same
// count. When type_out is none, the value is not looked at.
struct Case {
  const char* label;
  std::u16string text;
  int8_t type;
  uint8_t flags1;
  uint8_t decimals;
  std::optional<FieldType> type_out;  // none: the field is left out
  std::u16string value;
};

// Length and occurrence stay at 1 however long the text is. The expected results, such as a
// 24-digit amount typed in full, therefore rest on the characters passed in and not on the entry's
// length.
mtd::MtdEntry entryOf(int8_t type, uint8_t flags1, uint8_t decimals, uint8_t flags2 = 0) {
  mtd::MtdEntry e;
  e.type = type;
  e.flags1 = flags1;
  e.flags2 = flags2;
  e.decimals = decimals;
  e.leng = 1;
  e.occ = 1;
  return e;
}

void expectCase(const Case& c, int32_t ccsid = 437) {
  SCOPED_TRACE(c.label);
  std::optional<host::TypedValue> typed =
      typeFieldValue(c.text, entryOf(c.type, c.flags1, c.decimals), ccsid);
  // A field that should be left out ends the check here, before the expectations below read a
  // result that does not exist.
  if (!c.type_out) {
    EXPECT_FALSE(typed.has_value());
    return;
  }
  ASSERT_TRUE(typed.has_value());
  // The types are compared by name so that a failure prints words instead of enumeration numbers.
  EXPECT_EQ(host::fieldTypeName(typed->type), std::string(host::fieldTypeName(*c.type_out)));
  EXPECT_TRUE(typed->value == c.value);
  if (typed->type == FieldType::kNumber) {
    EXPECT_EQ(typed->decimals, c.decimals);
  }
}

// These short names keep the tables narrow. kDate and kTime here are result types; the flag bits
// with the same names belong to the metadata and need their mtd:: prefix.
constexpr int8_t C = mtd::kChar;
const auto kNum = FieldType::kNumber;
const auto kText = FieldType::kText;
const auto kDate = FieldType::kDate;
const auto kTime = FieldType::kTime;
const auto kBool = FieldType::kBoolean;

TEST(FieldTyping, TextAndOmission) {
  // Being left out takes precedence over the type: a blank numeric field and a date made of
  // question marks give no value, not text. A mixture of blanks and question marks counts as empty
  // too, but one other character is enough to keep the field, as A? shows. Trailing blanks are cut
  // and leading ones kept.
  const std::vector<Case> cases = {
      {"trailing blanks cut", u"ABC   ", C, 0, 0, kText, u"ABC"},
      {"leading blanks kept", u"  ABC", C, 0, 0, kText, u"  ABC"},
      {"all blanks", u"      ", C, 0, 0, std::nullopt, u""},
      {"empty", u"", C, 0, 0, std::nullopt, u""},
      {"all question marks", u"????", C, 0, 0, std::nullopt, u""},
      {"question marks and blanks", u"? ? ", C, 0, 0, std::nullopt, u""},
      {"a question mark among text", u"A?  ", C, 0, 0, kText, u"A?"},
      {"blank numeric", u"     ", C, N, 2, std::nullopt, u""},
      {"unknown date", u"??????", C, mtd::kDate, 0, std::nullopt, u""},
      {"non-ASCII text", u"caf\u00e9 ", C, 0, 0, kText, u"caf\u00e9"},
      {"phone stays text", u"5551234567", C, mtd::kPhone, 0, kText, u"5551234567"},
      {"float stays text", u"ABCD", mtd::kFloat, 0, 0, kText, u"ABCD"},
      {"type 6 is typed as characters", u"0012", 6, N, 0, kNum, u"12"},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(FieldTyping, FillersAreLeftOut) {
  // The filler bit sits in the second flag byte and outweighs everything else: both texts here
  // would give a value without it.
  EXPECT_FALSE(typeFieldValue(u"XYZ", entryOf(C, 0, 0, mtd::kFiller), 437).has_value());
  EXPECT_FALSE(typeFieldValue(u"00012", entryOf(C, N, 0, mtd::kFiller), 437).has_value());
}

// The decimal point is implied, so it is placed by counting from the right after leading zeros are
// dropped. 0011500 with 2 decimals gives 115.00, and 12 with 4 decimals is padded to 0.0012. The
// long amount has more digits than a 64-bit integer or a double can hold exactly, so the digits
// have to be handled as text.
TEST(FieldTyping, Amounts) {
  // A sign may stand at either end, but just one, and the entry must be flagged as signed.
  // Otherwise the characters come back as text: +12- has two signs, and +0012 belongs to an
  // unsigned field. A minus on zero is dropped, and blanks are tolerated around the digits but not
  // between them.
  const std::vector<Case> cases = {
      {"0 decimals", u"00115", C, N, 0, kNum, u"115"},
      {"zero", u"00000", C, N, 0, kNum, u"0"},
      {"1 decimal", u"01155", C, N, 1, kNum, u"115.5"},
      {"2 decimals", u"0011500", C, N, 2, kNum, u"115.00"},
      {"3 decimals", u"0001234", C, N, 3, kNum, u"1.234"},
      {"4 decimals, fewer digits", u"12", C, N, 4, kNum, u"0.0012"},
      {"5 decimals", u"1234567", C, N, 5, kNum, u"12.34567"},
      {"zero with decimals", u"0000", C, N, 2, kNum, u"0.00"},
      {"trailing plus", u"00000011500+", C, S, 2, kNum, u"115.00"},
      {"trailing minus", u"0000012345-", C, S, 2, kNum, u"-123.45"},
      {"leading plus", u"+0000120956", C, S, 2, kNum, u"1209.56"},
      {"leading minus", u"-0000012345", C, S, 2, kNum, u"-123.45"},
      {"leading minus, 5 decimals", u"-1", C, S, 5, kNum, u"-0.00001"},
      {"signed without sign", u"0042", C, S, 0, kNum, u"42"},
      {"negative zero has no sign", u"00000-", C, S, 0, kNum, u"0"},
      {"sign inside the digits", u"12-34", C, S, 2, kText, u"12-34"},
      {"two signs", u"+12-", C, S, 0, kText, u"+12-"},
      {"sign alone", u"+", C, S, 0, kText, u"+"},
      {"sign on an unsigned field", u"+0012", C, N, 2, kText, u"+0012"},
      {"leading blanks", u"  123", C, N, 0, kNum, u"123"},
      {"trailing blanks", u"00120   ", C, N, 0, kNum, u"120"},
      {"blank inside", u"12 3", C, N, 0, kText, u"12 3"},
      {"decimal point", u"12.5", C, N, 1, kText, u"12.5"},
      {"letters", u"12A", C, N, 0, kText, u"12A"},
      {"long amount keeps every digit", u"123456789012345678901234", C, N, 2, kNum,
       u"1234567890123456789012.34"},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(FieldTyping, Dates) {
  const uint8_t D = mtd::kDate;
  // The digits are counted after trailing blanks are cut, so 020416 in an 8-column field is still
  // YYMMDD. The century is settled before the calendar is checked: 000229 becomes the year 2000
  // and is valid, while 19000229 is not. A text that fails as a date stays text even when the
  // numeric flag is set, so 991399 does not turn into a number.
  const std::vector<Case> cases = {
      {"YYYYMMDD", u"20020416", C, D, 0, kDate, u"2002-04-16"},
      {"YYMMDD", u"020416", C, D, 0, kDate, u"2002-04-16"},
      {"YYMMDD in an 8-column field", u"020416  ", C, D, 0, kDate, u"2002-04-16"},
      {"window: 69 is 1969", u"690101", C, D, 0, kDate, u"1969-01-01"},
      {"window: 99 is 1999", u"991231", C, D, 0, kDate, u"1999-12-31"},
      {"window: 68 is 2068", u"681231", C, D, 0, kDate, u"2068-12-31"},
      {"window: 00 is 2000, a leap year", u"000229", C, D, 0, kDate, u"2000-02-29"},
      {"leap day", u"20240229", C, D, 0, kDate, u"2024-02-29"},
      {"1900 is no leap year", u"19000229", C, D, 0, kText, u"19000229"},
      {"2023 is no leap year", u"230229", C, D, 0, kText, u"230229"},
      {"month 13", u"20021301", C, D, 0, kText, u"20021301"},
      {"month 0", u"20020016", C, D, 0, kText, u"20020016"},
      {"April 31", u"20020431", C, D, 0, kText, u"20020431"},
      {"day 0", u"020400", C, D, 0, kText, u"020400"},
      {"all zeros", u"00000000", C, D, 0, kText, u"00000000"},
      {"7 digits", u"2002041", C, D, 0, kText, u"2002041"},
      {"separators", u"02-04-16", C, D, 0, kText, u"02-04-16"},
      {"date before numeric", u"020416", C, D | N, 0, kDate, u"2002-04-16"},
      {"invalid date is not a number", u"991399", C, D | N, 0, kText, u"991399"},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST(FieldTyping, CenturyPivot) {
  // The type needs no optional here, because each case gives a value, either a date or the
  // unchanged text.
  struct PivotCase {
    int pivot;
    std::u16string text;
    FieldType type;
    std::u16string value;
  };
  // A two-digit year at or above the pivot belongs to 19YY and one below it to 20YY. The year 55
  // is thus 2055 with the pivot at 69 and 1955 with it at 30.
  const std::vector<PivotCase> cases = {
      {69, u"550312", kDate, u"2055-03-12"},  // the default window
      {69, u"690101", kDate, u"1969-01-01"},
      {30, u"550312", kDate, u"1955-03-12"},  // a birth date with the pivot at 30
      {30, u"300101", kDate, u"1930-01-01"},  // the pivot itself is 19YY
      {30, u"291231", kDate, u"2029-12-31"},  // below it 20YY
      {0, u"000101", kDate, u"1900-01-01"},   // pivot 0: every YY is 19YY
      {99, u"981231", kDate, u"2098-12-31"},  // pivot 99: only 99 is 19YY
      {99, u"990101", kDate, u"1999-01-01"},
      {30, u"19550312", kDate, u"1955-03-12"},  // eight digits keep their century
      {0, u"000229", kText, u"000229"},         // 1900 has no February 29
  };
  for (const PivotCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.pivot) + " " + std::string(c.text.begin(), c.text.end()));
    // The pivot is passed as the fourth argument. expectCase() leaves it out, so the Dates test
    // above exercises the default instead.
    std::optional<host::TypedValue> typed =
        typeFieldValue(c.text, entryOf(C, mtd::kDate, 0), 437, c.pivot);
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->type, c.type);
    EXPECT_TRUE(typed->value == c.value);
  }
}

TEST(FieldTyping, YesNoAndTimes) {
  const uint8_t Y = mtd::kYesNo;
  const uint8_t T = mtd::kTime;
  // A yes/no field takes a single letter in either case, once blanks are cut; the full word YES
  // stays text. Times are read by their digit count, four or six, and no zero is supplied in
  // front, so 930 is not read as 09:30. Hours end at 23 and minutes and seconds at 59; 2400 and
  // 1060 stay text.
  const std::vector<Case> cases = {
      {"Y", u"Y", C, Y, 0, kBool, u"true"},
      {"y", u"y", C, Y, 0, kBool, u"true"},
      {"N", u"N", C, Y, 0, kBool, u"false"},
      {"n with blanks", u"n  ", C, Y, 0, kBool, u"false"},
      {"other letter", u"X", C, Y, 0, kText, u"X"},
      {"YES", u"YES", C, Y, 0, kText, u"YES"},
      {"HHMM", u"1030", C, T, 0, kTime, u"10:30"},
      {"midnight", u"0000", C, T, 0, kTime, u"00:00"},
      {"last minute", u"2359", C, T, 0, kTime, u"23:59"},
      {"HHMMSS", u"103045", C, T, 0, kTime, u"10:30:45"},
      {"hour 24", u"2400", C, T, 0, kText, u"2400"},
      {"minute 60", u"1060", C, T, 0, kText, u"1060"},
      {"second 60", u"103060", C, T, 0, kText, u"103060"},
      {"with a colon", u"10:30", C, T, 0, kText, u"10:30"},
      {"3 digits", u"930", C, T, 0, kText, u"930"},
  };
  for (const Case& c : cases) expectCase(c);
}

// The characters that the bytes of a field become in code page ccsid, as the plug-in hands
// them to the tree.
std::u16string charactersOf(const std::vector<uint8_t>& bytes, int32_t ccsid) {
  // One character is reserved per byte before the conversion writes into the buffer, so this
  // helper serves single-byte code pages.
  std::u16string text(bytes.size(), u'\0');
  EXPECT_TRUE(host::bytesToUtf16(ccsid, bytes.data(), text.data(),
                                 static_cast<int32_t>(bytes.size())));
  return text;
}

// The cases hold bytes and not characters, because the same packed or binary number becomes
// different characters in each code page.
struct BinaryCase {
  const char* label;
  std::vector<uint8_t> bytes;
  int8_t type;
  uint8_t decimals;
  std::optional<FieldType> type_out;
  std::u16string value;  // for text: empty means "the characters themselves"
};

void expectBinary(const std::vector<BinaryCase>& cases, int32_t ccsid) {
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " in " + std::to_string(ccsid));
    const std::u16string text = charactersOf(c.bytes, ccsid);
    // The entry gets no flags, not even the signed one. The sign of a packed or binary number is
    // part of its bytes, and negative cases must still come out negative.
    std::optional<host::TypedValue> typed =
        typeFieldValue(text, entryOf(c.type, 0, c.decimals), ccsid);
    if (!c.type_out) {
      EXPECT_FALSE(typed.has_value());
      // Moves on to the next case; returning here would leave the rest of the table untested.
      continue;
    }
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(std::string(host::fieldTypeName(typed->type)), host::fieldTypeName(*c.type_out));
    if (c.value.empty()) {
      // The expected text cannot be written in the table, since it depends on the code page. It is
      // derived from the converted characters, with trailing blanks cut as for other text fields.
      std::u16string expected = text;
      while (!expected.empty() && expected.back() == u' ') expected.pop_back();
      EXPECT_TRUE(typed->value == expected);
    } else {
      EXPECT_TRUE(typed->value == c.value);
    }
  }
}

constexpr int8_t P = mtd::kPack;
constexpr int8_t B = mtd::kInt;

// The table is built on the first call and then shared by the tests of both code pages, which must
// reach the same numbers from it.
const std::vector<BinaryCase>& binaryCases() {
  // In packed bytes each half is a digit and the last half is the sign: 12 3D is 1, 2, 3 and D, so
  // -123. C, A and F count as plus, D and B as minus; a letter in a digit's place or a digit in
  // the sign's place makes the field text. Binary numbers are big-endian two's complement of up to
  // eight bytes: FF 85 is -123, and 30 39 is 12345, or 123.45 with 2 decimals. The eight-byte
  // minimum is listed because its magnitude does not fit a signed 64-bit integer.
  static const std::vector<BinaryCase> cases = {
      {"packed +115", {0x00, 0x11, 0x5C}, P, 0, kNum, u"115"},
      {"packed +1.15", {0x00, 0x11, 0x5C}, P, 2, kNum, u"1.15"},
      {"packed -123", {0x12, 0x3D}, P, 0, kNum, u"-123"},
      {"packed sign B is minus", {0x12, 0x3B}, P, 0, kNum, u"-123"},
      {"packed sign F is plus", {0x1F}, P, 0, kNum, u"1"},
      {"packed sign A is plus", {0x00, 0x7A}, P, 0, kNum, u"7"},
      {"packed zero", {0x00, 0x0C}, P, 2, kNum, u"0.00"},
      {"packed minus zero", {0x0D}, P, 0, kNum, u"0"},
      {"packed 7 digits, 2 decimals", {0x00, 0x11, 0x50, 0x0C}, P, 2, kNum, u"115.00"},
      {"packed bad digit", {0x1A, 0x2C}, P, 0, kText, u""},
      {"packed bad sign", {0x12, 0x34}, P, 0, kText, u""},
      {"binary 115", {0x00, 0x73}, B, 0, kNum, u"115"},
      {"binary -123", {0xFF, 0x85}, B, 0, kNum, u"-123"},
      {"binary -32768", {0x80, 0x00}, B, 0, kNum, u"-32768"},
      {"binary 1 byte -1", {0xFF}, B, 0, kNum, u"-1"},
      {"binary 4 bytes", {0x00, 0x01, 0x00, 0x00}, B, 0, kNum, u"65536"},
      {"binary 123.45", {0x30, 0x39}, B, 2, kNum, u"123.45"},
      {"binary 8 bytes minimum", {0x80, 0, 0, 0, 0, 0, 0, 0}, B, 0, kNum,
       u"-9223372036854775808"},
      {"binary 8 bytes maximum", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, B, 0, kNum,
       u"9223372036854775807"},
      {"binary 9 bytes", {1, 2, 3, 4, 5, 6, 7, 8, 9}, B, 0, kText, u""},
  };
  return cases;
}

TEST(FieldTyping, PackedAndBinaryInCodePage437) {
  expectBinary(binaryCases(), 437);
  // Blank bytes are a field never filled in, whatever its type.
  expectBinary({{"packed blanks", {0x20, 0x20}, P, 0, std::nullopt, u""},
                {"binary blanks", {0x20, 0x20}, B, 0, std::nullopt, u""}},
               437);
}

TEST(FieldTyping, PackedAndBinaryInCodePage500) {
  expectBinary(binaryCases(), 500);
  // The blank of this code page is the byte 40, so what counts as blank is decided by the
  // converted characters and not by a fixed byte value.
  expectBinary({{"packed EBCDIC blanks", {0x40, 0x40}, P, 0, std::nullopt, u""}}, 500);
}

TEST(FieldTyping, PackedCharactersNoCodePageByteStandsForAreText) {
  // U+4E00 is no character of code page 437: the field cannot be turned back into bytes.
  std::optional<host::TypedValue> typed =
      typeFieldValue(u"\u4E00\u4E00", entryOf(P, 0, 0), 437);
  // The field must not be dropped when its bytes cannot be recovered: a value is required, with
  // the original characters unchanged.
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->type, FieldType::kText);
  EXPECT_TRUE(typed->value == u"\u4E00\u4E00");
}

}  // namespace
