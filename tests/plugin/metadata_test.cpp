// The metadata cache: which file a segment gets, how slots are shared, flushed and replaced,
// the counters, the metadata directory, the list files, and the files that are refused.
#include "plugin/metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "metadata_test_files.h"
#include "mtd/mtd_format.h"
#include "tests/plugin/metadata_slot_name.h"

namespace veskor {

// googletest finds PrintTo through argument-dependent lookup, so it stands in the namespace of
// CacheCounters and not in the unnamed one below. A failed comparison of counters then shows the
// four values by name, in the same order as the arguments of counters().
void PrintTo(const CacheCounters& c, std::ostream* os) {
  *os << "{opened " << c.filesOpened << ", removed " << c.filesRemoved << ", max " << c.filesMax
      << ", useCounter " << c.useCounter << "}";
}

namespace {

using metadata_test::TempDir;
using metadata_test::writeBytes;
using metadata_test::writeRecordFile;
using metadata_test::writeText;

using metadata_test::servedName;

// Argument order matters, since all four are plain integers. In every expectation of these tests
// max equals opened less removed: counters(5, 2, 3, 6) stands for five files read, two of them
// displaced, three left, and six successful acquisitions.
CacheCounters counters(int32_t opened, int32_t removed, int32_t max, int32_t use) {
  CacheCounters c;
  c.filesOpened = opened;
  c.filesRemoved = removed;
  c.filesMax = max;
  c.useCounter = use;
  return c;
}

// The cache under test is shared by the whole process, so each test gets its own directory and a
// reset before and after it. Tests that expect slot numbers or exact counters rely on starting
// with an empty cache.
class MetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body. Going on with an empty path would set the variable
    // to an empty value, which makes the cache use file names relative to the working directory.
    ASSERT_FALSE(dir_.path().empty());
    setenv("ACORDMETADIR", dir_.path().c_str(), 1);
    // The reset follows setenv so that the cache starts over with the new directory. The same
    // order is kept wherever a test here changes the variable.
    resetMetadataForTesting();
  }
  void TearDown() override {
    // A slot acquired twice and not given back stands in held_ twice and is released twice. The
    // releases come before the reset, while the slot numbers still refer to the slots that were
    // acquired.
    for (int held : held_) releaseMetadata(held);
    unsetenv("ACORDMETADIR");
    resetMetadataForTesting();
  }
  // Acquires and remembers the slot so that TearDown gives it back.
  int hold(const char* selector, std::string_view code, char16_t v = 0) {
    const int slot = acquireMetadata(selector, code, v);
    // A failed acquisition returns -1 and leaves nothing to release, so it is not remembered.
    if (slot >= 0) held_.push_back(slot);
    return slot;
  }
  void giveBack(int slot) {
    // Only one entry is taken out, because held_ has one for each acquisition: with {0, 0}, giving
    // back slot 0 leaves {0} for TearDown. Leaving the loop at once is also required, as erase
    // invalidates the iterator.
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (*it == slot) {
        held_.erase(it);
        break;
      }
    }
    // The release happens even when the slot was not in held_. Passing -1 after a failed hold is
    // therefore allowed; releaseMetadata ignores it.
    releaseMetadata(slot);
  }
  // Acquires and releases at once: the file is loaded and the slot left idle.
  int touch(std::string_view code) {
    // The acquisition gives the slot the next value of the use counter, and the release keeps it.
    // Touching new files one after another in an empty cache thus leaves slot i with lastUse i +
    // 1, which the replacement tests build on.
    const int slot = acquireMetadata(nullptr, code, 0);
    releaseMetadata(slot);
    return slot;
  }

  TempDir dir_;
  // One entry for each successful hold() not yet given back, duplicates included.
  std::vector<int> held_;
};

// ---- which file a segment gets ------------------------------------------------------------

struct NameCase {
  // Also the source of the test's name, in which other characters than letters and digits become
  // '_'. Two titles must still differ after that, as googletest requires unique names.
  const char* title;
  std::vector<std::string> files;  // .mtd files present (without extension)
  // "-" and an empty string differ: the first writes no file, the second an empty one.
  std::string standards;           // STDFILE.MTE content; "-" for no file
  // When this is empty, no DEFFILE.MTE is written at all.
  std::string defaults;            // DEFFILE.MTE content
  // Null passes no selector. The case does not own the text: it points to a literal or into one of
  // the kSelector strings, which are therefore defined above the table and live as long as it
  // does.
  const char* selector;
  char16_t version;
  const char* expected;  // the file served; "" for none (-1)
};

std::string repeat(std::string_view item, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += item;
  return out;
}
// Each "12301" is one selector item, standard 123 in version 01. No STDFILE.MTE record in the
// table has that standard, so these items only take up places.
const std::string k19OtherItems = repeat("12301", 19);
const std::string k20OtherItems = repeat("12301", 20);
// 19 items of 5 characters fill positions 0 to 94, so "91005" starts at 95 and is the 20th item.
// It is the last place that is still searched.
const std::string kSelector20th = k19OtherItems + "91005";
// One filler more moves "91005" to position 100, the 21st item. The two selectors together fix the
// limit from both sides.
const std::string kSelector21st = k20OtherItems + "91005";

// Segment 2TRG throughout. STDFILE records are standard number (3), standard version (2),
// code (4), group version (1); DEFFILE records code (4) and two version characters.
const NameCase kNameCases[] = {
    {"version character appended", {"2TRGA", "2TRG"}, "-", "", nullptr, u'A', "2TRGA"},
    {"missing version file falls back to the default version",
     {"2TRG10", "2TRG"},
     "-",
     "2TRG10",
     nullptr,
     u'A',
     "2TRG10"},
    {"then to the bare code", {"2TRG"}, "-", "2TRG10", nullptr, u'A', "2TRG"},
    {"version character wins over the selector",
     {"2TRGA", "2TRG3"},
     "910052TRG3",
     "",
     "91005",
     u'A',
     "2TRGA"},
    {"character 0 means none: group version of the selected standard",
     {"2TRG3", "2TRG"},
     "910052TRG3",
     "",
     "91005",
     u'0',
     "2TRG3"},
    {"blank means none", {"2TRG3", "2TRG"}, "910052TRG3", "", "91005", u' ', "2TRG3"},
    {"standard version starting with 0 is never appended",
     {"2TRG05", "2TRG"},
     "910052TRG ",
     "",
     "91005",
     0,
     "2TRG"},
    {"standard version 10 without group version is appended",
     {"2TRG10", "2TRG"},
     "910102TRG ",
     "",
     "91010",
     0,
     "2TRG10"},
    {"group version 0 is no group version",
     {"2TRG0", "2TRG10", "2TRG"},
     "910102TRG0",
     "",
     "91010",
     0,
     "2TRG10"},
    {"group version needs the standard version of the item",
     {"2TRG3", "2TRG"},
     "910102TRG3",
     "",
     "91005",
     0,
     "2TRG"},
    {"item found after another standard's item",
     {"2TRG3", "2TRG"},
     "910052TRG3",
     "",
     "1230191005",
     0,
     "2TRG3"},
    {"first item beginning with a blank: no items",
     {"2TRG3", "2TRG"},
     "910052TRG3",
     "",
     "     91005",
     0,
     "2TRG"},
    {"control character ends the items",
     {"2TRG3", "2TRG"},
     "910052TRG3",
     "",
     "12301\x01"
     "abcd91005",
     0,
     "2TRG"},
    {"standard as the 20th item is found",
     {"2TRG3", "2TRG"},
     "910052TRG3",
     "",
     kSelector20th.c_str(),
     0,
     "2TRG3"},
    {"standard as the 21st item is not found",
     {"2TRG3", "2TRG"},
     "910052TRG3",
     "",
     kSelector21st.c_str(),
     0,
     "2TRG"},
    {"selector shorter than one item", {"2TRG3", "2TRG"}, "910052TRG3", "", "910", 0, "2TRG"},
    {"no selector", {"2TRG3", "2TRG"}, "910052TRG3", "", nullptr, 0, "2TRG"},
    {"STDFILE.MTE absent", {"2TRG3", "2TRG"}, "-", "", "91005", 0, "2TRG"},
    {"segment not in STDFILE.MTE", {"2TRG3", "2TRG"}, "910051MHG3", "", "91005", 0, "2TRG"},
    {"selector without the segment's standard",
     {"2TRG3", "2TRG"},
     "910052TRG3",
     "",
     "12305",
     0,
     "2TRG"},
    {"first STDFILE.MTE record wins",
     {"2TRG3", "2TRG4"},
     "910052TRG3910052TRG4",
     "",
     "91005",
     0,
     "2TRG3"},
    {"selected file missing: default version",
     {"2TRG7", "2TRG"},
     "910052TRG3",
     "2TRG7 ",
     "91005",
     0,
     "2TRG7"},
    {"bare code tried before the default when nothing is selected",
     {"2TRG7", "2TRG"},
     "-",
     "2TRG7 ",
     nullptr,
     0,
     "2TRG"},
    {"default version of one character", {"2TRG7"}, "-", "2TRG7 ", nullptr, 0, "2TRG7"},
    {"default version of two blanks", {"2TRG"}, "-", "2TRG  ", nullptr, u'Z', "2TRG"},
    {"first DEFFILE.MTE record of the code wins",
     {"2TRG7", "2TRG8"},
     "-",
     "1MHG9 2TRG8 2TRG7 ",
     nullptr,
     u'Z',
     "2TRG8"},
    {"version character outside 0x31..0x7F in code page 437",
     {"2TRG"},
     "-",
     "",
     nullptr,
     u'\u00e9',
     "2TRG"},
    {"nothing to be found", {"2TRGA"}, "-", "2TRG10", nullptr, 0, ""},
};

// Makes a failure message show the title of the case, where googletest would otherwise print the
// bytes of the structure.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.title; }

// WithParamInterface adds only the parameter; the test base class already comes in through
// MetadataTest, and ::testing::TestWithParam would bring it in a second time.
class NameOrderTest : public MetadataTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameOrderTest, ServesTheFirstNameThatExists) {
  const NameCase& c = GetParam();
  for (const std::string& f : c.files) writeRecordFile(dir_, f);
  if (c.standards != "-") writeText(dir_.file("STDFILE.MTE"), c.standards);
  if (!c.defaults.empty()) writeText(dir_.file("DEFFILE.MTE"), c.defaults);
  // SetUp reset the cache before the list files existed. Lists stay in memory once read, so a
  // second reset is needed for the lookup to work from the files just written.
  resetMetadataForTesting();

  const int slot = hold(c.selector, "2TRG", c.version);
  // A request that finds no file must fail without leaving a trace: all counters stay 0, though
  // several names may have been tried.
  if (c.expected[0] == '\0') {
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(cacheCounters(), counters(0, 0, 0, 0));
    return;
  }
  ASSERT_GE(slot, 0);
  EXPECT_EQ(servedName(slot), c.expected);
  EXPECT_EQ(slotDebugForTesting(slot).fileName, c.expected);
  // Names tried in vain are not counted. In the case where 2TRGA is missing and 2TRG10 is served,
  // one file is opened and one use counted, not two.
  EXPECT_EQ(cacheCounters(), counters(1, 0, 1, 1));
}

INSTANTIATE_TEST_SUITE_P(Lookups, NameOrderTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           // googletest accepts only letters, digits and underscores in a
                           // parameter name, so "blank means none" becomes blank_means_none. The
                           // cast matters because isalnum is undefined for negative char values.
                           std::string name;
                           for (const char* p = info.param.title; *p != 0; ++p) {
                             name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p
                                                                                         : '_');
                           }
                           return name;
                         });

// ---- names taken from the message that are never opened --------------------------------

TEST_F(MetadataTest, NamesThatCouldLeaveTheDirectoryAreNeverOpened) {
  // Files that a careless join would reach: a file in a subdirectory, and on this platform a
  // file whose name holds a backslash.
  std::filesystem::create_directory(dir_.file("2TR"));
  writeRecordFile(dir_, "2TR/G");
  std::filesystem::create_directory(dir_.file("2TRG"));
  writeRecordFile(dir_, "2TRG/x");
  // The names below that end in "1/" lead here: code 1MHG, version "1/" and the extension join to
  // 1MHG1/.mtd. The file has to exist, or the lookup would fail merely because nothing is there.
  std::filesystem::create_directory(dir_.file("1MHG1"));
  writeBytes(dir_.file("1MHG1/.mtd"), metadata_test::recordFile("1MHG1"));
  writeRecordFile(dir_, "2TRG\\");
  writeRecordFile(dir_, "ab\\c");
  // Two records of six characters. "2TRG/x" gives code 2TRG the version "/x" and so the path
  // 2TRG/x.mtd, and "1MHG1/" gives 1MHG the version "1/".
  writeText(dir_.file("DEFFILE.MTE"), std::string("2TRG/x") + "1MHG1/");
  // Standard 910, version "1/", code 1MHG and a blank group version. A standard version not
  // starting with 0 may be appended, so selector "9101/" leads to the name "1MHG1/".
  writeText(dir_.file("STDFILE.MTE"), "9101/1MHG ");
  resetMetadataForTesting();

  EXPECT_EQ(hold(nullptr, "2TR/G"), -1) << "a separator in the code";
  EXPECT_EQ(hold(nullptr, "ab\\c"), -1) << "a backslash in the code";
  // The length 4 is given because a string_view made from the literal alone would end at the NUL
  // and hold just "2T".
  EXPECT_EQ(hold(nullptr, std::string_view("2T\0G", 4)), -1) << "a NUL in the code";
  EXPECT_EQ(hold(nullptr, ""), -1) << "an empty code";
  EXPECT_EQ(hold(nullptr, "2TRG"), -1) << "default version 'x/' after the code";
  EXPECT_EQ(hold(nullptr, "2TRG", u'\\'), -1) << "a backslash as version character";
  EXPECT_EQ(hold("9101/", "1MHG"), -1) << "standard version '1/' from the selector";
  // None of the seven refusals opened a file or used up a counter value.
  EXPECT_EQ(cacheCounters(), counters(0, 0, 0, 0));

  // The same codes with a plain file beside them are served that file. 2TRG was missed just
  // now and is remembered as missing: a FLUSH makes the new file seen at once.
  writeRecordFile(dir_, "2TRG");
  flushMetadata("2TRG");
  // The refused version character does not end the search. The name with the backslash is passed
  // over, although such a file exists, and the bare code is tried next.
  const int slot = hold(nullptr, "2TRG", u'\\');
  ASSERT_GE(slot, 0);
  EXPECT_EQ(servedName(slot), "2TRG");
}

TEST_F(MetadataTest, NameLongerThanASlotHoldsIsRefused) {
  writeRecordFile(dir_, "ABCDEFGHIJKL");
  writeRecordFile(dir_, "ABCDEFGHIJKLM");
  const int twelve = hold(nullptr, "ABCDEFGHIJKL");
  ASSERT_GE(twelve, 0);
  EXPECT_EQ(servedName(twelve), "ABCDEFGHIJKL");
  // The file for the 13-character name exists, so only the length of the name can be the reason
  // for the refusal. Twelve characters, just above, are the longest that pass.
  EXPECT_EQ(hold(nullptr, "ABCDEFGHIJKLM"), -1);
}

// ---- what a holder reads ------------------------------------------------------------------

TEST_F(MetadataTest, SlotViewShowsTheDecodedFile) {
  writeRecordFile(dir_, "1MHG");
  const int slot = hold(nullptr, "1MHG");
  ASSERT_GE(slot, 0);
  // The view is read while the slot is held, so the slot cannot be given to another file in the
  // meantime.
  const SlotView v = slotView(slot);
  ASSERT_EQ(v.maxVars, 3);
  EXPECT_EQ(v.groupLength, 5);
  EXPECT_EQ(v.entries[0].childFirst, 1);
  EXPECT_EQ(v.entries[0].childLast, 2);
  EXPECT_EQ(v.entries[1].siblingNext, 2);
  EXPECT_EQ(v.entries[2].ofs, 3);
  EXPECT_EQ(v.entries[2].leng, 2);
  // Names "1MHG", "A", "B", each with its zero unit, then the closing zero unit.
  ASSERT_EQ(v.unicodeNamesUnits, 10);
  // The length is passed explicitly because the text holds zero units; without it the expected
  // string would end after "1MHG".
  EXPECT_EQ(std::u16string(v.unicodeNames, 10), std::u16string(u"1MHG\0A\0B\0\0", 10));
  // Offsets count units, not bytes: "1MHG" with its zero takes 0 to 4, "A" with its zero 5 and 6,
  // so "B" starts at 7.
  EXPECT_EQ(v.entries[2].unicodeNameOfs, 7);
  ASSERT_NE(v.initString, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.initString), v.initStringLength), "AAABB");
}

TEST_F(MetadataTest, FilesWithoutInitStringOrEntriesOrWithALongerInitStringLoad) {
  // No init string: initStringOfs 0, and the Unicode names area then runs to the end.
  std::vector<uint8_t> noInit = metadata_test::recordFile("NOIN");
  // Byte 16 of the header holds initStringOfs.
  mtd::putInt32(noInit.data() + 16, 0);
  writeBytes(dir_.file("NOIN.mtd"), noInit);
  // No entries: the 35-byte file of an empty copybook.
  writeBytes(dir_.file("NONE.mtd"), mtd::MtdWriter::build({}, mtd::MtdNamesBuilder{}, {}));
  // An init string longer than the record, as a table extended to its maximum gives.
  std::vector<uint8_t> longer = metadata_test::recordFile("LONG");
  // The record stays 5 bytes long while the init string, which runs to the end of the file, grows
  // to 7. Longer is accepted; a string shorter than the record is among the damages refused
  // further down.
  longer.insert(longer.end(), {'C', 'C'});
  writeBytes(dir_.file("LONG.mtd"), longer);

  const int noInitSlot = hold(nullptr, "NOIN");
  ASSERT_GE(noInitSlot, 0);
  EXPECT_EQ(slotView(noInitSlot).initString, nullptr);
  // With no init string to end it, the area reaches from 210 to the end of the file at 235. These
  // 25 bytes hold 12 whole units; the division drops the odd byte.
  EXPECT_EQ(slotView(noInitSlot).unicodeNamesUnits, (235 - 210) / 2);
  EXPECT_EQ(servedName(noInitSlot), "NOIN");

  const int noneSlot = hold(nullptr, "NONE");
  ASSERT_GE(noneSlot, 0);
  EXPECT_EQ(slotView(noneSlot).maxVars, 0);
  EXPECT_EQ(slotView(noneSlot).groupLength, 0);
  EXPECT_EQ(slotView(noneSlot).initStringLength, 0);

  const int longSlot = hold(nullptr, "LONG");
  ASSERT_GE(longSlot, 0);
  EXPECT_EQ(slotView(longSlot).groupLength, 5);
  EXPECT_EQ(slotView(longSlot).initStringLength, 7);
}

// ---- damaged files --------------------------------------------------------------------------

// Offsets in recordFile("DAMG"): header fields at 8 groupLength, 12 maxVars, 16 initStringOfs,
// 20 namesOfs, 24 unicodeOfs; entry i at 32 + 56 i with parent +8, childFirst +12, childLast
// +16, siblingNext +20, siblingPrev +24, depending +36, nameOfs +48, unicodeNameOfs +52;
// names area 200..209, Unicode names 210..229, init string 230..234.
struct Damage {
  const char* title;
  int offset;  // where the 32-bit value goes; -1: truncate to value bytes
  int32_t value;
  int width = 4;  // 1: a single byte
};
// File offset of a field in an entry, after the 32-byte header. Field 24 of entry 2 is at 32 + 112
// + 24 = 168, and the three entries end at 200, where the names area begins.
int entryField(int index, int field) { return 32 + 56 * index + field; }

// Many values lie just past a limit, so that a check off by one shows. A namesOfs of 199 is one
// byte short of the end of the entries, an initStringOfs of 236 is one past the 235-byte file, and
// name offset 10 is the first outside a 10-byte area. Five entries would need 32 + 280 = 312
// bytes.
const Damage kDamages[] = {
    {"shorter than the header", -1, 31},
    {"header only", -1, 32},
    {"maxVars negative", 12, -1},
    {"entries beyond the end", 12, 5},
    {"namesOfs beyond the end", 20, 1000},
    {"namesOfs inside the entries", 20, 199},
    {"Unicode names before the names", 24, 199},
    {"init string before the Unicode names", 16, 205},
    {"init string beyond the end", 16, 236},
    {"init string shorter than the record", 8, 6},
    {"group length negative", 8, -1},
    {"parent out of range", entryField(1, 8), 3},
    {"previous sibling negative", entryField(2, 24), -1},
    {"childLast out of range", entryField(0, 16), 3},
    {"first child not the next entry", entryField(0, 12), 2},
    {"last child before the first", entryField(0, 16), 0},
    {"field with a first child beyond it", entryField(2, 12), 2},
    {"next sibling pointing back", entryField(2, 20), 1},
    {"next sibling pointing at itself", entryField(1, 20), 1},
    {"next sibling out of range", entryField(1, 20), 3},
    {"counter out of range", entryField(1, 36), 3},
    {"name offset beyond the names area", entryField(2, 48), 10},
    {"name offset negative", entryField(1, 48), -1},
    {"last name without terminator in its area", 207, 'x', 1},
    {"Unicode name offset beyond its area", entryField(1, 52), 10},
    {"Unicode name offset negative", entryField(1, 52), -1},
    // B (3-4 of the 5-byte record) twice reaches 7; A 2^31-1 times would reach 6 GiB.
    {"field occurring past its record", entryField(2, 28), 2},
    {"field occurring 2^31-1 times", entryField(1, 28), INT32_MAX},
    {"empty field occurring twice", entryField(1, 4), 0},
};

void PrintTo(const Damage& d, std::ostream* os) { *os << d.title; }

class DamagedFileTest : public MetadataTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFileTest, IsTreatedAsMissing) {
  const Damage& d = GetParam();
  std::vector<uint8_t> bytes = metadata_test::recordFile("DAMG");
  // The offsets in kDamages are worked out for exactly this layout. If recordFile changes its
  // size, the test stops here instead of damaging some other field.
  ASSERT_EQ(bytes.size(), 235u);
  if (d.offset < 0) {
    bytes.resize(static_cast<size_t>(d.value));
  } else if (d.width == 1) {
    bytes[static_cast<size_t>(d.offset)] = static_cast<uint8_t>(d.value);
  } else {
    mtd::putInt32(bytes.data() + d.offset, d.value);
  }
  // Some damages need more than one write. They are picked by title, so the text here and in
  // kDamages must be changed together, or the extra write is silently lost.
  if (std::string_view(d.title) == "last name without terminator in its area") {
    // The name "B" is at 207, its zero at 208 and the closing zero of the area at 209. With all
    // three overwritten, the last name runs to the end of its area without meeting a zero.
    bytes[208] = 'x';  // the closing zero of the area as well
    bytes[209] = 'x';
  }
  if (std::string_view(d.title) == "empty field occurring twice") {
    // The length 0 set by the table and this count of 2 give an extent of 0, which fits any
    // record. A check of the extent alone would let the field pass.
    mtd::putInt32(bytes.data() + entryField(1, 28), 2);  // A, now of no length, twice
  }
  writeBytes(dir_.file("DAMG.mtd"), bytes);
  EXPECT_EQ(hold(nullptr, "DAMG"), -1);
  EXPECT_EQ(cacheCounters(), counters(0, 0, 0, 0));
  // Slot 0 is the one a first load would take, so it shows that the refused file was not left
  // behind half loaded.
  EXPECT_EQ(slotDebugForTesting(0).state, SlotState::kEmpty);

  // A sound file for the same segment under the default version is served instead.
  writeText(dir_.file("DEFFILE.MTE"), "DAMG1 ");
  writeRecordFile(dir_, "DAMG1");
  // Needed for the DEFFILE.MTE just written to be read. The damaged DAMG.mtd stays in place: the
  // bare code is tried first, is refused again, and the default version leads to DAMG1.
  resetMetadataForTesting();
  const int slot = hold(nullptr, "DAMG");
  ASSERT_GE(slot, 0);
  EXPECT_EQ(servedName(slot), "DAMG1");
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           std::string name;
                           for (const char* p = info.param.title; *p != 0; ++p) {
                             name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p
                                                                                         : '_');
                           }
                           return name;
                         });

// A root with a group of two fields and a field after it:
//   0 ROOT [1..4]   1 G [2..3] next 4   2 X next 3   3 Y   4 Z
std::vector<mtd::MtdEntry> nestedEntries(mtd::MtdNamesBuilder& names) {
  // A group's members follow it directly and its range covers the members of its subgroups too:
  // ROOT spans 1 to 4, although only G and Z are its own children. The lengths add up, X and Y to
  // the 2 of G, G and Z to the 3 of ROOT.
  std::vector<mtd::MtdEntry> e(5);
  const char* n[] = {"ROOT", "G", "X", "Y", "Z"};
  for (int i = 0; i < 5; ++i) {
    // The offsets refer to the names collected in this builder, so the caller must pass the same
    // builder to MtdWriter::build together with the entries.
    const auto ofs = names.append(n[i]);
    e[i].nameOfs = ofs.nameOfs;
    e[i].unicodeNameOfs = ofs.unicodeNameOfs;
    e[i].leng = 1;
    e[i].occ = 1;
  }
  e[0].leng = 3;
  e[0].childFirst = 1;
  e[0].childLast = 4;
  e[1].leng = 2;
  e[1].childFirst = 2;
  e[1].childLast = 3;
  e[1].siblingNext = 4;
  e[2].siblingNext = 3;
  return e;
}

TEST_F(MetadataTest, GroupRangesMustNestAndSiblingsStayInTheirGroup) {
  struct Case {
    const char* title;
    void (*damage)(std::vector<mtd::MtdEntry>&);
  };
  // The undamaged case comes first as a control: it shows that nestedEntries yields an acceptable
  // file, so each later refusal is due to its own change.
  const Case cases[] = {
      {"sound", [](std::vector<mtd::MtdEntry>&) {}},
      {"next sibling inside its own group's range",
       [](std::vector<mtd::MtdEntry>& e) { e[1].siblingNext = 3; }},
      {"next sibling outside the enclosing group",
       [](std::vector<mtd::MtdEntry>& e) { e[3].siblingNext = 4; }},
      {"group range reaching past the enclosing group's",
       [](std::vector<mtd::MtdEntry>& e) {
         // ROOT now ends at 3 while its member G reaches to 4. G's next sibling is cleared because
         // 4 would lie outside ROOT, which is a different damage.
         e[0].childLast = 3;
         e[1].childLast = 4;
         e[1].siblingNext = 0;
       }},
      {"every entry a group whose next sibling is its first member",
       [](std::vector<mtd::MtdEntry>& e) {
         // Each link points forward and stays in range, yet members and siblings overlap. A walk
         // following both links would reach entry 2 twice, entry 3 four times and entry 4 eight
         // times, doubling with every level.
         for (int i = 0; i < 4; ++i) {
           e[i].childFirst = i + 1;
           e[i].childLast = 4;
           e[i].siblingNext = i == 0 ? 0 : i + 1;
         }
       }},
  };
  for (const Case& c : cases) {
    mtd::MtdNamesBuilder names;
    std::vector<mtd::MtdEntry> entries = nestedEntries(names);
    c.damage(entries);
    const std::string init = "ABC";
    writeBytes(dir_.file("NEST.mtd"),
               mtd::MtdWriter::build(entries, names,
                                     {reinterpret_cast<const uint8_t*>(init.data()), init.size()}));
    // Every case writes the same file name, so without the reset the sound file loaded in the
    // first round would be served again from its slot.
    resetMetadataForTesting();
    // hold() is not used here: its remembered slots would be out of date after the next round's
    // reset.
    const int slot = acquireMetadata(nullptr, "NEST", 0);
    EXPECT_EQ(slot >= 0, std::string_view(c.title) == "sound") << c.title;
    releaseMetadata(slot);
  }
}

TEST_F(MetadataTest, UnicodeNameWithoutTerminatorIsRefused) {
  std::vector<uint8_t> bytes = metadata_test::recordFile("UNIT");
  // Units 8 and 9 of the Unicode names area (file offsets 226..229) end the last name and the
  // area; without them the name "B" runs to the init string.
  for (int at = 226; at < 230; ++at) bytes[static_cast<size_t>(at)] = 'x';
  writeBytes(dir_.file("UNIT.mtd"), bytes);
  EXPECT_EQ(hold(nullptr, "UNIT"), -1);
}

TEST_F(MetadataTest, DamagedFileDoesNotDisplaceACachedOne) {
  for (int i = 0; i < kCacheSlots; ++i) {
    const std::string name = "F" + std::to_string(1000 + i);
    writeRecordFile(dir_, name);
    // Empty slots are filled in index order, so file F1000 + i lands in slot i. After the loop no
    // slot is empty, and a further load would have to displace a file.
    ASSERT_EQ(touch(name), i);
  }
  std::vector<uint8_t> bytes = metadata_test::recordFile("DAMG");
  bytes.resize(100);
  writeBytes(dir_.file("DAMG.mtd"), bytes);
  EXPECT_EQ(hold(nullptr, "DAMG"), -1);
  EXPECT_EQ(hold(nullptr, "MISS"), -1);
  EXPECT_EQ(cacheCounters(), counters(200, 0, 200, 200));
  // Slot 0 has the oldest use and would be the first to be replaced. That it still holds F1000
  // shows that a file must prove sound before any slot is given up for it.
  EXPECT_EQ(slotDebugForTesting(0).state, SlotState::kLoaded);
  EXPECT_EQ(slotDebugForTesting(0).fileName, "F1000");
}

// ---- sharing, flushing and replacing --------------------------------------------------------

TEST_F(MetadataTest, TwoAcquisitionsShareOneSlot) {
  writeRecordFile(dir_, "1MHG3");
  const int a = hold(nullptr, "1MHG", u'3');
  const int b = hold(nullptr, "1MHG", u'3');
  ASSERT_EQ(a, 0);
  EXPECT_EQ(b, a);
  EXPECT_EQ(slotDebugForTesting(a).useCount, 2);
  // lastUse is the value of the use counter at the latest acquisition, here the second. Sharing a
  // slot counts as a use but opens no file.
  EXPECT_EQ(slotDebugForTesting(a).lastUse, 2);
  EXPECT_EQ(cacheCounters(), counters(1, 0, 1, 2));
  giveBack(a);
  EXPECT_EQ(slotDebugForTesting(a).useCount, 1);
  giveBack(b);
  EXPECT_EQ(slotDebugForTesting(a).useCount, 0);
  EXPECT_EQ(slotDebugForTesting(a).state, SlotState::kLoaded);
}

TEST_F(MetadataTest, ReleaseOfAnIdleOrUnknownSlotChangesNothing) {
  writeRecordFile(dir_, "1MHG");
  const int slot = touch("1MHG");
  releaseMetadata(slot);
  releaseMetadata(-1);
  // -1 and kCacheSlots lie just outside the valid range on either side. Slot 5 is within it but
  // was never loaded, and the second release of the first slot must not take its use count below
  // 0.
  releaseMetadata(kCacheSlots);
  releaseMetadata(5);
  EXPECT_EQ(slotDebugForTesting(slot).useCount, 0);
  EXPECT_EQ(slotDebugForTesting(slot).state, SlotState::kLoaded);
  EXPECT_EQ(slotDebugForTesting(5).state, SlotState::kEmpty);
  EXPECT_EQ(cacheCounters(), counters(1, 0, 1, 1));
}

TEST_F(MetadataTest, FlushOfAHeldSlotWaitsForItsLastRelease) {
  writeRecordFile(dir_, "1MHG3");
  const int a = hold(nullptr, "1MHG", u'3');
  ASSERT_EQ(a, 0);
  flushMetadata("1MHG");
  SlotDebug d = slotDebugForTesting(a);
  // The holder may still be reading, so the flush only leaves a mark: flag 1 records that it is
  // pending, and lastUse drops to 0.
  EXPECT_EQ(d.state, SlotState::kLoaded);
  EXPECT_EQ(d.flags, 1);
  EXPECT_EQ(d.lastUse, 0);

  // Still served to new acquisitions while held.
  const int b = hold(nullptr, "1MHG", u'3');
  EXPECT_EQ(b, a);
  giveBack(a);
  EXPECT_EQ(slotDebugForTesting(a).state, SlotState::kLoaded);
  giveBack(b);
  d = slotDebugForTesting(a);
  EXPECT_EQ(d.state, SlotState::kFree);
  EXPECT_EQ(d.flags, 0);
  EXPECT_EQ(d.lastUse, 0);
  EXPECT_TRUE(d.hasContent) << "the content stays until the slot is reused";

  // Read again from disk, into the empty slot after it: nothing was removed.
  const int c = hold(nullptr, "1MHG", u'3');
  EXPECT_EQ(c, 1);
  // Two files are counted at once although only one is loaded: the flushed slot keeps its content,
  // and a file counts as removed only when its slot is reused. The three uses are the three
  // successful holds.
  EXPECT_EQ(cacheCounters(), counters(2, 0, 2, 3));
}

TEST_F(MetadataTest, FlushPrefixMatchesEveryVersionOfTheSegment) {
  for (const char* name : {"2TRG", "2TRGA", "2TRG10", "2TRH", "1MHG"}) {
    writeRecordFile(dir_, name);
    touch(name);
  }
  // The prefix is compared with file names, so it takes in the bare code and every version after
  // it. 2TRH differs in the fourth character and stays, as does the unused slot 5, whose name is
  // empty.
  flushMetadata("2TRG");
  EXPECT_EQ(slotDebugForTesting(0).state, SlotState::kFree);
  EXPECT_EQ(slotDebugForTesting(1).state, SlotState::kFree);
  EXPECT_EQ(slotDebugForTesting(2).state, SlotState::kFree);
  EXPECT_EQ(slotDebugForTesting(3).state, SlotState::kLoaded);
  EXPECT_EQ(slotDebugForTesting(4).state, SlotState::kLoaded);
  EXPECT_EQ(slotDebugForTesting(5).state, SlotState::kEmpty);
  EXPECT_EQ(cacheCounters(), counters(5, 0, 5, 5)) << "flushing only marks slots";
}

TEST_F(MetadataTest, EmptyPrefixFlushesEverySlotEmptyOnesIncluded) {
  writeRecordFile(dir_, "1MHG");
  writeRecordFile(dir_, "2TRG");
  touch("1MHG");
  // An empty prefix matches every name, also the empty name of a slot that was never used. Such
  // slots turn from empty to free without having any content.
  flushMetadata("");
  for (int i = 0; i < kCacheSlots; ++i) {
    ASSERT_EQ(slotDebugForTesting(i).state, SlotState::kFree) << i;
  }
  EXPECT_FALSE(slotDebugForTesting(1).hasContent);
  // No empty slot is left: the first free slot receives the next file, and its old content
  // is counted as removed.
  EXPECT_EQ(touch("2TRG"), 0);
  EXPECT_EQ(cacheCounters(), counters(2, 1, 1, 2));
}

TEST_F(MetadataTest, TheFileAfterTwoHundredReplacesTheOldestIdleSlot) {
  for (int i = 0; i < kCacheSlots + 1; ++i) writeRecordFile(dir_, "F" + std::to_string(1000 + i));
  for (int i = 0; i < kCacheSlots; ++i) ASSERT_EQ(touch("F" + std::to_string(1000 + i)), i);
  // Slot 0 is used again, slot 2 is held: slot 1 has the oldest use among the idle ones.
  touch("F1000");
  const int held = hold(nullptr, "F1002");
  ASSERT_EQ(held, 2);
  EXPECT_EQ(cacheCounters(), counters(200, 0, 200, 202));

  const int slot = hold(nullptr, "F1200");
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(servedName(slot), "F1200");
  EXPECT_EQ(cacheCounters(), counters(201, 1, 200, 203));
  // The replaced file is loaded again, into the slot with the oldest use now (slot 3).
  EXPECT_EQ(touch("F1001"), 3);
  EXPECT_EQ(cacheCounters(), counters(202, 2, 200, 204));
}

TEST_F(MetadataTest, ReplacementTieGoesToTheLowestIndex) {
  for (int i = 0; i < kCacheSlots + 1; ++i) writeRecordFile(dir_, "F" + std::to_string(1000 + i));
  for (int i = 0; i < kCacheSlots; ++i) ASSERT_EQ(touch("F" + std::to_string(1000 + i)), i);
  // A useCounter wrap sets every lastUse to 0 but the acquired slot's.
  setUseCounterForTesting(0x7FFFFFFA);
  touch("F1000");  // wraps: slot 0 gets lastUse 1, all others 0
  EXPECT_EQ(slotDebugForTesting(0).lastUse, 1);
  // Slots 1 to 199 all have lastUse 0, and the lowest index among them wins.
  EXPECT_EQ(touch("F1200"), 1);
}

TEST_F(MetadataTest, FreeSlotIsReusedBeforeALoadedOne) {
  for (int i = 0; i < kCacheSlots + 1; ++i) writeRecordFile(dir_, "F" + std::to_string(1000 + i));
  for (int i = 0; i < kCacheSlots; ++i) ASSERT_EQ(touch("F" + std::to_string(1000 + i)), i);
  flushMetadata("F115");  // F1150..F1159, slots 150..159
  EXPECT_EQ(slotDebugForTesting(150).state, SlotState::kFree);
  EXPECT_EQ(slotDebugForTesting(149).state, SlotState::kLoaded);
  EXPECT_EQ(touch("F1200"), 150) << "not slot 0, the loaded slot with the oldest use";
  // Reusing a flushed slot counts as a removal, just like replacing a loaded one, so the maximum
  // stays at 200.
  EXPECT_EQ(cacheCounters(), counters(201, 1, 200, 201));
}

TEST_F(MetadataTest, AfterFlushAllTheFirstFreeSlotReceivesEachFile) {
  for (const char* name : {"A001", "A002", "A003", "A004"}) writeRecordFile(dir_, name);
  touch("A001");
  touch("A002");
  const int held = hold(nullptr, "A003");
  flushAllMetadata();
  EXPECT_EQ(slotDebugForTesting(0).state, SlotState::kFree);
  EXPECT_EQ(slotDebugForTesting(held).state, SlotState::kLoaded);
  EXPECT_EQ(slotDebugForTesting(held).flags, 1);
  EXPECT_EQ(slotDebugForTesting(199).state, SlotState::kFree);

  EXPECT_EQ(touch("A004"), 0);
  EXPECT_EQ(touch("A001"), 1) << "the flushed file is read again";
  EXPECT_EQ(touch("A003"), held) << "the held slot still serves";
  // A004 displaces A001 in slot 0 and A001 displaces A002 in slot 1, which makes five files opened
  // and two removed. A003 comes from the held slot, so it adds the sixth use but no opening.
  EXPECT_EQ(cacheCounters(), counters(5, 2, 3, 6));
}

// The slot of the loaded file called name, by looking at every slot; -1 when none is.
int loadedSlotOf(const std::string& name) {
  // Searches independently of the cache's own lookup, so that the two can be compared. The state
  // has to be checked as well: a flushed slot keeps its content until it is reused, but must not
  // count as loaded.
  for (int i = 0; i < kCacheSlots; ++i) {
    const SlotDebug d = slotDebugForTesting(i);
    if (d.state == SlotState::kLoaded && d.fileName == name) return i;
  }
  return -1;
}

TEST_F(MetadataTest, ALoadedFileIsAlwaysFoundAgainThroughReplacementsAndFlushes) {
  // More files than slots, touched in a fixed pseudo-random order with flushes between:
  // a file is read from disk exactly when no loaded slot has its name, and otherwise the
  // acquisition returns that slot.
  constexpr int kFiles = 260;
  for (int i = 0; i < kFiles; ++i) writeRecordFile(dir_, "F" + std::to_string(1000 + i));
  // The seed makes a run repeatable. Another standard library may draw other numbers from the
  // distribution, but the assertions hold for any order of files.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, kFiles - 1);
  const char* prefixes[] = {"F10", "F112", "F1", "F1234", "F125"};
  for (int step = 0; step < 3000; ++step) {
    // Flushes at steps 96, 193, 290 and so on, taking the prefixes in turn. They range from a
    // single file, F1234, to F1, which matches all 260 names.
    if (step % 97 == 96) flushMetadata(prefixes[(step / 97) % 5]);
    const std::string name = "F" + std::to_string(1000 + pick(random));
    // Looked up after the flush and before the touch, since either of them can change which slots
    // are loaded.
    const int before = loadedSlotOf(name);
    const int32_t opened = cacheCounters().filesOpened;
    const int slot = touch(name);
    ASSERT_GE(slot, 0) << "step " << step;
    if (before >= 0) {
      ASSERT_EQ(slot, before) << "step " << step << ": " << name;
      ASSERT_EQ(cacheCounters().filesOpened, opened) << "step " << step << ": " << name;
    } else {
      ASSERT_EQ(cacheCounters().filesOpened, opened + 1) << "step " << step << ": " << name;
    }
    ASSERT_EQ(loadedSlotOf(name), slot);
  }
  // Guards against a run that proves nothing: without replacements the comparisons above would
  // never have met a reused slot.
  EXPECT_GT(cacheCounters().filesRemoved, 0) << "the test must have replaced slots";
}

TEST_F(MetadataTest, AllSlotsHeldMeansNoneIsReused) {
  for (int i = 0; i < kCacheSlots + 1; ++i) writeRecordFile(dir_, "F" + std::to_string(1000 + i));
  for (int i = 0; i < kCacheSlots; ++i) ASSERT_EQ(hold(nullptr, "F" + std::to_string(1000 + i)), i);
  EXPECT_EQ(hold(nullptr, "F1200"), -1);
  EXPECT_EQ(cacheCounters(), counters(200, 0, 200, 200));
  for (int i = 0; i < kCacheSlots; ++i) {
    // The failed request must not have touched any slot a caller still holds, so the content of
    // all 200 is checked.
    ASSERT_EQ(servedName(i), "F" + std::to_string(1000 + i));
  }
  // One release makes room.
  giveBack(7);
  EXPECT_EQ(hold(nullptr, "F1200"), 7);
}

TEST_F(MetadataTest, UseCounterWrapsToOne) {
  writeRecordFile(dir_, "A001");
  writeRecordFile(dir_, "A002");
  touch("A001");
  setUseCounterForTesting(0x7FFFFFF9);
  touch("A002");  // 0x7FFFFFFA: the largest value kept
  EXPECT_EQ(slotDebugForTesting(1).lastUse, 0x7FFFFFFA);
  EXPECT_EQ(cacheCounters().useCounter, 0x7FFFFFFA);
  touch("A002");  // 2,147,483,643 exceeds it
  EXPECT_EQ(cacheCounters().useCounter, 1);
  // Slot 0 had lastUse 1 from the first touch. Had the wrap kept it, both slots would now stand at
  // 1 and the older use could no longer be told from the newer.
  EXPECT_EQ(slotDebugForTesting(0).lastUse, 0);
  EXPECT_EQ(slotDebugForTesting(1).lastUse, 1);
}

TEST_F(MetadataTest, FailedAcquisitionChangesNoCounter) {
  writeRecordFile(dir_, "A001");
  touch("A001");
  EXPECT_EQ(acquireMetadata(nullptr, "ZZZZ", u'1'), -1);
  EXPECT_EQ(cacheCounters(), counters(1, 0, 1, 1));
}

TEST_F(MetadataTest, CacheStatusListsLoadedSlotsInOrder) {
  for (const char* name : {"A001", "B002", "C003"}) writeRecordFile(dir_, name);
  touch("A001");
  const int b = hold(nullptr, "B002");
  touch("C003");
  // Slot 0 is idle, so it becomes free at once and drops out of the list. B002 is held and stays
  // listed with flag 1, and C003 keeps its slot number 2 although it is the second entry.
  flushMetadata("A");
  flushMetadata("B");
  CacheStatus status;
  copyCacheStatus(status);
  ASSERT_EQ(status.count, 2);
  EXPECT_EQ(status.entries[0].index, b);
  EXPECT_STREQ(status.entries[0].fileName.data(), "B002");
  EXPECT_EQ(status.entries[0].groupLength, 5);
  EXPECT_EQ(status.entries[0].useCount, 1);
  EXPECT_EQ(status.entries[0].flags, 1);
  EXPECT_EQ(status.entries[1].index, 2);
  EXPECT_STREQ(status.entries[1].fileName.data(), "C003");
  EXPECT_EQ(status.entries[1].useCount, 0);
  EXPECT_EQ(status.entries[1].flags, 0);
}

// ---- the metadata directory -----------------------------------------------------------------

struct DirectoryCase {
  const char* title;
  // Tells a variable that is not set, which gives the default directory, from one set to an empty
  // value, which stays empty.
  bool set;
  std::string value;
  std::string expected;
};

TEST(MetadataDirectoryTest, FollowsTheEnvironment) {
  const std::string longValue(300, 'd');
  // The 300 characters are cut to 254 before the separator is added, so the result has 255. A
  // value of 254 that already ends in a separator gets no second one.
  const std::string cut = std::string(254, 'd') + "/";
  const DirectoryCase cases[] = {
      {"unset", false, "", "/var/acord/"},
      {"without separator", true, "/srv/meta", "/srv/meta/"},
      {"with separator", true, "/srv/meta/", "/srv/meta/"},
      {"longer than 254", true, longValue, cut},
      {"254 ending in a separator", true, std::string(253, 'd') + "/", std::string(253, 'd') + "/"},
      {"empty", true, "", ""},
  };
  for (const DirectoryCase& c : cases) {
    if (c.set) {
      setenv("ACORDMETADIR", c.value.c_str(), 1);
    } else {
      unsetenv("ACORDMETADIR");
    }
    resetMetadataForTesting();
    EXPECT_EQ(metadataDirectory(), c.expected) << c.title;
  }
  // These tests run without the fixture, so they have to restore the environment and the cache
  // themselves for whichever test comes next.
  unsetenv("ACORDMETADIR");
  resetMetadataForTesting();
}

TEST(MetadataDirectoryTest, EmptyValueUsesFileNamesAsTheyAre) {
  TempDir dir;
  writeRecordFile(dir, "1MHG");
  writeText(dir.file("SEGNAME.MTE"), "1MHGHeader\n");
  const std::filesystem::path before = std::filesystem::current_path();
  // An empty directory makes the cache open bare file names, which the system resolves against the
  // working directory. That is shared by the whole process, so it is set back before the temporary
  // directory goes away.
  std::filesystem::current_path(dir.path());
  setenv("ACORDMETADIR", "", 1);
  resetMetadataForTesting();
  const int slot = acquireMetadata(nullptr, "1MHG", 0);
  // EXPECT and not ASSERT: a fatal failure would return at once and leave the working directory
  // and the variable changed for later tests.
  EXPECT_GE(slot, 0);
  EXPECT_EQ(findSegmentCode("Header"), "1MHG");
  releaseMetadata(slot);
  std::filesystem::current_path(before);
  unsetenv("ACORDMETADIR");
  resetMetadataForTesting();
}

// ---- list files -----------------------------------------------------------------------------

TEST_F(MetadataTest, SegmentNamesAreLookedUpExactlyUpToAnEmptyLine) {
  // A line is a four-character code followed directly by the name. The file has both line endings,
  // a repeated name and a line after an empty one, so each rule has a line of its own to check.
  writeText(dir_.file("SEGNAME.MTE"),
            "1MHGMessageHeader\r\n2TRGTransHeader\n2TRXTransHeader\n\n3MTGTrailer\n");
  resetMetadataForTesting();
  EXPECT_EQ(findSegmentCode("MessageHeader"), "1MHG") << "CR before LF dropped";
  EXPECT_EQ(findSegmentCode("TransHeader"), "2TRG") << "first line wins";
  // "Message" is only the beginning of "MessageHeader", and a partial match does not count.
  EXPECT_EQ(findSegmentCode("Message"), "");
  EXPECT_EQ(findSegmentCode("Trailer"), "") << "after the empty line";
}

TEST_F(MetadataTest, MissingListFilesFindNothing) {
  writeRecordFile(dir_, "2TRG");
  EXPECT_EQ(findSegmentCode("TransHeader"), "");
  const int slot = hold("91005", "2TRG");
  ASSERT_GE(slot, 0);
  EXPECT_EQ(servedName(slot), "2TRG");
}

TEST_F(MetadataTest, FlushAllReloadsTheListFiles) {
  writeText(dir_.file("SEGNAME.MTE"), "1MHGOld\n");
  writeText(dir_.file("DEFFILE.MTE"), "2TRG1 ");
  writeRecordFile(dir_, "2TRG1");
  writeRecordFile(dir_, "2TRG2");
  resetMetadataForTesting();
  EXPECT_EQ(findSegmentCode("Old"), "1MHG");

  writeText(dir_.file("SEGNAME.MTE"), "1MHGNew\n");
  writeText(dir_.file("DEFFILE.MTE"), "2TRG2 ");
  EXPECT_EQ(findSegmentCode("New"), "") << "lists stay in memory until reloaded";
  flushAllMetadata();
  EXPECT_EQ(findSegmentCode("New"), "1MHG");
  EXPECT_EQ(findSegmentCode("Old"), "");
  const int slot = hold(nullptr, "2TRG");
  ASSERT_GE(slot, 0);
  // There is no plain 2TRG file, so the request depends on the default version. Both version files
  // are on disk, hence only the reloaded DEFFILE.MTE can lead to 2TRG2.
  EXPECT_EQ(servedName(slot), "2TRG2");
}

TEST_F(MetadataTest, AVersionSelectedBeforeAListReloadIsSelectedAgainAfterIt) {
  writeText(dir_.file("STDFILE.MTE"), "910052TRG3");
  writeRecordFile(dir_, "2TRG3");
  writeRecordFile(dir_, "2TRG4");
  resetMetadataForTesting();
  for (int k = 0; k < 2; ++k) {  // the second time as the thread remembers it
    const int slot = hold("91005", "2TRG");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(servedName(slot), "2TRG3");
    // Given back in each round, so the slot is idle when the lists are reloaded and the flush
    // frees it at once.
    giveBack(slot);
  }
  // The holds of a callback remember the names they worked out as well.
  for (int k = 0; k < 2; ++k) {
    // A new object in each round, so the second round cannot draw on holds kept by the first.
    MetadataHolds holds;
    const int slot = holds.acquire("91005", "2TRG", 0);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(servedName(slot), "2TRG3");
  }
  writeText(dir_.file("STDFILE.MTE"), "910052TRG4");
  flushAllMetadata();
  const int slot = hold("91005", "2TRG");
  ASSERT_GE(slot, 0);
  // 2TRG3 is still on disk, so a stale remembered name would be served without an error. Only the
  // name of the served file shows the mistake.
  EXPECT_EQ(servedName(slot), "2TRG4");
  giveBack(slot);
  MetadataHolds holds;
  const int held = holds.acquire("91005", "2TRG", 0);
  ASSERT_GE(held, 0);
  EXPECT_EQ(servedName(held), "2TRG4");
}

// The default version a request falls back to is remembered with the lists it came from,
// also where the version character and not the lists gave the first name.
TEST_F(MetadataTest, ADefaultVersionRememberedBeforeAListReloadFollowsTheReload) {
  writeText(dir_.file("DEFFILE.MTE"), "5PAY1 ");
  writeRecordFile(dir_, "5PAY1");
  writeRecordFile(dir_, "5PAY2");
  resetMetadataForTesting();
  // Returns four names, from two rounds of two routes each: a plain acquisition and one through
  // MetadataHolds. Version 7 has no file, so each request has to go on to the default version. A
  // failed one adds no name, and the comparison then fails on the length.
  const auto served = [&] {
    std::vector<std::string> names;
    for (int k = 0; k < 2; ++k) {  // the second time as the thread remembers it
      const int slot = hold(nullptr, "5PAY", u'7');
      if (slot >= 0) names.push_back(servedName(slot));
      giveBack(slot);
      MetadataHolds holds;
      const int held = holds.acquire(nullptr, "5PAY", u'7');
      if (held >= 0) names.push_back(servedName(held));
    }
    return names;
  };
  // The extra parentheses keep the preprocessor from splitting the vector expression at its comma
  // into two macro arguments.
  EXPECT_EQ(served(), (std::vector<std::string>(4, "5PAY1")));
  writeText(dir_.file("DEFFILE.MTE"), "5PAY2 ");
  flushAllMetadata();
  EXPECT_EQ(served(), (std::vector<std::string>(4, "5PAY2")));
}

TEST_F(MetadataTest, ReloadUnderTheLockSeesRemovedFiles) {
  writeText(dir_.file("SEGNAME.MTE"), "1MHGHeader\n");
  resetMetadataForTesting();
  std::filesystem::remove(dir_.file("SEGNAME.MTE"));
  {
    // reloadListFiles is called with the cache lock held, and the braces release the lock before
    // the lookup that follows.
    std::lock_guard<CacheLock> lock(cacheLock());
    reloadListFiles();
  }
  EXPECT_EQ(findSegmentCode("Header"), "");
}

TEST(MetadataVersionTest, NamesTheModuleAndItsBuildTime) {
  const std::string v = versionMetadata();
  // The whole string must match. The day may begin with a blank because the compiler's date format
  // pads a one-digit day that way.
  EXPECT_THAT(
      v,
      ::testing::MatchesRegex(
          R"(metadata V1\.0 Release version \([A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\))"));
}

}  // namespace
}  // namespace veskor
