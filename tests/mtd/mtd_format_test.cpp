#include "mtd/mtd_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mtd {
namespace {

// Bytes written as hex pairs, blanks ignored: the expected files below are spelled out
// field by field so that each line can be checked against the layout by eye.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    digits += c;
    if (digits.size() == 2) {
      out.push_back(static_cast<uint8_t>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  EXPECT_TRUE(digits.empty()) << "odd number of hex digits";
  return out;
}

// Equal bytes, or the first offset at which they differ.
::testing::AssertionResult sameBytes(const std::vector<uint8_t>& got,
                                     const std::vector<uint8_t>& expected) {
  const size_t n = std::min(got.size(), expected.size());
  for (size_t i = 0; i < n; ++i) {
    if (got[i] != expected[i]) {
      return ::testing::AssertionFailure() << "differ at offset " << i << ": got 0x" << std::hex
                                           << int{got[i]} << ", expected 0x" << int{expected[i]};
    }
  }
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "got " << got.size() << " bytes, expected " << expected.size();
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(LittleEndian, HelpersRoundTripAtUnalignedPositions) {
  uint8_t buf[7] = {};
  putInt32(buf + 1, -2);
  EXPECT_EQ(buf[1], 0xFE);
  EXPECT_EQ(buf[2], 0xFF);
  EXPECT_EQ(buf[4], 0xFF);
  EXPECT_EQ(getInt32(buf + 1), -2);
  putInt32(buf + 1, 0x12345678);
  EXPECT_EQ(buf[1], 0x78);
  EXPECT_EQ(buf[4], 0x12);
  putUint16(buf + 5, 0xBEEF);
  EXPECT_EQ(buf[5], 0xEF);
  EXPECT_EQ(buf[6], 0xBE);
  EXPECT_EQ(getUint16(buf + 5), 0xBEEF);
  putInt32(buf, INT32_MIN);
  EXPECT_EQ(getInt32(buf), INT32_MIN);
}

TEST(MtdWriter, RecordWithoutEntriesIs35Bytes) {
  // maxVars 0: namesOfs 32, names area one zero byte (unicodeOfs 33), Unicode area one zero
  // unit (initStringOfs 35), empty init string.
  const std::vector<uint8_t> expected = hex(
      "20000000 00000000 00000000 00000000"  // headerLength 32, version, groupLength, maxVars
      "23000000 20000000 21000000 00000000"  // initStringOfs 35, namesOfs 32, unicodeOfs 33
      "00"                                   // names area
      "0000");                               // Unicode names area
  const std::vector<uint8_t> got = MtdWriter::build({}, MtdNamesBuilder{}, {});
  EXPECT_TRUE(sameBytes(got, expected));
  ASSERT_EQ(got.size(), 35u);

  MtdReader reader;
  ASSERT_TRUE(reader.load(got)) << reader.problem().what;
  EXPECT_EQ(reader.entryCount(), 0);
  ASSERT_TRUE(reader.initString().has_value());
  EXPECT_TRUE(reader.initString()->empty());
}

// Entry 0 "ABC", a 5-byte group; entry 1 "DEFGHIJ", a numeric field filling it.
struct TwoEntryRecord {
  std::vector<MtdEntry> entries;
  MtdNamesBuilder names;
  std::vector<uint8_t> init = bytesOf("00000");

  TwoEntryRecord() {
    MtdEntry group;
    group.leng = 5;
    group.childFirst = 1;
    group.childLast = 1;
    group.occ = 1;
    group.lev = 1;
    const auto g = names.append("ABC");
    group.nameOfs = g.nameOfs;
    group.unicodeNameOfs = g.unicodeNameOfs;
    MtdEntry field;
    field.leng = 5;
    field.occ = 1;
    field.max = 9;
    field.depending = -1;
    field.lev = 5;
    field.type = kFloat8;
    field.flags1 = kNumeric | kSigned;
    field.flags2 = kFiller;
    field.decimals = 2;
    const auto f = names.append("DEFGHIJ");
    field.nameOfs = f.nameOfs;
    field.unicodeNameOfs = f.unicodeNameOfs;
    entries = {group, field};
  }
};

TEST(MtdWriter, TwoEntriesWithNamesOf3And7Characters) {
  // N = (3+1) + (7+1) = 12. namesOfs = 32 + 2*56 = 144 (0x90); names area N+1 = 13 bytes so
  // unicodeOfs = 157 (0x9D, odd); Unicode area 2*13 = 26 bytes so initStringOfs = 183 (0xB7).
  const std::vector<uint8_t> expected = hex(
      // header
      "20000000 00000000 05000000 02000000"  // 32, version 0, groupLength 5, maxVars 2
      "B7000000 90000000 9D000000 00000000"  // initStringOfs 183, namesOfs 144, unicodeOfs 157
      // entry 0: ofs 0, leng 5, parent 0, childFirst 1, childLast 1, next 0, prev 0, occ 1,
      // max 0, depending 0, lev 1, type 0, flags 0 0, decimals 0, reserved, nameOfs 0, 0
      "00000000 05000000 00000000 01000000 01000000 00000000 00000000 01000000"
      "00000000 00000000 01 00 00 00 00 000000 00000000 00000000"
      // entry 1: ofs 0, leng 5, parent 0, no children or siblings, occ 1, max 9,
      // depending -1, lev 5, type 8, flags1 0x03, flags2 0x01, decimals 2, nameOfs 4, 4
      "00000000 05000000 00000000 00000000 00000000 00000000 00000000 01000000"
      "09000000 FFFFFFFF 05 08 03 01 02 000000 04000000 04000000"
      // names area: "ABC" 0 "DEFGHIJ" 0 0
      "414243 00 4445464748494A 00 00"
      // Unicode names area, one little-endian unit per character
      "4100 4200 4300 0000 4400 4500 4600 4700 4800 4900 4A00 0000 0000"
      // init string
      "3030303030");
  TwoEntryRecord r;
  EXPECT_EQ(r.entries[1].nameOfs, 4);
  EXPECT_EQ(r.entries[1].unicodeNameOfs, 4);
  EXPECT_EQ(r.names.namesLength(), 12);
  EXPECT_TRUE(sameBytes(MtdWriter::build(r.entries, r.names, r.init), expected));
}

void expectSameEntry(const MtdEntry& a, const MtdEntry& b) {
  EXPECT_EQ(a.ofs, b.ofs);
  EXPECT_EQ(a.leng, b.leng);
  EXPECT_EQ(a.parent, b.parent);
  EXPECT_EQ(a.childFirst, b.childFirst);
  EXPECT_EQ(a.childLast, b.childLast);
  EXPECT_EQ(a.siblingNext, b.siblingNext);
  EXPECT_EQ(a.siblingPrev, b.siblingPrev);
  EXPECT_EQ(a.occ, b.occ);
  EXPECT_EQ(a.max, b.max);
  EXPECT_EQ(a.depending, b.depending);
  EXPECT_EQ(a.lev, b.lev);
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.flags1, b.flags1);
  EXPECT_EQ(a.flags2, b.flags2);
  EXPECT_EQ(a.decimals, b.decimals);
  EXPECT_EQ(a.nameOfs, b.nameOfs);
  EXPECT_EQ(a.unicodeNameOfs, b.unicodeNameOfs);
}

TEST(MtdReader, ReadsBackAFileWhoseUnicodeAreaStartsAtAnOddOffset) {
  TwoEntryRecord r;
  MtdReader reader;
  ASSERT_TRUE(reader.load(MtdWriter::build(r.entries, r.names, r.init)))
      << reader.problem().what;
  EXPECT_EQ(reader.header().unicodeOfs % 2, 1);
  EXPECT_EQ(reader.header().groupLength, 5);
  EXPECT_EQ(reader.header().maxVars, 2);
  ASSERT_EQ(reader.entryCount(), 2);
  for (int32_t i = 0; i < 2; ++i) expectSameEntry(reader.entry(i), r.entries[i]);
  EXPECT_EQ(reader.name(0), "ABC");
  EXPECT_EQ(reader.name(1), "DEFGHIJ");
  EXPECT_EQ(reader.nameAtComputedArea(1), "DEFGHIJ");
  EXPECT_EQ(reader.unicodeName(0), u"ABC");
  EXPECT_EQ(reader.unicodeName(1), u"DEFGHIJ");
  ASSERT_TRUE(reader.initString().has_value());
  EXPECT_EQ(std::vector<uint8_t>(reader.initString()->begin(), reader.initString()->end()),
            r.init);
}

TEST(MtdReader, ReadsBackAHeaderOnlyFile) {
  // Just the 32 header bytes: no entries, the areas empty at the end of the file and no init
  // string. Every field comes back as written, the unused ones included.
  MtdHeader h;
  h.version = 7;
  h.groupLength = 0;
  h.maxVars = 0;
  h.initStringOfs = 0;
  h.namesOfs = 32;
  h.unicodeOfs = 32;
  h.reserved = -5;
  std::vector<uint8_t> bytes(kHeaderSize);
  h.encodeTo(bytes.data());
  MtdReader reader;
  ASSERT_TRUE(reader.load(bytes)) << reader.problem().what;
  const MtdHeader& got = reader.header();
  EXPECT_EQ(got.headerLength, 32);
  EXPECT_EQ(got.version, 7);
  EXPECT_EQ(got.maxVars, 0);
  EXPECT_EQ(got.namesOfs, 32);
  EXPECT_EQ(got.unicodeOfs, 32);
  EXPECT_EQ(got.initStringOfs, 0);
  EXPECT_EQ(got.reserved, -5);
  EXPECT_EQ(reader.entryCount(), 0);
  EXPECT_FALSE(reader.initString().has_value());
}

// The two-entry file (188 bytes) with one 32-bit field overwritten: the damaged files of the
// refusal table below are each one such change away from a sound file.
std::vector<uint8_t> twoEntryFileWith(size_t offset, int32_t value) {
  TwoEntryRecord r;
  std::vector<uint8_t> bytes = MtdWriter::build(r.entries, r.names, r.init);
  putInt32(bytes.data() + offset, value);
  return bytes;
}

struct Refusal {
  const char* label;
  std::vector<uint8_t> bytes;
  const char* whatContains;
  int64_t offset;
  int32_t entryCount;
};

TEST(MtdReader, RefusesFilesThatDoNotFitTheirHeader) {
  // Offsets: maxVars is header field 12, initStringOfs 16, namesOfs 20, unicodeOfs 24;
  // entry i starts at 32 + 56 i, its nameOfs at +48 and unicodeNameOfs at +52.
  // The names area is [144, 157), the Unicode area [157, 183), the file 188 bytes long.
  const std::vector<Refusal> cases = {
      {"empty file", {}, "shorter than the 32-byte header", 0, 0},
      {"31 bytes", std::vector<uint8_t>(31, 0), "shorter than the 32-byte header", 31, 0},
      {"maxVars negative", twoEntryFileWith(12, -1), "maxVars -1 is negative", 12, 0},
      {"maxVars most negative", twoEntryFileWith(12, INT32_MIN), "is negative", 12, 0},
      // 32 + 56 * 3 = 200 > 188: the two entries that fit are still given.
      {"maxVars 3", twoEntryFileWith(12, 3), "maxVars 3 needs 200 bytes, the file has 188",
       12, 2},
      {"maxVars huge", twoEntryFileWith(12, INT32_MAX), "needs", 12, 2},
      {"namesOfs past the end", twoEntryFileWith(20, 189), "namesOfs 189 lies outside", 20, 2},
      {"namesOfs negative", twoEntryFileWith(20, -144), "namesOfs -144 lies outside", 20, 2},
      {"unicodeOfs past the end", twoEntryFileWith(24, 1000), "unicodeOfs 1000 lies outside",
       24, 2},
      {"initStringOfs past the end", twoEntryFileWith(16, 189),
       "initStringOfs 189 lies outside", 16, 2},
      {"initStringOfs negative", twoEntryFileWith(16, -1), "initStringOfs -1 lies outside", 16,
       2},
      // 144 + 13 = 157 is the first byte of the Unicode area.
      {"nameOfs in the Unicode area", twoEntryFileWith(32 + 56 + 48, 13),
       "entry 1: nameOfs 13 lies outside the names area", 32 + 56 + 48, 2},
      {"nameOfs negative", twoEntryFileWith(32 + 48, -1), "entry 0: nameOfs -1", 32 + 48, 2},
      // Unit 13 would start at 157 + 26 = 183, the init string.
      {"unicodeNameOfs in the init string", twoEntryFileWith(32 + 56 + 52, 13),
       "entry 1: unicodeNameOfs 13 lies outside the Unicode names area", 32 + 56 + 52, 2},
      {"unicodeNameOfs huge", twoEntryFileWith(32 + 52, INT32_MAX), "entry 0: unicodeNameOfs",
       32 + 52, 2},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.label);
    MtdReader reader;
    EXPECT_FALSE(reader.load(c.bytes));
    EXPECT_FALSE(reader.problem().ok());
    EXPECT_NE(reader.problem().what.find(c.whatContains), std::string::npos)
        << reader.problem().what;
    EXPECT_EQ(reader.problem().offset, c.offset);
    EXPECT_EQ(reader.entryCount(), c.entryCount);
    EXPECT_EQ(reader.bytes(), c.bytes);
  }
}

TEST(MtdReader, AShortFileHasAZeroHeaderAndNothingElse) {
  MtdReader reader;
  reader.load(std::vector<uint8_t>(31, 0xFF));
  EXPECT_EQ(reader.header().headerLength, 0);
  EXPECT_EQ(reader.header().maxVars, 0);
  EXPECT_EQ(reader.entryCount(), 0);
  EXPECT_EQ(reader.name(0), "");
  EXPECT_EQ(reader.nameAtComputedArea(0), "");
  EXPECT_EQ(reader.unicodeName(0), u"");
  EXPECT_FALSE(reader.initString().has_value());
}

TEST(MtdReader, ReportsTheFirstProblemAndStillGivesWhatLiesInside) {
  // maxVars 3 (checked first) and entry 1's nameOfs outside: the maxVars problem is the one
  // reported, entry 0 keeps its name, entry 1 reads as unnamed.
  std::vector<uint8_t> bytes = twoEntryFileWith(12, 3);
  putInt32(bytes.data() + 32 + 56 + 48, 500);
  MtdReader reader;
  EXPECT_FALSE(reader.load(bytes));
  EXPECT_EQ(reader.problem().offset, 12);
  ASSERT_EQ(reader.entryCount(), 2);
  EXPECT_EQ(reader.name(0), "ABC");
  EXPECT_EQ(reader.name(1), "");
  EXPECT_EQ(reader.unicodeName(1), u"DEFGHIJ");
  // The computed names area would start at 32 + 56 * 3 = 200, beyond the file.
  EXPECT_EQ(reader.nameAtComputedArea(0), "");
  // Outside 0 <= i < entryCount(): an all-zero entry and no name.
  EXPECT_EQ(reader.entry(2).leng, 0);
  EXPECT_EQ(reader.entry(-1).leng, 0);
  EXPECT_EQ(reader.name(2), "");
  EXPECT_EQ(reader.unicodeName(-1), u"");
}

TEST(MtdReader, EntriesBeyondTheFileAreNotCounted) {
  // maxVars 2 but the file cut after 100 bytes: one whole entry (32..88) and part of the next.
  TwoEntryRecord r;
  std::vector<uint8_t> bytes = MtdWriter::build(r.entries, r.names, r.init);
  bytes.resize(100);
  MtdReader reader;
  EXPECT_FALSE(reader.load(bytes));
  EXPECT_EQ(reader.problem().offset, 12);
  EXPECT_EQ(reader.entryCount(), 1);
  EXPECT_EQ(reader.entry(0).childLast, 1);
  // namesOfs 144 lies beyond the 100 bytes: no name is read.
  EXPECT_EQ(reader.name(0), "");
}

TEST(MtdReader, NamesWithoutTerminatorEndAtTheEndOfTheFile) {
  // A file cut inside the second name: "DEF" is all that is left of it, and the Unicode and
  // init string offsets now lie outside.
  TwoEntryRecord r;
  std::vector<uint8_t> bytes = MtdWriter::build(r.entries, r.names, r.init);
  bytes.resize(144 + 4 + 3);
  MtdReader reader;
  EXPECT_FALSE(reader.load(bytes));
  EXPECT_EQ(reader.problem().offset, 24);
  EXPECT_EQ(reader.name(1), "DEF");
  EXPECT_EQ(reader.nameAtComputedArea(1), "DEF");
  EXPECT_EQ(reader.unicodeName(1), u"");
  EXPECT_FALSE(reader.initString().has_value());
}

TEST(MtdReader, AUnicodeNameCutInsideAUnitStopsBeforeTheHalfUnit) {
  // One entry; names area "X" 0 0 at 88; Unicode area at 91 holding "A" and the first byte of
  // "B" without a terminator, so the file ends at 94 in the middle of unit 1.
  MtdHeader h;
  h.maxVars = 1;
  h.namesOfs = 88;
  h.unicodeOfs = 91;
  std::vector<uint8_t> bytes(94, 0);
  h.encodeTo(bytes.data());
  MtdEntry e;
  e.leng = 1;
  e.encodeTo(bytes.data() + 32);
  bytes[88] = 'X';
  bytes[91] = 'A';
  bytes[93] = 'B';
  MtdReader reader;
  EXPECT_TRUE(reader.load(bytes)) << reader.problem().what;
  EXPECT_EQ(reader.name(0), "X");
  EXPECT_EQ(reader.unicodeName(0), u"A");
}

TEST(MtdNamesBuilder, WidensBytesAboveAsciiWithoutSignExtension) {
  MtdNamesBuilder names;
  names.append("\xE9");
  EXPECT_TRUE(sameBytes(names.unicodeArea(), hex("E900 0000 0000")));
  EXPECT_TRUE(sameBytes(names.namesArea(), hex("E9 00 00")));
}

TEST(MtdWriter, WriteFileWritesTheBuiltBytesAndReportsFailure) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("mtd_write_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  TwoEntryRecord r;
  const std::string path = (dir / "2ABC1.mtd").string();
  ASSERT_TRUE(MtdWriter::writeFile(path, r.entries, r.names, r.init));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> onDisk{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(onDisk, MtdWriter::build(r.entries, r.names, r.init));

  MtdReader reader;
  EXPECT_TRUE(reader.readFile(path));
  EXPECT_TRUE(reader.problem().ok());
  EXPECT_FALSE(MtdWriter::writeFile((dir / "missing" / "x.mtd").string(), r.entries, r.names,
                                    r.init));
  EXPECT_FALSE(reader.readFile((dir / "missing.mtd").string()));
  EXPECT_FALSE(reader.problem().ok());
  EXPECT_EQ(reader.problem().offset, -1);
  EXPECT_EQ(reader.entryCount(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mtd
