// The readers of the converter's side files: labels.tsv in both its layouts (with the format
// and special codes, and the older three columns) and codes.tsv.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/labels.h"
#include "view_fixtures.h"

namespace views_test {
namespace {

// A line of four TABs carries the codes; any other line of two TABs or more is of the older
// layout, whose description runs to the end of the line.
TEST(LabelsLayout, CodesOnlyOnLinesOfFiveColumns) {
  const host::Labels labels = host::Labels::parse(
      "5BPI2\tWPREM\tWritten premium\tS2\t\n"
      "5INS2\tPHONE\tTelephone number\tN\tPH\r\n"
      "5INS2\tEMPFL\tEmployed\tA\tY/N\n"
      "5INS2\tBLANK\tNo codes in the ASC line\t\t\n"
      "OLD\tX\tAn older line\n"
      "OLD\tY\tthree\ttabs in it\n"
      "OLD\tZ\tfive\ttabs\tin\tthis\tone\n"
      "5INS2\tPHONE\tA later line\tA\tDT\n");
  struct Case {
    const char* file;
    const char* element;
    std::u16string description;
    const char* format;
    const char* special;
    bool hasCodes;
  };
  const std::vector<Case> cases = {
      {"5BPI2", "WPREM", u"Written premium", "S2", "", true},
      {"5INS2", "PHONE", u"Telephone number", "N", "PH", true},  // the first line counts
      {"5INS2", "EMPFL", u"Employed", "A", "Y/N", true},
      {"5INS2", "BLANK", u"No codes in the ASC line", "", "", true},
      {"OLD", "X", u"An older line", "", "", false},
      {"OLD", "Y", u"three\ttabs in it", "", "", false},
      {"OLD", "Z", u"five\ttabs\tin\tthis\tone", "", "", false},
  };
  EXPECT_EQ(labels.size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + "." + c.element);
    const host::FieldLabel* label = labels.field(c.file, c.element);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->description == c.description);
    EXPECT_EQ(label->format, c.format);
    EXPECT_EQ(label->special, c.special);
    EXPECT_EQ(label->hasCodes, c.hasCodes);
    ASSERT_NE(labels.find(c.file, c.element), nullptr);
    EXPECT_TRUE(*labels.find(c.file, c.element) == c.description);
  }
  EXPECT_EQ(labels.field("5INS2", "NONE"), nullptr);
  EXPECT_EQ(labels.field("5INS", "PHONE"), nullptr);
}

// A labels.tsv as an older converter wrote it (three columns, as tests/talmek's sample gave
// them) still gives every description.
TEST(LabelsLayout, OlderThreeColumnFileStillGivesLabels) {
  const host::Labels labels = host::Labels::parse(
      "1MHG1\tMHG01\tSender Identifier\n"
      "1MHG1\tMHG02\tMessage Date\n"
      "2TRG1\tTRG01\tTransaction Type\n"
      "3MTG\tMTG01\tSegment Count\n");
  EXPECT_EQ(labels.size(), 4u);
  ASSERT_NE(labels.find("1MHG1", "MHG02"), nullptr);
  EXPECT_TRUE(*labels.find("1MHG1", "MHG02") == u"Message Date");
  const host::FieldLabel* label = labels.field("3MTG", "MTG01");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->description == u"Segment Count");
  EXPECT_FALSE(label->hasCodes);
  EXPECT_EQ(label->format, "");
}

TEST(CodesReader, ParseRules) {
  const host::Codes codes = host::Codes::parse(
      "2TRG1\tLOBCD\tAUTOP\tPersonal Auto\n"
      "2TRG1\tLOBCD\tHOME\tHomeowners\r\n"
      "2TRG1\tLOBCD\tAUTOP\ta second description is not taken\n"
      "5BPI2\tBILCD\tA\tAgency billed\twith a tab\n"
      "5BPI2\tBILCD\tD  \tDirect billed\n"
      "5BPI2\tCAFE\tX\tcaf\xC3\xA9 \xFF\n"
      "5BPI2\tEMPTY\tE\t\n"
      "three\tcolumns\tonly\n"
      "no tabs at all\n"
      "5DRV2\tVIOCD\tSPD1\tSpeeding, no line end");
  EXPECT_EQ(codes.size(), 7u);
  struct Case {
    const char* file;
    const char* element;
    std::string value;
    const char16_t* description;  // null: none
  };
  const std::vector<Case> cases = {
      {"2TRG1", "LOBCD", "AUTOP", u"Personal Auto"},
      {"2TRG1", "LOBCD", "HOME", u"Homeowners"},
      {"2TRG1", "LOBCD", "HOME   ", u"Homeowners"},  // the field's trailing blanks
      {"2TRG1", "LOBCD", " HOME", nullptr},        // leading blanks count
      {"2TRG1", "LOBCD", "home", nullptr},
      {"5BPI2", "LOBCD", "HOME", nullptr},          // another file
      {"5BPI2", "BILCD", "A", u"Agency billed\twith a tab"},
      {"5BPI2", "BILCD", "D", u"Direct billed"},  // the file's trailing blanks are cut too
      {"5BPI2", "CAFE", "X", u"caf\u00e9 \uFFFD"},
      {"5BPI2", "EMPTY", "E", u""},
      {"three", "columns", "only", nullptr},
      {"5DRV2", "VIOCD", "SPD1", u"Speeding, no line end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + "." + c.element + "=" + c.value);
    const std::u16string* found = codes.find(c.file, c.element, c.value);
    if (c.description == nullptr) {
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(*found == c.description);
  }
  EXPECT_TRUE(codes.hasList("2TRG1", "LOBCD"));
  EXPECT_TRUE(codes.hasList("5DRV2", "VIOCD"));
  EXPECT_FALSE(codes.hasList("5BPI2", "LOBCD"));
  EXPECT_FALSE(codes.hasList("three", "columns"));
}

// The views hold values as UTF-16: the same lookup, non-ASCII values and lone surrogates
// included.
TEST(CodesReader, Utf16Values) {
  const host::Codes codes = host::Codes::parse(
      "F\tE\t\xC3\xA9t\xC3\xA9\tSummer\n"
      "F\tE\t\xF0\x9F\x98\x80\tSmile\n"
      "F\tE\t\xEF\xBF\xBD\tReplacement\n");
  ASSERT_NE(codes.find("F", "E", std::u16string_view(u"\u00e9t\u00e9  ")), nullptr);
  EXPECT_TRUE(*codes.find("F", "E", std::u16string_view(u"\u00e9t\u00e9")) == u"Summer");
  ASSERT_NE(codes.find("F", "E", std::u16string_view(u"\U0001F600")), nullptr);
  EXPECT_TRUE(*codes.find("F", "E", std::u16string_view(u"\U0001F600")) == u"Smile");
  const char16_t lone[] = {0xD800, 0};
  ASSERT_NE(codes.find("F", "E", std::u16string_view(lone)), nullptr);
  EXPECT_TRUE(*codes.find("F", "E", std::u16string_view(lone)) == u"Replacement");
  EXPECT_EQ(codes.find("F", "E", std::u16string_view(u"ete")), nullptr);
}

// Only regular files of a bounded size are read: a FIFO, a directory or a missing file reads
// as an empty one, without blocking.
TEST(SideFiles, OnlyRegularFilesAreRead) {
  TempDir dir;
  writeText(dir / "labels.tsv", "F\tE\tDescribed\tN\tDT\n");
  writeText(dir / "codes.tsv", "F\tE\tV\tValue\n");
  EXPECT_EQ(host::Labels::read((dir / "labels.tsv").string()).size(), 1u);
  EXPECT_EQ(host::Codes::read((dir / "codes.tsv").string()).size(), 1u);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  for (const char* name : {"fifo", "folder", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(host::Labels::read((dir / name).string()).size(), 0u);
    EXPECT_EQ(host::Codes::read((dir / name).string()).size(), 0u);
  }
  // One byte above the bound: refused whole.
  std::string big = "F\tE\tV\tValue\n";
  big.resize(host::kMaxSideFileBytes + 1, 'x');
  writeText(dir / "big.tsv", big);
  EXPECT_EQ(host::Codes::read((dir / "big.tsv").string()).size(), 0u);
}

}  // namespace
}  // namespace views_test
