// The version suffix v and the STDFILE.MTE / DEFFILE.MTE records of a segment.
#include "tools/talmek/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/talmek/asc_test_util.h"

namespace talmek {
namespace {

using testing::LineSpec;

// Two fields of the line compete to become v. A usable group version wins and gives one character;
// otherwise the two-character standard version is taken whole, and when that is unusable too, v is
// one blank, not an empty string.
TEST(SegmentVersionTest, ChoosesGroupVersionThenStandardVersion) {
  struct Case {
    const char* what;
    char groupVersion;
    const char* standardVersion;
    const char* v;
  };
  // The standard version is judged by its first character: "12" and "20" pass, while "01" falls
  // through to the blank. In the last case the literal is split after \xE9 because a hex escape
  // takes in every hex digit that follows, so a joined "1" would become part of the escape.
  const std::vector<Case> cases = {
      {"group version", '3', "01", "3"},
      {"group version over standard version", 'A', "12", "A"},
      {"b is no group version", 'b', "12", "12"},
      {"B is one", 'B', "12", "B"},
      {"blank: standard version", ' ', "20", "20"},
      {"standard version from 0", ' ', "01", " "},
      {"nothing", ' ', "  ", " "},
      {"byte above 127 counts as below", '\xE9', "  ", " "},
      {"byte above 127 in the standard version", ' ', "\xE9" "1", " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AscLine l = testing::line(
        {.standardVersion = c.standardVersion, .groupVersion = c.groupVersion});
    EXPECT_EQ(chooseSegmentVersion(l), c.v);
  }
}

// v has one entry per registered line, in order. The four strings hold a whole run's output joined
// together, so record boundaries show only through the fixed widths.
struct Outcome {
  std::vector<std::string> v;
  std::string standards, defaults, report, console;
};

// Registers each line with code 1MHG against the snapshot.
Outcome registerAll(const std::string& snapshot, const std::vector<LineSpec>& lines) {
  StringSink standards, defaults, report, console;
  // One Registrar serves the whole run, so what it does before the first append is not repeated
  // for later lines. Its appends go to the sinks and leave the snapshot as it was.
  Registrar registrar(snapshot, standards, defaults, report, console);
  Outcome out;
  for (const LineSpec& s : lines) {
    LineSpec fields = s;
    // The code in the line must agree with the one passed to registerSegment, so it overrides
    // whatever the spec holds.
    fields.code = "1MHG";
    out.v.push_back(registrar.registerSegment(testing::line(fields), "1MHG"));
  }
  out.standards = standards.text();
  out.defaults = defaults.text();
  out.report = report.text();
  out.console = console.text();
  return out;
}

// The defaults make the key 910 + 01 + 1MHG + v, ten bytes for a one-character v. Because "01" is
// not usable as v, a blank group version gives a blank v here.
LineSpec withVersion(char groupVersion, const char* number = "910",
                     const char* standardVersion = "01") {
  return {.standardNumber = number, .standardVersion = standardVersion,
          .groupVersion = groupVersion};
}

TEST(RegistrationTest, InsertsANewKey) {
  Outcome o = registerAll("", {withVersion('3')});
  EXPECT_EQ(o.v, std::vector<std::string>{"3"});
  EXPECT_EQ(o.standards, "910011MHG3");  // number, version, code, group version
  // A default record is six bytes: the four of the code, then v padded to two.
  EXPECT_EQ(o.defaults, "1MHG3 ");
  EXPECT_EQ(o.report, "Standard number inserted (910011MHG3)\n");
  EXPECT_EQ(o.console, "");
}

TEST(RegistrationTest, KeyOfASecondRunIsADuplicate) {
  Outcome o = registerAll("910011MHG3", {withVersion('3')});
  EXPECT_EQ(o.standards, "");
  // A duplicate holds back the standard record only; the default record is still written.
  EXPECT_EQ(o.defaults, "1MHG3 ");
  EXPECT_EQ(o.report, "Duplicate entry exists - not added (910011MHG3)\n");
}

TEST(RegistrationTest, OtherGroupVersionIsAConflictAndStillAppended) {
  // The first record differs in its group version only; the second is another segment.
  Outcome o = registerAll("910011MHG2910012TRG1", {withVersion('3')});
  // A conflict means that the first nine bytes agree and the tenth differs. The message goes to
  // both report and console, the insertion line to the report alone.
  const std::string conflict =
      "Different group version in current stdfile entry (2) is different than in this file "
      "(3) for 910011MHG3\n";
  EXPECT_EQ(o.report, conflict + "Standard number inserted (910011MHG3)\n");
  EXPECT_EQ(o.console, conflict);
  EXPECT_EQ(o.standards, "910011MHG3");
}

// The search goes on past the conflict with 2 and ends at the equal key, so the record ending in 4
// brings no second conflict message.
TEST(RegistrationTest, ConflictThenDuplicateStopsAtTheDuplicate) {
  Outcome o = registerAll("910011MHG2910011MHG3910011MHG4", {withVersion('3')});
  EXPECT_EQ(o.report,
            "Different group version in current stdfile entry (2) is different than in this "
            "file (3) for 910011MHG3\n"
            "Duplicate entry exists - not added (910011MHG3)\n");
  EXPECT_EQ(o.standards, "");
}

// A snapshot cut inside its last record: the first appended record is preceded by the blanks
// that complete that record, so it starts where a 10-byte step lands; the records after it
// follow directly, and a run that appends nothing adds no blanks either.
TEST(RegistrationTest, PartialLastRecordIsCompletedWithBlanksBeforeTheFirstAppend) {
  struct Case {
    const char* snapshot;
    std::vector<LineSpec> lines;
    const char* standards;
  };
  // The blanks needed are the distance from the snapshot's size to the next multiple of 10.
  const std::vector<Case> cases = {
      {"910012TRG1910", {withVersion('3'), withVersion('4')},
       "       910011MHG3910011MHG4"},                            // 13 + 7 = 20
      {"9", {withVersion('3')}, "         910011MHG3"},           // 1 + 9 = 10
      {"910012TRG19", {withVersion('3')}, "         910011MHG3"},  // 11 + 9 = 20
      {"910012TRG1910", {withVersion(' ', "910", "20")}, ""},     // v "20": nothing appended
      {"910011MHG3910", {withVersion('3')}, ""},                  // a duplicate: nothing either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snapshot);
    Outcome o = registerAll(c.snapshot, c.lines);
    EXPECT_EQ(o.standards, c.standards);
  }
  EXPECT_EQ(Registrar::partialRecordGap(0), 0u);
  // A size already on a boundary needs 0 blanks, not a full record of 10.
  EXPECT_EQ(Registrar::partialRecordGap(20), 0u);
  EXPECT_EQ(Registrar::partialRecordGap(21), 9u);
  EXPECT_EQ(Registrar::partialRecordGap(29), 1u);
}

TEST(RegistrationTest, SameKeyTwiceInOneRunIsAppendedTwice) {
  // The snapshot does not see this run's records.
  Outcome o = registerAll("", {withVersion('3'), withVersion('3')});
  EXPECT_EQ(o.standards, "910011MHG3910011MHG3");
  EXPECT_EQ(o.defaults, "1MHG3 1MHG3 ");
}

TEST(RegistrationTest, BlankStandardNumberAppendsNoStandard) {
  Outcome o = registerAll("", {withVersion('3', "   ")});
  EXPECT_EQ(o.report, "Standard number is blank (   011MHG3)\n");
  EXPECT_EQ(o.standards, "");
  EXPECT_EQ(o.defaults, "1MHG3 ");
}

TEST(RegistrationTest, TwoCharacterVersionIsNoStandard) {
  Outcome o = registerAll("", {withVersion(' ', "910", "12")});
  EXPECT_EQ(o.v, std::vector<std::string>{"12"});
  // With a two-character v the key is 11 bytes and would not fit the 10-byte step, so it is
  // reported but not appended. The default record has room for both characters.
  EXPECT_EQ(o.report, "No segment version - entry not added (910121MHG12)\n");
  EXPECT_EQ(o.standards, "");
  EXPECT_EQ(o.defaults, "1MHG12");
}

// A blank v is still one character, so the key keeps its ten bytes and is inserted, unlike a
// two-character v.
TEST(RegistrationTest, BlankVersionIsAKeyEndingInABlank) {
  Outcome o = registerAll("", {withVersion(' ')});
  EXPECT_EQ(o.standards, "910011MHG ");
  EXPECT_EQ(o.defaults, "1MHG  ");
  EXPECT_EQ(o.report, "Standard number inserted (910011MHG )\n");
}

TEST(RegistrationTest, SnapshotWithAPartialRecordIsSearchedSafely) {
  // 15 bytes: one record and half of another; the search stops in the zero tail.
  Outcome o = registerAll("910011MHG391001", {withVersion('4')});
  EXPECT_EQ(o.report,
            "Different group version in current stdfile entry (3) is different than in this "
            "file (4) for 910011MHG4\n"
            "Standard number inserted (910011MHG4)\n");
}

}  // namespace
}  // namespace talmek
