#include "mtd/segment_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mtd {
namespace {

using Kind = SegmentList::Kind;

std::string contentOf(const SegmentList& list) {
  return std::string(list.data().begin(), list.data().end());
}

TEST(SegmentList, ContentIsFollowedByTheZeroTail) {
  struct Case {
    const char* label;
    std::string content;
    Kind kind;
    std::string expected;  // the content as held, before the tail
  };
  const std::vector<Case> cases = {
      {"standards as they are", "910AA1MHG3", Kind::kStandards, "910AA1MHG3"},
      {"empty file", "", Kind::kDefaults, ""},
      // A CR is dropped only when an LF follows it, in every kind of list.
      {"CR LF in defaults", "1MHG3 \r\n2TRG  ", Kind::kDefaults, "1MHG3 \n2TRG  "},
      {"lone CR kept", "1MHG\r3 ", Kind::kDefaults, "1MHG\r3 "},
      {"CR CR LF", "ab\r\r\n", Kind::kStandards, "ab\r\n"},
      // Segment names: every LF becomes a zero byte.
      {"names", "1MHGHeader\n2TRGTran\n", Kind::kSegmentNames,
       std::string("1MHGHeader\0" "2TRGTran\0", 20)},
      {"names with CR LF", "1MHGHeader\r\n2TRG\rX\r\n", Kind::kSegmentNames,
       std::string("1MHGHeader\0" "2TRG\rX\0", 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const SegmentList list = SegmentList::fromBytes(c.content, c.kind);
    ASSERT_TRUE(list.present());
    EXPECT_EQ(contentOf(list), c.expected + std::string(kListZeroTail, '\0'));
  }
}

TEST(SegmentList, AbsentFileFindsNothing) {
  const SegmentList std = SegmentList::readFile("/nonexistent/STDFILE.MTE", Kind::kStandards);
  EXPECT_FALSE(std.present());
  EXPECT_TRUE(std.data().empty());
  EXPECT_EQ(std.findStandardNumber("1MHG"), std::nullopt);
  EXPECT_EQ(std.findGroupVersion("910", "AA", "1MHG"), std::nullopt);
  const SegmentList def = SegmentList::readFile("/nonexistent/DEFFILE.MTE", Kind::kDefaults);
  EXPECT_EQ(def.findDefaultVersion("1MHG"), "");
  const SegmentList names = SegmentList::readFile("/nonexistent/SEGNAME.MTE",
                                                  Kind::kSegmentNames);
  EXPECT_EQ(names.findSegmentCode("Header"), "");
}

TEST(SegmentList, ReadFileAppliesTheSameRulesAsFromBytes) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("mte_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / kSegmentNameFile).string();
  {
    std::ofstream out(path, std::ios::binary);
    out << "1MHGMessage Header\r\n2TRGTransaction\r\n";
  }
  const SegmentList list = SegmentList::readFile(path, Kind::kSegmentNames);
  ASSERT_TRUE(list.present());
  EXPECT_EQ(list.findSegmentCode("Message Header"), "1MHG");
  EXPECT_EQ(list.findSegmentCode("Transaction"), "2TRG");
  EXPECT_EQ(list.findSegmentCode("Transaction\r"), "");
  std::filesystem::remove_all(dir);
}

TEST(StandardsList, LookupsTakeTheFirstMatchInFileOrder) {
  // Two records for 2TRG (standards 920 and 930), then 1MHG.
  const SegmentList list =
      SegmentList::fromBytes("920AB2TRG4" "930CD2TRG5" "910AA1MHG3", Kind::kStandards);
  EXPECT_EQ(list.findStandardNumber("2TRG"), "920");
  EXPECT_EQ(list.findStandardNumber("1MHG"), "910");
  EXPECT_EQ(list.findStandardNumber("3MTG"), std::nullopt);
  EXPECT_EQ(list.findGroupVersion("930", "CD", "2TRG"), '5');
  EXPECT_EQ(list.findGroupVersion("920", "AB", "2TRG"), '4');
  EXPECT_EQ(list.findGroupVersion("920", "CD", "2TRG"), std::nullopt);
}

TEST(StandardsList, TrailingPartialRecordIsHarmless) {
  // 19 bytes: one record and 9 bytes of a second that lacks its group version. The partial
  // record still has its code; its group version is the tail's zero byte. A search past it
  // stops in the tail.
  const SegmentList list = SegmentList::fromBytes("910AA1MHG3" "920BB2TRG", Kind::kStandards);
  EXPECT_EQ(list.findStandardNumber("2TRG"), "920");
  EXPECT_EQ(list.findGroupVersion("920", "BB", "2TRG"), '\0');
  EXPECT_EQ(list.findStandardNumber("3MTG"), std::nullopt);
  // A partial record of a single byte: the next step lands in the tail.
  const SegmentList one = SegmentList::fromBytes("910AA1MHG3" "9", Kind::kStandards);
  EXPECT_EQ(one.findStandardNumber("XXXX"), std::nullopt);
}

TEST(StandardsList, ARecordStartingWithZeroEndsTheList) {
  const SegmentList list = SegmentList::fromBytes(
      std::string("910AA1MHG3" "\0" "20BB2TRG4" "930CC3MTG1", 30), Kind::kStandards);
  EXPECT_EQ(list.findStandardNumber("1MHG"), "910");
  EXPECT_EQ(list.findStandardNumber("3MTG"), std::nullopt);
}

TEST(StandardsList, TrailingBlanksInACodeMatchOnlyTheSameBlanks) {
  const SegmentList list = SegmentList::fromBytes("910AA1AB 3", Kind::kStandards);
  EXPECT_EQ(list.findStandardNumber("1AB "), "910");
  EXPECT_EQ(list.findStandardNumber("1AB"), std::nullopt);
  EXPECT_EQ(list.findStandardNumber("1AB  "), std::nullopt);
  EXPECT_EQ(list.findGroupVersion("910", "AA", "1AB "), '3');
  EXPECT_EQ(list.findGroupVersion("910", "AA", "1AB"), std::nullopt);
}

TEST(DefaultsList, DefaultVersionTakesOnlyCharactersAboveBlank) {
  struct Case {
    const char* record;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"1MHG  ", ""},       // two blanks: no version
      {"1MHG3 ", "3"},      // group version and blank
      {"1MHG10", "10"},     // two version characters
      {"1MHG 3", ""},       // the second character only counts after a first one
      {"1MHG\x7F\x7F", "\x7F\x7F"},
      {"1MHG\x80" "1", ""},  // above 0x7F is not a version character
      {"1MHG3\x01", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const SegmentList list = SegmentList::fromBytes(c.record, Kind::kDefaults);
    EXPECT_EQ(list.findDefaultVersion("1MHG"), c.expected);
  }
}

TEST(DefaultsList, FirstRecordForACodeWinsAndPartialRecordsStopTheSearch) {
  const SegmentList list = SegmentList::fromBytes("2TRGA " "1MHG3 " "2TRGB " "3MT", Kind::kDefaults);
  EXPECT_EQ(list.findDefaultVersion("2TRG"), "A");
  EXPECT_EQ(list.findDefaultVersion("1MHG"), "3");
  EXPECT_EQ(list.findDefaultVersion("3MTG"), "");
  EXPECT_EQ(list.findDefaultVersion("1MH"), "");
}

TEST(SegmentNamesList, LookupReturnsTheCodeOfTheFirstLineWithThatName) {
  const SegmentList list = SegmentList::fromBytes(
      "1MHGHeader\n" "4AAAPolicy\n" "4BBBPolicy\n" "4CCC\n" "AB\n" "5DDDLast", Kind::kSegmentNames);
  EXPECT_EQ(list.findSegmentCode("Policy"), "4AAA");
  EXPECT_EQ(list.findSegmentCode("Header"), "1MHG");
  // Exact comparison: no prefix, no trimming.
  EXPECT_EQ(list.findSegmentCode("Head"), "");
  EXPECT_EQ(list.findSegmentCode("Policy "), "");
  // A line of just a code holds the empty name; a line shorter than a code holds none.
  EXPECT_EQ(list.findSegmentCode(""), "4CCC");
  EXPECT_EQ(list.findSegmentCode("B"), "");
  // The last line may lack its LF: the tail ends it.
  EXPECT_EQ(list.findSegmentCode("Last"), "5DDD");
}

TEST(SegmentNamesList, AnEmptyLineEndsTheList) {
  const SegmentList list =
      SegmentList::fromBytes("1AAAOne\n\n2BBBTwo\n", Kind::kSegmentNames);
  EXPECT_EQ(list.findSegmentCode("One"), "1AAA");
  EXPECT_EQ(list.findSegmentCode("Two"), "");
  // A CR LF line is empty too once its CR is dropped.
  const SegmentList crlf =
      SegmentList::fromBytes("1AAAOne\r\n\r\n2BBBTwo\r\n", Kind::kSegmentNames);
  EXPECT_EQ(crlf.findSegmentCode("Two"), "");
}

TEST(SegmentList, LookupsOfAnotherKindFindNothing) {
  const SegmentList std = SegmentList::fromBytes("910AA1MHG3", Kind::kStandards);
  EXPECT_EQ(std.findDefaultVersion("910A"), "");
  EXPECT_EQ(std.findSegmentCode("A1MHG3"), "");
  const SegmentList def = SegmentList::fromBytes("1MHG3 " "910AA1MHG3", Kind::kDefaults);
  EXPECT_EQ(def.findStandardNumber("1MHG"), std::nullopt);
}

TEST(ListWriters, RecordsAreWrittenByteForByte) {
  std::string names;
  appendSegmentNameLine(names, {"1MHG", "Message Header"});
  appendSegmentNameLine(names, {"2TRG", ""});
  EXPECT_EQ(names, "1MHGMessage Header\n2TRG\n");

  std::string defaults;
  appendDefaultVersionRecord(defaults, {{'1', 'M', 'H', 'G'}, {'3', ' '}});
  appendDefaultVersionRecord(defaults, {{'2', 'T', 'R', 'G'}, {' ', ' '}});
  EXPECT_EQ(defaults, "1MHG3 2TRG  ");

  std::string standards;
  appendStandardRecord(standards, {{'9', '1', '0'}, {'0', '5'}, {'1', 'M', 'H', 'G'}, '3'});
  EXPECT_EQ(standards, "910051MHG3");

  // What the writers produce, the readers find.
  EXPECT_EQ(SegmentList::fromBytes(names, Kind::kSegmentNames).findSegmentCode("Message Header"),
            "1MHG");
  EXPECT_EQ(SegmentList::fromBytes(defaults, Kind::kDefaults).findDefaultVersion("2TRG"), "");
  EXPECT_EQ(SegmentList::fromBytes(standards, Kind::kStandards).findGroupVersion("910", "05",
                                                                                 "1MHG"),
            '3');
}

}  // namespace
}  // namespace mtd
