// The metadata that talmek and korvath make from samples/, checked against what the sample
// standard and copybook say, worked out by hand (see samples/README.md for the standard).
#include <set>
#include <string>

#include "samples_fixture.h"

namespace samples_test {
namespace {

using MetadataTest = SamplesTest;

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST_F(MetadataTest, ToolsRunCleanly) {
  EXPECT_EQ(talmekRun().exitCode, 0) << talmekRun().out;
  EXPECT_EQ(korvathRun().exitCode, 0) << korvathRun().out;
  // The console names the segments whose names talmek generates: the control segments and
  // 5RMK, which defnames.dat leaves out.
  EXPECT_EQ(talmekRun().out,
            "Generated name for segment 1MHG name _1MHG\n"
            "Generated name for segment 2TRG name _2TRG\n"
            "Generated name for segment 2TCG name _2TCG\n"
            "Generated name for segment 5RMK name _5RMK\n"
            "Generated name for segment 3MTG name _3MTG\n");
}

TEST_F(MetadataTest, OneMtdFilePerSegmentNamedByItsVersion) {
  // Group version 1 (910 10) and 2 (735 05) give one-character suffixes; 5RMK (735 10, no
  // group version) takes its standard version; 5PAY is the name given to korvath.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(meta())) {
    names.insert(entry.path().filename().string());
  }
  const std::set<std::string> expected = {
      "1MHG1.mtd", "2TRG1.mtd", "2TCG1.mtd", "5BPI2.mtd", "5INS2.mtd", "5DRV2.mtd",
      "5VEH2.mtd", "6CVA2.mtd", "5RMK10.mtd", "3MTG1.mtd", "5PAY.mtd",
      "SEGNAME.MTE", "DEFFILE.MTE", "STDFILE.MTE"};
  EXPECT_EQ(names, expected);
}

TEST_F(MetadataTest, ListFilesFollowTheStandard) {
  // DEFFILE.MTE: code + version, a blank after a one-character version, in ASC order.
  EXPECT_EQ(readFile(meta() / "DEFFILE.MTE"),
            "1MHG1 2TRG1 2TCG1 5BPI2 5INS2 5DRV2 5VEH2 6CVA2 5RMK103MTG1 ");
  // STDFILE.MTE: standard number, standard version, code, group version; 5RMK has none and
  // is left out.
  EXPECT_EQ(readFile(meta() / "STDFILE.MTE"),
            "910101MHG1910102TRG1910102TCG1735055BPI2735055INS2735055DRV2735055VEH2"
            "735056CVA2910103MTG1");
  // SEGNAME.MTE: defnames.dat without the separator, LF line ends.
  EXPECT_EQ(readFile(meta() / "SEGNAME.MTE"),
            "5BPIBasicPolicyInfo\n5INSInsuredInfo\n5DRVDriverInfo\n5VEHVehicleInfo\n"
            "6CVACoverageInfo\n5PAYINSTALLMENT_PLAN\n");
}

// codes.tsv: the CODES.DAT values of every field of that element id, segment by segment in
// the order of demo.asc (LOBCD in 2TRG and 5BPI; VIOCD a member of 5DRV's group Violation),
// the values in the order of CODES.DAT.
TEST_F(MetadataTest, CodesOfTheSampleStandard) {
  EXPECT_EQ(readFile(standardRun() / "codes.tsv"),
            "2TRG1\tTRNTY\tNBS\tNew Business\n"
            "2TRG1\tTRNTY\tPCH\tPolicy Change\n"
            "2TRG1\tTRNTY\tRWL\tRenewal\n"
            "2TRG1\tTRNTY\tXLN\tCancellation\n"
            "2TRG1\tLOBCD\tAUTOP\tPersonal Auto\n"
            "2TRG1\tLOBCD\tHOME\tHomeowners\n"
            "2TRG1\tRSNCD\tADV\tAdded Vehicle\n"
            "2TRG1\tRSNCD\tSLD\tVehicle Sold\n"
            "5BPI2\tLOBCD\tAUTOP\tPersonal Auto\n"
            "5BPI2\tLOBCD\tHOME\tHomeowners\n"
            "5BPI2\tBILCD\tA\tAgency Billed\n"
            "5BPI2\tBILCD\tD\tDirect Billed\n"
            "5INS2\tNAMTY\tP\tPerson\n"
            "5INS2\tNAMTY\tC\tCompany\n"
            "5INS2\tMARST\tM\tMarried\n"
            "5INS2\tMARST\tS\tSingle\n"
            "5DRV2\tVIOCD\tSPD1\tSpeeding, up to 10 over the limit\n"
            "6CVA2\tCVGCD\tBI\tBodily Injury\n"
            "6CVA2\tCVGCD\tCOLL\tCollision\n"
            "6CVA2\tCVGCD\tCOMP\tComprehensive\n"
            "6CVA2\tCVGCD\tDWELL\tDwelling\n"
            "6CVA2\tCVGCD\tPERS\tPersonal Property\n");
  // Every line of CODES.DAT was used: the report says nothing of it.
  EXPECT_EQ(readFile(standardRun() / "demo.msg").find("CODES.DAT"), std::string::npos);
}

// labels.tsv carries each field's format and special code: the phone numbers of 5INS
// (repeated) and the members of 5DRV's repeated group Violation too.
TEST_F(MetadataTest, LabelsCarryFormatAndSpecialCodes) {
  const std::string labels = readFile(standardRun() / "labels.tsv");
  for (const char* line : {"5INS2\tPHONE\tTelephone number\tN\tPH\n",
                           "5DRV2\tVIODT\tViolation date\tN\tDT\n",
                           "5DRV2\tVIOCD\tViolation code\tA\t\n",
                           "5DRV2\tVIOPT\tViolation points\tN\t\n",
                           "5BPI2\tWPREM\tWritten premium\tS2\t\n",
                           "5BPI2\tAUTOR\tAutomatic renewal\tA\tY/N\n",
                           "5RMK10\tRMKTX\tRemark text\tT\t\n"}) {
    EXPECT_NE(labels.find(line), std::string::npos) << line;
  }
}

TEST_F(MetadataTest, SecondTalmekRunAddsNothingToStdfile) {
  const RunResult again = run(program("talmek") + " demo.asc", standardRun());
  ASSERT_EQ(again.exitCode, 0);
  EXPECT_EQ(readFile(standardRun() / "STDFILE.MTE"), readFile(meta() / "STDFILE.MTE"));
  EXPECT_NE(readFile(standardRun() / "demo.msg").find(
                "Duplicate entry exists - not added (735056CVA2)\n"),
            std::string::npos);
}

struct MtdShape {
  const char* file;
  int32_t groupLength;
  int32_t maxVars;
};

TEST_F(MetadataTest, SegmentLengthsAndEntryCounts) {
  // groupLength: header length + the fields (repeats counted); maxVars: root, the header
  // group with 12 fields (5 for the short header), one entry per field, a group and its
  // members.
  const MtdShape shapes[] = {
      {"1MHG1.mtd", 120, 1 + 13 + 11},
      {"2TRG1.mtd", 120, 1 + 13 + 10},
      {"2TCG1.mtd", 131, 1 + 6 + 1 + 2 + 1},   // short header; VersionEntry × 6 of 2 members
      {"5BPI2.mtd", 120, 1 + 13 + 11},
      {"5INS2.mtd", 200, 1 + 13 + 12},         // PHONE is one entry with occ 2
      {"5DRV2.mtd", 140, 1 + 13 + 6 + 1 + 3 + 1},
      {"5VEH2.mtd", 120, 1 + 13 + 9},
      {"6CVA2.mtd", 90, 1 + 13 + 8},
      {"5RMK10.mtd", 120, 1 + 13 + 4},
      {"3MTG1.mtd", 60, 1 + 13 + 4},
      {"5PAY.mtd", 120, 24},                   // korvath: every variable; REDEFINES skipped
  };
  for (const MtdShape& shape : shapes) {
    SCOPED_TRACE(shape.file);
    const std::string mtd = readFile(meta() / shape.file);
    EXPECT_EQ(int32At(mtd, 8), shape.groupLength);
    EXPECT_EQ(int32At(mtd, 12), shape.maxVars);
    EXPECT_EQ(int32At(mtd, 20), 32 + 56 * shape.maxVars);
  }
}

TEST_F(MetadataTest, TalmekInitStringOfCoverage) {
  // 6CVA, v = 2: code, length 090, blank format, version 2, blank reserved, 20 blank header
  // columns; CVGCD blanks; LIMT1, LIMT2, DEDUC (N), CVPRM (S2) and CVEFF (DT, N) zeros;
  // OPTFL and the filler blanks.
  const std::string mtd = readFile(meta() / "6CVA2.mtd");
  const std::string init = mtd.substr(static_cast<size_t>(int32At(mtd, 16)));
  const std::string expected = "6CVA090 2 " + repeat(' ', 20) + repeat(' ', 5) +
                               repeat('0', 9 + 9 + 7 + 11 + 8) + " " + repeat(' ', 10);
  EXPECT_EQ(init, expected);
}

TEST_F(MetadataTest, TalmekInitStringOfRemarkKeepsTwoCharacterVersionOut) {
  // 5RMK, v = 10: two characters never go into byte 8, which keeps its blank.
  const std::string mtd = readFile(meta() / "5RMK10.mtd");
  const std::string init = mtd.substr(static_cast<size_t>(int32At(mtd, 16)));
  const std::string expected = "5RMK120   " + repeat(' ', 20) + repeat('0', 3 + 8) +
                               repeat(' ', 60) + repeat(' ', 19);
  EXPECT_EQ(init, expected);
}

TEST_F(MetadataTest, KorvathInitStringOfInstallmentPlan) {
  // X fields blanks, 9 fields zeros, COMP-3 fields packed zero (0x00 ... 0x0C), the table
  // filled four times.
  const std::string mtd = readFile(meta() / "5PAY.mtd");
  const std::string init = mtd.substr(static_cast<size_t>(int32At(mtd, 16)));
  const std::string packedZero4("\x00\x00\x00\x0c", 4);
  const std::string packedZero3("\x00\x00\x0c", 3);
  std::string expected = repeat(' ', 4) + "000" + "   " + "  " + "0000" + repeat(' ', 4) +
                         "  " + repeat(' ', 4) + "   " + " ";  // PAY-SEGMENT-HEADER
  expected += "  " + std::string("00") + packedZero4;          // plan, installments, total
  for (int k = 0; k < 4; ++k) expected += "00000000" + packedZero3 + " ";
  expected += " " + repeat(' ', 17) + repeat(' ', 16);         // method, account, filler
  ASSERT_EQ(expected.size(), 120u);
  EXPECT_EQ(init, expected);
}

TEST_F(MetadataTest, KorvathReportCountsTheRedefinedVariables) {
  const std::string report = readFile(copybookRun() / "5PAY.msg");
  // PAY-CARD and its two members are left out of the layout.
  EXPECT_NE(report.find("\nVariables skipped in Redefines clauses     3\n"), std::string::npos);
  EXPECT_NE(report.find("\nTotal number of variables found 24\n"), std::string::npos);
  EXPECT_NE(report.find("\nMaximum length of area in bytes 120\n"), std::string::npos);
  // The table: 12 bytes per occurrence (8 + 3 packed + 1), 4 occurrences, at offset 38.
  EXPECT_NE(report.find(" 05    38    12         4 PAY_SCHEDULE"), std::string::npos);
}

TEST_F(MetadataTest, NubrelPrintsTheRepeatedGroup) {
  fs::copy_file(meta() / "5DRV2.mtd", work() / "5DRV2.mtd");
  const RunResult printed = run(program("nubrel") + " 5DRV2.mtd", work());
  ASSERT_EQ(printed.exitCode, 0);
  const std::string report = readFile(work() / "5DRV2.msg");
  // Entry 20 is the group Violation: level 5 at offset 89, 14 bytes (8 + 4 + 2), 3
  // occurrences, members 21 to 23, previous sibling PRINC (19), next the filler (24).
  EXPECT_NE(report.find("  20  5    89    14   Char    3    0     0    21    23    24    19"
                        "  0  0 Violation"),
            std::string::npos)
      << report;
  // Its first member, VIODT: level 10, offset 89, 8 bytes, parent 20; no flags on members.
  EXPECT_NE(report.find("  21 10    89     8   Char    1    0    20     0     0    22     0"
                        "  0  0 VIODT"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace samples_test
