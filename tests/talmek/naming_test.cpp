// Segment names (from defnames.dat or generated from the first line's description) and
// field names.
#include "tools/talmek/naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/talmek/asc_test_util.h"

namespace talmek {
namespace {

struct Named {
  SegmentName name;
  std::string report;
  std::string console;
  AscLine line;
};

Named nameFrom(const std::string& description, const std::string& code = "5ABC",
               const std::string& table = "") {
  Named out;
  out.line = testing::line({.kind = 'E', .code = code, .description = description});
  StringSink report, console;
  SegmentNameTable names = SegmentNameTable::fromBytes(table);
  out.name = nameSegment(code, out.line, names, report, console);
  out.report = report.text();
  out.console = console.text();
  return out;
}

struct GeneratedCase {
  const char* description;
  const char* name;
  int32_t chars;
};

TEST(SegmentNameTest, GeneratesOneWordFromTheDescription) {
  const std::vector<GeneratedCase> cases = {
      {"POLICY NUMBER", "PolicyNumber", 12},
      // "of " is skipped and the next word starts with the in-word state on: lowered.
      {"Name of Insured", "Nameinsured", 11},
      {"ADDRESS LINE 1", "AddressLine", 11},  // digits are not copied
      // The small-word test is made at every letter: "or " inside Vendor.
      {"Vendor Code", "Vendcode", 8},
      {"Located at Home", "Locatedhome", 11},
      {"  Leading Blanks", "LeadingBlanks", 13},
      {"Loss-Payee's Name", "LosspayeesName", 14},
      // Header alone becomes "_" and the code; the count still shows the six letters.
      {"Header", "_5ABC", 6},
      {"Coverage Group", "Coverage", 8},
      {"COVERAGE GROUP", "Coverage", 8},  // lowered to Group, then dropped
      {"Location Groups", "Location", 8},
      {"Group", "", 0},
      {"", "", 0},
  };
  for (const GeneratedCase& c : cases) {
    SCOPED_TRACE(c.description);
    Named n = nameFrom(c.description);
    EXPECT_EQ(n.name.name, c.name);
    EXPECT_EQ(n.name.chars, c.chars);
    // size: the units of the Unicode form, one per character.
    EXPECT_EQ(n.report, "Name (" + std::string(c.name) + ") assigned to segment (5ABC) chars (" +
                            std::to_string(c.chars) + ") size (" +
                            std::to_string(std::string(c.name).size()) + ")\n");
    EXPECT_EQ(n.console, "Generated name for segment 5ABC name " + std::string(c.name) + "\n");
  }
}

TEST(SegmentNameTest, HeaderOfASegmentNamedHeaderIsTheCode) {
  Named n = nameFrom("Header", "1MHG");
  EXPECT_EQ(n.name.name, "_1MHG");
  EXPECT_EQ(n.report, "Name (_1MHG) assigned to segment (1MHG) chars (6) size (5)\n");
}

TEST(SegmentNameTest, StopsBeforeAWordThatWouldPass29Characters) {
  // Insurance (9) + the blank before Company's 7 letters: 9 + 8 = 17; Company brings the
  // count to 16; at the next blank 16 + 15 (Identification and its blank) = 31 > 29.
  Named n = nameFrom("Insurance Company Identification Number");
  EXPECT_EQ(n.name.name, "InsuranceCompany");
  EXPECT_EQ(n.report,
            "Name truncated because it would exceed 30 characters\n"
            "Name (InsuranceCompany) assigned to segment (5ABC) chars (16) size (16)\n");
}

TEST(SegmentNameTest, FirstWordIsNeverCut) {
  std::string word = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF";  // 32 letters
  Named n = nameFrom(word + " MORE");
  EXPECT_EQ(n.name.name, "Abcdefghijklmnopqrstuvwxyzabcdef");
  EXPECT_EQ(n.name.chars, 32);
  EXPECT_EQ(n.report,
            "Name truncated because it would exceed 30 characters\n"
            "Name (Abcdefghijklmnopqrstuvwxyzabcdef) assigned to segment (5ABC) chars (32) size (32)\n");
}

TEST(SegmentNameTest, LoweringIsWrittenBackIntoTheLine) {
  Named n = nameFrom("HEADER POLICY");
  EXPECT_EQ(n.name.name, "HeaderPolicy");
  EXPECT_EQ(n.line.field(kDescriptionOfs, 13), "Header Policy");
}

TEST(SegmentNameTest, TableNameIsUsedAsItStands) {
  Named n = nameFrom("HEADER", "1MHG", "1MHG MessageHeader\r\n");
  EXPECT_EQ(n.name.name, "MessageHeader");
  EXPECT_EQ(n.name.chars, 0);
  EXPECT_EQ(n.report, "Name (MessageHeader) assigned to segment (1MHG) chars (0) size (13)\n");
  EXPECT_EQ(n.console, "");
  // Nothing was lowered: the line is not a header line any more.
  EXPECT_EQ(n.line.field(kDescriptionOfs, 6), "HEADER");
}

TEST(SegmentNameTest, TableNameLongerThan127IsCut) {
  std::string longName(130, 'n');
  Named n = nameFrom("Header", "1MHG", "1MHG " + longName + "\r\n");
  EXPECT_EQ(n.name.name, std::string(127, 'n'));
  EXPECT_EQ(n.report, "Segment name cut to 127 characters for segment 1MHG\n"
                      "Name (" + std::string(127, 'n') +
                          ") assigned to segment (1MHG) chars (0) size (127)\n");
}

TEST(SegmentNameTest, EmptyTableNameIsGenerated) {
  Named n = nameFrom("Policy", "1MHG", "1MHG\r\n");
  EXPECT_EQ(n.name.name, "Policy");
  EXPECT_EQ(n.name.chars, 6);
}

struct FieldCase {
  const char* what;
  std::vector<std::string> earlier;
  const char* elementId;
  const char* sequence;
  const char* name;
};

TEST(FieldNameTest, ElementIdMadeUniqueByPrefix) {
  const std::vector<FieldCase> cases = {
      {"first use", {"Root", "Header"}, "AB123", "04", "AB123"},
      {"second AB123", {"Root", "AB123"}, "AB123", "07", "AB123_07"},
      // AB999 begins with AB, so AB gets the suffix.
      {"prefix of an earlier name", {"Root", "AB999"}, "AB   ", "05", "AB_05"},
      {"earlier name is a prefix only", {"Root", "AB"}, "AB999", "05", "AB999"},
      {"header field names count", {"Root", "Header", "Identifier"}, "Ident", "02", "Ident_02"},
      {"filler kept as it is", {"Root", "ZZZZZ"}, "ZZZZZ", "09", "ZZZZZ"},
      {"deleted filler", {"Root", "ZZDEL"}, "ZZDEL", "09", "ZZDEL"},
      {"blanks keep the first character", {"Root"}, "     ", "03", " "},
      {"suffix is not checked again", {"Root", "AB", "AB_05"}, "AB   ", "05", "AB_05"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    AscLine l = testing::line({.elementId = c.elementId, .sequence = c.sequence});
    EXPECT_EQ(fieldName(l, c.earlier), c.name);
  }
}

}  // namespace
}  // namespace talmek
