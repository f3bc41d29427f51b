// The fields view written back: typed values to field bytes, the refusals, and one message built
// from a hand-made metadata directory, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/views_write.h"
#include "view_fixtures.h"

namespace {

using host::GivenValue;
using Kind = GivenValue::Kind;

// Tests how typed values are turned back into the bytes of a message. Case tables drive
// host::encodeFieldValue one field at a time, comparing either the bytes or the wording of the
// refusal. The BuildMessage fixture then writes a small metadata file, from which
// host::buildMessageFromFields assembles whole segments, so header columns, parent references and
// field encoding are checked together. The last tests read CSV and JSON text into the same
// GivenMessage structures that the builder takes as input. Numbers travel as text throughout, so
// "0.12340" or "1873.40" reaches the code under test with its digits as written.
GivenValue num(std::string text) { return GivenValue{Kind::kNumber, std::move(text), false}; }
GivenValue txt(std::string text) { return GivenValue{Kind::kText, std::move(text), false}; }
GivenValue yes(bool v) { return GivenValue{Kind::kBoolean, v ? "true" : "false", false}; }
// The true flag marks the number as a workbook's day count rather than a plain number:
// serial("46419") in a date field becomes 20270201, whereas num("20270201") in the same kind of
// field is refused.
GivenValue serial(std::string text) { return GivenValue{Kind::kNumber, std::move(text), true}; }

// Sets just the attributes that the encoding cases vary. The offset keeps its default because the
// tests pass a pointer to the field's own characters, not to a whole record. Packed and binary
// cases pass flags of 0 and select their encoding through type.
mtd::MtdEntry entry(int32_t leng, uint8_t flags1, uint8_t decimals = 0, int8_t type = mtd::kChar) {
  mtd::MtdEntry e;
  e.leng = leng;
  e.flags1 = flags1;
  e.decimals = decimals;
  e.type = type;
  return e;
}

constexpr uint8_t kNum = mtd::kNumeric;
// A signed numeric field carries both flags; its sign takes one of the field's columns, so 4
// columns leave room for 3 digits.
constexpr uint8_t kSig = mtd::kNumeric | mtd::kSigned;

struct EncodeCase {
  const char* what;
  mtd::MtdEntry entry;
  GivenValue value;
  // Must be as long as entry.leng, since the encoder gets a bare pointer without a length. The
  // content matters too: an image ending in "+" or "-" puts the sign after the digits, while one
  // of zeros alone puts it before them.
  std::string image;  // the field's characters in the image
  std::string expected;
  // First two-digit year of the hundred-year window for six-digit dates. With 69 the window is
  // 1969 to 2068, so 1984 gives 84 and 2055 gives 55; 1955 falls outside it and needs a lower
  // pivot such as 30.
  int pivot = 69;
};

// Numbers are scaled by the field's decimals and filled with zeros on the left: 7 with one decimal
// in 3 columns is 070. Packed values put two digits in a byte and end in a sign half-byte, C for
// plus and D for minus, so 1234.56 becomes 01 23 45 6C. Binary values are two's complement with
// the high byte first: 1.00 with two decimals is 100, or 00 00 00 64. Expected strings containing
// zero bytes need an explicit length, or the literal would end at the first one.
TEST(EncodeFieldValue, TypedValuesBecomeTheFieldsBytes) {
  const std::vector<EncodeCase> cases = {
      {"no decimals", entry(4, kNum), num("12"), "0000", "0012"},
      {"one decimal", entry(3, kNum, 1), num("7"), "000", "070"},
      {"two decimals", entry(7, kNum, 2), num("1209.56"), "0000000", "0120956"},
      {"two decimals, fewer given", entry(7, kNum, 2), num("25"), "0000000", "0002500"},
      {"three decimals", entry(6, kNum, 3), num("1.5"), "000000", "001500"},
      {"four decimals, trailing zeros beyond", entry(6, kNum, 4), num("0.12340"), "000000", "001234"},
      {"five decimals", entry(8, kNum, 5), num("1.5"), "00000000", "00150000"},
      {"exponent", entry(5, kNum, 0), num("1.5E2"), "00000", "00150"},
      {"number as text (CSV)", entry(5, kNum, 2), txt("3.10"), "00000", "00310"},
      {"signed, sign before", entry(11, kSig, 2), num("-412.75"), "00000000000", "-0000041275"},
      {"signed, plus before", entry(11, kSig, 2), num("1873.4"), "00000000000", "+0000187340"},
      {"signed zero", entry(11, kSig, 2), num("-0.00"), "00000000000", "+0000000000"},
      {"signed, sign after (image)", entry(12, kSig, 2), num("115"), "00000000000+", "00000011500+"},
      {"signed, minus after", entry(6, kSig, 4), num("-1.2345"), "00000-", "12345-"},
      {"date, eight digits", entry(8, mtd::kDate), txt("2027-02-01"), "        ", "20270201"},
      {"date, six digits 19YY", entry(6, mtd::kDate), txt("1984-03-12"), "      ", "840312"},
      {"date, six digits 20YY", entry(6, mtd::kDate), txt("2055-03-12"), "      ", "550312"},
      {"date, pivot 30", entry(6, mtd::kDate), txt("1955-03-12"), "      ", "550312", 30},
      {"date, leap day", entry(8, mtd::kDate), txt("2028-02-29"), "        ", "20280229"},
      {"date from a workbook serial", entry(8, mtd::kDate), serial("46419"), "        ", "20270201"},
      {"date in a longer field", entry(10, mtd::kDate), txt("2027-02-01"), "          ", "20270201  "},
      {"yes", entry(1, mtd::kYesNo), yes(true), " ", "Y"},
      {"no", entry(1, mtd::kYesNo), yes(false), " ", "N"},
      {"yes from CSV", entry(1, mtd::kYesNo), txt("true"), " ", "Y"},
      {"time HH:MM", entry(4, mtd::kTime), txt("09:30"), "    ", "0930"},
      {"time HH:MM:SS", entry(6, mtd::kTime), txt("14:15:30"), "      ", "141530"},
      {"text", entry(6, 0), txt("AB"), "      ", "AB    "},
      {"text keeps leading blanks", entry(6, 0), txt("  x"), "      ", "  x   "},
      {"text of digits in a text field", entry(4, 0), txt("0012"), "    ", "0012"},
      {"text fills its field", entry(3, 0), txt("ABC"), "   ", "ABC"},
      {"packed, two decimals", entry(4, 0, 2, mtd::kPack), num("1234.56"), std::string(4, '\0'),
       "\x01\x23\x45\x6C"},
      {"packed, negative", entry(2, 0, 0, mtd::kPack), num("-12"), std::string(2, '\0'), "\x01\x2D"},
      {"binary, negative", entry(2, 0, 0, mtd::kInt), num("-2"), std::string(2, '\0'), "\xFF\xFE"},
      {"binary, two decimals", entry(4, 0, 2, mtd::kInt), num("1.00"), std::string(4, '\0'),
       std::string("\0\0\0\x64", 4)},
  };
  for (const EncodeCase& c : cases) {
    std::vector<uint8_t> out;
    std::string problem;
    // A refusal ends the test here, because out would then hold nothing worth comparing; a mere
    // mismatch of bytes below lets the remaining cases run.
    ASSERT_TRUE(host::encodeFieldValue(c.entry, c.value, 437, c.pivot,
                                       reinterpret_cast<const uint8_t*>(c.image.data()), out, problem))
        << c.what << ": " << problem;
    // Building the string from the iterator pair keeps zero bytes, so binary results are compared
    // over their full length.
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.what;
  }
}

// Has no image or pivot of its own: the loop supplies zeros as long as the field and the pivot 69.
struct RefusalCase {
  const char* what;
  mtd::MtdEntry entry;
  GivenValue value;
  std::string problem;
};

// The limits in the messages are those of the encoding, not just the column count. Two packed
// bytes hold 3 digits because the last half-byte is the sign, and one signed binary byte stops at
// 127, so 128 is refused. Dates must come as YYYY-MM-DD even though the field stores bare digits.
// Excess decimals are refused, not rounded.
TEST(EncodeFieldValue, RefusesWhatTheFieldCannotHold) {
  const std::vector<RefusalCase> cases = {
      {"more decimals", entry(11, kSig, 2), num("1873.405"), "more decimals than the field holds (2)"},
      {"decimals in an integer field", entry(4, kNum), num("1.5"), "more decimals than the field holds (0)"},
      {"too many digits", entry(4, kNum), num("12345"), "does not fit its field (4 digits)"},
      {"signed: room for the sign", entry(4, kSig), num("1234"), "does not fit its field (3 digits)"},
      {"negative, unsigned", entry(4, kNum), num("-1"), "a negative number in an unsigned field"},
      {"text in a numeric field", entry(4, kNum), txt("12A"), "text in a numeric field"},
      {"yes/no in a numeric field", entry(4, kNum), yes(true), "a yes/no value in a numeric field"},
      {"number in a text field", entry(4, 0), num("12"), "a number in a text-only field"},
      {"yes/no in a text field", entry(4, 0), yes(true), "a yes/no value in a text-only field"},
      {"text too long", entry(7, 0), txt("12345678"), "longer than its field (8 characters into 7)"},
      {"invalid date", entry(8, mtd::kDate), txt("2027-02-30"), "not a valid date (YYYY-MM-DD)"},
      {"not a leap year", entry(8, mtd::kDate), txt("2027-02-29"), "not a valid date (YYYY-MM-DD)"},
      {"date as digits", entry(8, mtd::kDate), txt("20270201"), "not a valid date (YYYY-MM-DD)"},
      {"date as number", entry(8, mtd::kDate), num("20270201"), "not a valid date (YYYY-MM-DD)"},
      {"year outside the window", entry(6, mtd::kDate), txt("1955-03-12"),
       "the year does not fit a six-digit date (1969 to 2068)"},
      {"invalid time", entry(4, mtd::kTime), txt("25:00"), "not a valid time (HH:MM or HH:MM:SS)"},
      {"seconds into four columns", entry(4, mtd::kTime), txt("14:15:30"),
       "longer than its field (6 characters into 4)"},
      {"not yes or no", entry(1, mtd::kYesNo), txt("X"), "text in a yes/no field (true or false)"},
      {"packed too small", entry(2, 0, 0, mtd::kPack), num("1234"), "does not fit its field (3 digits)"},
      {"binary too small", entry(1, 0, 0, mtd::kInt), num("128"), "does not fit its field (1 bytes of binary)"},
      {"null", entry(4, 0), GivenValue{}, "null is no value (leave the field out to keep its initial content)"},
  };
  for (const RefusalCase& c : cases) {
    std::vector<uint8_t> out;
    std::string problem;
    const std::string image(static_cast<size_t>(c.entry.leng), '0');
    // A non-fatal check, so a value wrongly accepted still has its message compared and the later
    // cases still run.
    EXPECT_FALSE(host::encodeFieldValue(c.entry, c.value, 437, 69,
                                        reinterpret_cast<const uint8_t*>(image.data()), out, problem))
        << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
}

// A metadata directory with one 40-column segment 5TST (30-character header) and its image.
class BuildMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time, in one build or
    // several, out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("write_fields_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    using views_test::fld;
    // The group spans 30 columns but names just two members. Version, level, iteration and parent
    // reference therefore have no metadata field here, and the expected bytes show them placed by
    // column. The fields after it fill the record without a gap: 30+4, 34+5 and 39+1 make 40.
    std::vector<views_test::Def> members = {
        views_test::grp("Header", 0, 30, 1, {fld("Identifier", 0, 4), fld("Length", 4, 3, kNum)}),
        fld("NAME", 30, 4), fld("AMT", 34, 5, kSig, 2), fld("FL", 39, 1, mtd::kYesNo)};
    std::vector<uint8_t> bytes = views_test::mtdBytes("Test", 40, members);
    // Replace the blank image by one with a header and a zero amount.
    const std::string image = "5TST040 3                     ????00000 ";
    // Relies on the image being the last 40 bytes of the file. The text must be exactly 40
    // characters (30 of header, then 4, 5 and 1), as a longer one would be copied past the end of
    // the vector.
    std::copy(image.begin(), image.end(), bytes.end() - 40);
    views_test::writeBytes(dir_ / "5TST3.mtd", bytes);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Level, iteration and parent stay unset; a test fills in those it needs.
  host::GivenSegment segment(int64_t id, std::vector<host::GivenField> fields) {
    host::GivenSegment s;
    s.id = id;
    s.code = "5TST";
    s.version = txt("3");
    s.fields = std::move(fields);
    return s;
  }

  std::filesystem::path dir_;
};

TEST_F(BuildMessage, SegmentsFromImageHeaderAndValues) {
  host::ViewMetadata metadata(dir_.string(), false);
  host::GivenMessage message;
  message.where = "message 0";
  host::GivenSegment first = segment(0, {{"NAME", txt("AB"), std::nullopt}, {"AMT", num("-1.5"), std::nullopt}});
  first.level = txt("P1");
  first.iteration = num("1");
  host::GivenSegment second = segment(1, {{"FL", yes(true), std::nullopt}});
  second.level = txt("C");
  second.iteration = txt("A");
  // An id, not a position: in the list below, position 0 is this segment itself, yet the reference
  // written is that of the segment with id 0, 5TSTP10001.
  second.parent = 0;
  // Out of order: segments stand in the order of their ids.
  message.segments = {second, first};
  std::vector<uint8_t> bytes;
  std::vector<std::string> errors;
  // Numeric and text iterations are filled differently: 1 becomes "0001", while "A" becomes "A"
  // and three blanks. The amount -1.5 takes 5 columns with two decimals, hence "-0150".
  ASSERT_TRUE(host::buildMessageFromFields(message, metadata, {}, bytes, errors)) << errors[0];
  // Columns: code, length 040, blank, version 3, blank, level, iteration, the parent's code,
  // level and iteration, columns 26-29 of the image, then the fields (NAME not given in the
  // second keeps the image's "????").
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "5TST040 3 P10001              AB  -0150 "
            "5TST040 3 C A   5TSTP10001    ????00000Y");
}

// One call has to report the problems of all the bad segments, so a refusal must not stop the
// build at the first one.
TEST_F(BuildMessage, EveryRefusalNamesSegmentFieldAndValue) {
  host::ViewMetadata metadata(dir_.string(), false);
  host::GivenMessage message;
  message.where = "message 0";
  host::GivenSegment bad = segment(0, {{"NAME", txt("TOOLONG"), std::nullopt},
                                       {"AMT", num("1873.405"), std::nullopt},
                                       {"NOPE", txt("x"), std::nullopt}});
  host::GivenSegment orphan = segment(1, {});
  orphan.parent = 7;
  // Built without the helper, which would give it the code 5TST that the metadata directory knows.
  host::GivenSegment unknown;
  unknown.id = 2;
  unknown.code = "5XYZ";
  host::GivenSegment later = segment(3, {});
  // Id 4 does exist but stands later, which must read differently from the parent 7 that exists
  // nowhere.
  later.parent = 4;
  host::GivenSegment afterwards = segment(4, {});
  afterwards.level = txt("P1");
  message.segments = {bad, orphan, unknown, later, afterwards};
  std::vector<uint8_t> bytes;
  std::vector<std::string> errors;
  EXPECT_FALSE(host::buildMessageFromFields(message, metadata, {}, bytes, errors));
  // A refused message leaves no partial bytes behind, not even for its valid segment, id 4.
  EXPECT_TRUE(bytes.empty());
  // Errors follow the order of the segments and, within a segment, that of its given fields.
  const std::vector<std::string> expected = {
      "message 0: segment 5TST (id 0): field NAME: \"TOOLONG\": longer than its field (7 characters into 4)",
      "message 0: segment 5TST (id 0): field AMT: 1873.405: more decimals than the field holds (2)",
      "message 0: segment 5TST (id 0): field NOPE: \"x\": its metadata 5TST3 has no further field of "
      "that name (fields stand in the metadata's order)",
      "message 0: segment 5TST (id 1): parent 7 names no segment",
      "message 0: segment 5XYZ (id 2): no metadata (.mtd file) for this code",
      "message 0: segment 5TST (id 3): parent 4 does not come before this segment",
  };
  EXPECT_EQ(errors, expected);
}

TEST(ReadFields, CsvUndoesTheSpreadsheetApostropheAndGroupsMessages) {
  // The byte order mark is a literal of its own because a hex escape runs on through any hex
  // digit, and the "f" of "file" would be taken into it. The first two rows share message and id
  // and so make one segment; the third, with an empty name, makes a segment without fields.
  const std::string csv =
      "\xEF\xBB\xBF" "file,member,message,offset,transaction,code,id,parent,level,iteration,name,label,value\r\n"
      "a.al3,,0,0,1,5TST,3,,P1,1,NAME,,'=X\r\n"
      "a.al3,,0,0,1,5TST,3,,P1,1,AMT,,-12.50\r\n"
      "a.al3,,0,0,1,5TST,4,3,,,,,\r\n"
      "a.al3,,1,500,0,5TST,0,,,,NAME,,\"a,\"\"b\"\r\n";
  std::vector<host::GivenMessage> messages;
  std::string error;
  ASSERT_TRUE(host::readFieldsCsv(csv, messages, error)) << error;
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(messages[0].segments.size(), 2u);
  const host::GivenSegment& s = messages[0].segments[0];
  EXPECT_EQ(*s.id, 3);
  EXPECT_EQ(s.level.text, "P1");
  ASSERT_EQ(s.fields.size(), 2u);
  // The apostrophe that shields a leading "=" from a spreadsheet is removed, while -12.50, written
  // without one, passes unchanged.
  EXPECT_EQ(s.fields[0].value.text, "=X");
  EXPECT_EQ(s.fields[1].value.text, "-12.50");
  EXPECT_EQ(*messages[0].segments[1].parent, 3);
  EXPECT_TRUE(messages[0].segments[1].fields.empty());
  EXPECT_EQ(messages[1].segments[0].fields[0].value.text, "a,\"b");
}

// Each line is a message of its own. Keys such as "source" and "label" and a null parent are
// accepted, and 1873.40 keeps its last zero because the number's text is stored.
TEST(ReadFields, JsonKeepsNumbersAsWrittenAndReadsJsonLines) {
  const std::string lines =
      "{\"source\":{},\"segments\":[{\"id\":0,\"code\":\"5TST\",\"fields\":[{\"name\":\"AMT\",\"value\":1873.40,\"label\":\"x\"}]}]}\n"
      "{\"segments\":[{\"id\":1,\"code\":\"5TST\",\"parent\":null,\"fields\":[{\"name\":\"FL\",\"value\":true}]}]}\n";
  std::vector<host::GivenMessage> messages;
  std::string error;
  ASSERT_TRUE(host::readFieldsJson(lines, messages, error)) << error;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].segments[0].fields[0].value.text, "1873.40");
  EXPECT_EQ(messages[0].segments[0].fields[0].value.kind, Kind::kNumber);
  EXPECT_EQ(messages[1].segments[0].fields[0].value.kind, Kind::kBoolean);
  std::vector<host::GivenMessage> none;
  EXPECT_FALSE(host::readFieldsJson("{\"segments\": [", none, error));
  // Valid JSON, but an array where a message object is expected. The error variable still holds
  // the text of the truncated input before it, so the exact comparison below also shows that a new
  // failure replaces the old text.
  EXPECT_FALSE(host::readFieldsJson("[1]", none, error));
  EXPECT_EQ(error, "message 0: not a message object");
}

}  // namespace
