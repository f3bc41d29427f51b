// The .mtd file of a segment: its name, its record image and its bytes.
#include "tools/talmek/metadata_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/talmek/asc_test_util.h"

namespace talmek {
namespace {

class MemoryDirectory : public OutputDirectory {
 public:
  FileOutcome writeFile(const std::string& name, std::span<const uint8_t> bytes) override {
    files[name] = std::string(bytes.begin(), bytes.end());
    return {};
  }
  FileOutcome removeFile(const std::string& name) override {
    return files.erase(name) == 1 ? FileOutcome{} : FileOutcome{FileOutcome::kCannotCreate, ""};
  }
  std::map<std::string, std::string> files;
};

TEST(MetadataFileNameTest, CodeThenVersion) {
  EXPECT_EQ(metadataFileName("1MHG", "3"), "1MHG3.mtd");
  EXPECT_EQ(metadataFileName("1MHG", " "), "1MHG.mtd");
  EXPECT_EQ(metadataFileName("1MHG", ""), "1MHG.mtd");
  EXPECT_EQ(metadataFileName("1MHG", "12"), "1MHG12.mtd");
  EXPECT_EQ(metadataFileName("1MH ", "3"), "1MH 3.mtd");  // the code as it stands
}

TEST(MetadataFileNameTest, NamesThatLeaveTheDirectoryAreRefused) {
  EXPECT_TRUE(isPlainFileName("1MHG3.mtd"));
  EXPECT_TRUE(isPlainFileName("..AB.mtd"));
  EXPECT_FALSE(isPlainFileName("../A.mtd"));
  EXPECT_FALSE(isPlainFileName("1M/G.mtd"));
  EXPECT_FALSE(isPlainFileName("1M\\G.mtd"));
  EXPECT_FALSE(isPlainFileName(std::string("1M\0G.mtd", 8)));
}

mtd::MtdEntry field(int32_t ofs, int32_t leng, int32_t occ, uint8_t flags1 = 0) {
  mtd::MtdEntry e;
  e.ofs = ofs;
  e.leng = leng;
  e.occ = occ;
  e.flags1 = flags1;
  return e;
}

TEST(RecordImageTest, EntriesFillInIndexOrder) {
  std::vector<mtd::MtdEntry> entries(1);  // the root is not filled
  entries.push_back(field(40, 2, 3));     // 1: occ 3 of 2 bytes at 40, character
  mtd::MtdEntry group = field(30, 7, 2);  // 2: group of 2 occurrences of 7 bytes at 30
  group.childFirst = 3;
  group.childLast = 4;
  entries.push_back(group);
  entries.push_back(field(30, 4, 1, mtd::kNumeric));  // 3: numeric member
  entries.push_back(field(34, 3, 1));                 // 4: character member
  std::vector<uint8_t> image(60, 0);
  fillRecordImage(image, entries, 1, entries.size(), 0);
  std::string got(image.begin(), image.end());
  // Entries fill in index order: the field (entry 1) blanks 40-45 first, then the group's
  // second occurrence puts its numeric member over 37-40, so byte 40 ends up "0".
  std::string expected(60, '\0');
  expected.replace(40, 6, "      ");
  expected.replace(30, 14, "0000   0000   ");
  EXPECT_EQ(got, expected);
}

TEST(RecordImageTest, FieldOfThreeOccurrences) {
  std::vector<mtd::MtdEntry> entries(1);
  entries.push_back(field(40, 2, 3));
  std::vector<uint8_t> image(50, 0);
  fillRecordImage(image, entries, 1, entries.size(), 0);
  std::string expected(50, '\0');
  expected.replace(40, 6, "      ");  // bytes 40 to 45
  EXPECT_EQ(std::string(image.begin(), image.end()), expected);
}

TEST(RecordImageTest, NumericCharacterGroupOfTwo) {
  std::vector<mtd::MtdEntry> entries(1);
  mtd::MtdEntry group = field(30, 7, 2);
  group.childFirst = 2;
  group.childLast = 3;
  entries.push_back(group);
  entries.push_back(field(30, 4, 1, mtd::kNumeric));
  entries.push_back(field(34, 3, 1));
  std::vector<uint8_t> image(50, 0);
  fillRecordImage(image, entries, 1, entries.size(), 0);
  std::string expected(50, '\0');
  expected.replace(30, 14, "0000   0000   ");  // 30-33, 37-40 "0"; 34-36, 41-43 blank
  EXPECT_EQ(std::string(image.begin(), image.end()), expected);
}

TEST(RecordImageTest, FillsOutsideTheImageAreDropped) {
  std::vector<mtd::MtdEntry> entries(1);
  entries.push_back(field(8, 4, 1));
  std::vector<uint8_t> image(10, 0);
  fillRecordImage(image, entries, 1, entries.size(), 0);
  EXPECT_EQ(std::string(image.begin(), image.end()), std::string(8, '\0') + "  ");
}

// A layout of a header of `length` bytes (short or long) and nothing else.
SegmentLayout headerOnly(int32_t length) {
  SegmentLayout layout;
  startLayout(layout, "Seg");
  buildHeaderEntries(layout, length);
  layout.rootLength = length;
  layout.entries[0].leng = length;
  layout.entries[0].childLast = static_cast<int32_t>(layout.entries.size()) - 1;
  return layout;
}

TEST(RecordImageTest, HeaderStamp) {
  struct Case {
    int32_t length;
    const char* v;
    std::string image;
  };
  const std::vector<Case> cases = {
      // The code, 080 (the leading 0 is the numeric fill of Length), Format blank, v,
      // Reserved blank, then the long header's fields and the rest: zero bytes, no entry
      // covers them.
      {80, "1", "2TRG080 1 " + std::string(20, ' ') + std::string(50, '\0')},
      // Two characters of v: byte 8 keeps its fill.
      {10, "12", "2TRG010   "},
      {10, " ", "2TRG010   "},
      {10, "", "2TRG010   "},
      // Above "0" only.
      {10, "!", "2TRG010   "},
      {7, "5", "2TRG007"},
      {999, "A", "2TRG999 A " + std::string(20, ' ') + std::string(969, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " v=" + c.v);
    std::vector<uint8_t> image = buildRecordImage(headerOnly(c.length), "2TRG", c.v);
    EXPECT_EQ(std::string(image.begin(), image.end()), c.image);
  }
}

TEST(WriteSegmentMetadataTest, WritesTheFileAndListsTheEntries) {
  SegmentLayout layout = headerOnly(10);
  MemoryDirectory directory;
  StringSink report;
  writeSegmentMetadata(layout, "3MTG", "1", report, directory);
  EXPECT_EQ(report.text(),
            "Writing meta data file 3MTG1.mtd\n"
            " 1    0   10 Seg\n"
            " 5    0   10 Header\n"
            "10    0    4 Identifier\n"
            "10    4    3 Length\n"
            "10    7    1 Format\n"
            "10    8    1 Version\n"
            "10    9    1 Reserved\n");
  ASSERT_EQ(directory.files.count("3MTG1.mtd"), 1u);
  const std::string& bytes = directory.files["3MTG1.mtd"];
  // 7 entries: names at 32 + 7 * 56 = 424. Names Seg, Header, Identifier, Length, Format,
  // Version, Reserved: N = 4 + 7 + 11 + 7 + 7 + 8 + 9 = 53; Unicode names at 424 + 54 = 478,
  // init string at 478 + 108 = 586, 10 bytes.
  ASSERT_EQ(bytes.size(), 596u);
  std::vector<uint8_t> header;
  for (int32_t v : {32, 0, 10, 7, 586, 424, 478, 0}) testing::putLe32(header, v);
  EXPECT_EQ(bytes.substr(0, 32), std::string(header.begin(), header.end()));
  EXPECT_EQ(bytes.substr(586), "3MTG010 1 ");
  EXPECT_EQ(bytes.substr(424, 4), std::string("Seg\0", 4));
  // Entry 6 (Reserved): nameOfs 4 + 7 + 11 + 7 + 7 + 8 = 44, its filler flag in byte 43.
  EXPECT_EQ(static_cast<uint8_t>(bytes[32 + 6 * 56 + 43]), mtd::kFiller);
  EXPECT_EQ(bytes.substr(32 + 6 * 56 + 48, 4), std::string("\x2c\0\0\0", 4));
}

TEST(WriteSegmentMetadataTest, CodeWithAPathSeparatorIsNotAFileName) {
  SegmentLayout layout = headerOnly(10);
  MemoryDirectory directory;
  StringSink report;
  writeSegmentMetadata(layout, "../A", "1", report, directory);
  EXPECT_EQ(report.text(), "Unable to open meta data file - ../A1.mtd\n");
  EXPECT_TRUE(directory.files.empty());
}

}  // namespace
}  // namespace talmek
