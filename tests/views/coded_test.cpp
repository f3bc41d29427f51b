// What labels.tsv's codes and codes.tsv give the fields view: members of repeated groups typed
// from their format and special codes, phone fields kept as text, the descriptions of coded
// values in every form, and a segment kept whole listed with its characters.
#include <gtest/gtest.h>

#include "host/views.h"
#include "host/xlsx.h"
#include "both_ways.h"
#include "view_fixtures.h"

namespace views_test {
namespace {

using host::FieldType;
using host::Node;

// Forty characters, as its own "040" says. The first thirty are the header: level Z1 with
// iteration 0003, then the parent 5LOB at D1 0001. From these the tests below expect level "Z1",
// iteration 3 and parent id 0, so the header columns must stay where they are if the text is
// edited.
constexpr char16_t kRaw[] = u"5ZZZ040   Z100035LOBD10001    odd data  ";

// The tests share one directory, written once before the first of them. The static builders return
// fresh trees on each call, so a test may hand its tree over without affecting another.
class CodedViewTest : public ::testing::Test {
 protected:
  // Both subdirectories get the same .mtd files and codes.tsv and differ only in labels.tsv, so
  // any difference in typing between them comes from that file. Offsets count from 0 after a 30
  // character header: in 5DRV the group starts at 45, its members add up to 22 (8+4+5+1+4), two
  // occurrences end at 89, and PREM's 6 characters end at the segment length of 95.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    for (const char* sub : {"five", "three"}) {
      const std::filesystem::path meta = *dir_ / sub;
      std::filesystem::create_directory(meta);
      // A driver with a repeated group whose members, as the converter writes them, have no
      // flags; PHONE has the numeric and phone flags, PREM numeric without decimals.
      writeBytes(meta / "5DRV.mtd",
                 mtdBytes("_5DRV", 95,
                          {oddlyNamedLongHeader(), fld("LOBCD", 30, 5),
                           fld("PHONE", 35, 10, mtd::kNumeric | mtd::kPhone),
                           grp("Violation", 45, 22, 2,
                               {fld("VIODT", 45, 8), fld("VIOTM", 53, 4), fld("VIOAM", 57, 5),
                                fld("VIOYN", 62, 1), fld("VIOPH", 63, 4)}),
                           fld("PREM", 89, 6, mtd::kNumeric)}));
      writeBytes(meta / "5LOB.mtd", mtdBytes("_5LOB", 40,
                                             {oddlyNamedLongHeader(), fld("LOBCD", 30, 5),
                                              fld("NOTE", 35, 5)}));
      // HOME is described differently for 5LOB and 5DRV, which shows that the lookup goes by
      // segment as well as by field. The 5LOB text holds an ampersand, quotes and a comma so that
      // each output form has something to escape.
      writeText(meta / "codes.tsv",
                "5LOB\tLOBCD\tAUTOP\tPersonal Auto\n"
                "5LOB\tLOBCD\tHOME\tHome & \"Dwelling\", owner\n"
                "5DRV\tLOBCD\tHOME\tHomeowners\n");
    }
    // The columns are segment, field, description, format and special code, and an empty last
    // column still needs its TAB. 5LOB's NOTE has no line here, which is why it appears without a
    // label later.
    writeText(*dir_ / "five" / "labels.tsv",
              "5DRV\tLOBCD\tLine of business\tA\t\n"
              "5DRV\tPHONE\tTelephone\tN\tPH\n"
              "5DRV\tVIODT\tViolation date\tN\tDT\n"
              "5DRV\tVIOTM\tViolation time\tN\tTI\n"
              "5DRV\tVIOAM\tFine\tS2\t\n"
              "5DRV\tVIOYN\tContested\tA\tY/N\n"
              "5DRV\tVIOPH\tCourt phone\tN\tPH\n"
              "5DRV\tPREM\tPremium\tN2\t\n"
              "5LOB\tLOBCD\tLine of business\tA\t\n");
    // The same fields as an older converter wrote them: descriptions only.
    writeText(*dir_ / "three" / "labels.tsv",
              "5DRV\tVIODT\tViolation date\n"
              "5DRV\tVIOAM\tFine\n");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // The name must be one of the subdirectories made in SetUpTestSuite, "five" or "three".
  static host::ViewMetadata metadata(const char* sub, bool labels) {
    return host::ViewMetadata((*dir_ / sub).string(), labels);
  }

  // Values go in at the full width of their members (8, 4, 5, 1 and 4 characters), blanks
  // included; nothing here pads or checks them.
  static Node violation(std::u16string date, std::u16string time, std::u16string amount,
                        std::u16string contested, std::u16string phone) {
    return named(u"Violation", {field(u"VIODT", std::move(date)), field(u"VIOTM", std::move(time)),
                                field(u"VIOAM", std::move(amount)),
                                field(u"VIOYN", std::move(contested)),
                                field(u"VIOPH", std::move(phone))});
  }

  // The first violation holds ordinary values with a trailing minus sign. The second holds the
  // edge cases: a day that does not exist, a blank time, a leading plus sign, a lower-case n and a
  // phone of zeros. Together they fill the two occurrences the .mtd file allows.
  static Node driver() {
    return named(u"_5DRV", {oddlyNamedHeaderNode(u"5DRV", u"095", u"D1", u"0001", u"          "),
                            field(u"LOBCD", u"HOME "), field(u"PHONE", u"0123456789"),
                            violation(u"20240611", u"1430", u"1234-", u"Y", u"0042"),
                            violation(u"20240230", u"    ", u"+0050", u"n", u"0000"),
                            field(u"PREM", u"001234")});
  }

  // Two policies' lines of business and, kept whole, a segment no .mtd file describes.
  static Node lines() {
    // ZZ is missing from codes.tsv and the second NOTE is blank, so one tree covers a described
    // code, an undescribed one and a field that is left out. The last segment is a plain field
    // holding its whole text, without header or member nodes.
    return named(u"root",
                 {named(u"Tran",
                        {named(u"_5LOB", {oddlyNamedHeaderNode(u"5LOB", u"040", u"D1", u"0001",
                                                               u"          "),
                                          field(u"LOBCD", u"HOME "), field(u"NOTE", u"x    ")}),
                         named(u"_5LOB", {oddlyNamedHeaderNode(u"5LOB", u"040", u"D1", u"0002",
                                                               u"          "),
                                          field(u"LOBCD", u"ZZ   "), field(u"NOTE", u"     ")}),
                         field(u"_5ZZZ", kRaw)})});
  }

  // Static because the suite-wide set-up and tear-down are static; it is null outside the time
  // between them.
  static TempDir* dir_;
};

TempDir* CodedViewTest::dir_ = nullptr;

// Narrows each UTF-16 unit to one char, which equals UTF-8 for ASCII only. The values compared
// through it are all ASCII.
std::string utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The same driver is viewed four times, from each directory with and without descriptions, and
// each view is held against one table of twelve fields in view order.
TEST_F(CodedViewTest, RepeatedMembersAreTypedFromTheFiveColumnLinesOnly) {
  struct Expected {
    const char* name;
    FieldType fiveType;  // with labels.tsv of five columns
    const char* five;
    FieldType threeType;  // with the older three columns: the entries' own flags alone
    const char* three;
  };
  const FieldType T = FieldType::kText;
  const FieldType N = FieldType::kNumber;
  // With S2, "1234-" becomes -12.34 and "+0050" becomes 0.50; without format codes both stay as
  // written. A value that does not fit its type, such as 20240230, falls back to text with its
  // characters unchanged.
  const std::vector<Expected> expected = {
      {"LOBCD", T, "HOME", T, "HOME"},
      // Numeric and phone in its entry: a phone number keeps its leading zero.
      {"PHONE", T, "0123456789", T, "0123456789"},
      {"VIODT", FieldType::kDate, "2024-06-11", T, "20240611"},
      {"VIOTM", FieldType::kTime, "14:30", T, "1430"},
      {"VIOAM", N, "-12.34", T, "1234-"},  // S2: signed, two decimals
      {"VIOYN", FieldType::kBoolean, "true", T, "Y"},
      {"VIOPH", T, "0042", T, "0042"},  // N and PH: a phone field stays text
      {"VIODT", T, "20240230", T, "20240230"},  // no such day
      // VIOTM blank: left out
      {"VIOAM", N, "0.50", T, "+0050"},
      {"VIOYN", FieldType::kBoolean, "false", T, "n"},
      {"VIOPH", T, "0000", T, "0000"},
      // The entry's own flags win over the line's N2: no decimals.
      {"PREM", N, "1234", N, "1234"},
  };
  for (const char* sub : {"five", "three"}) {
    // Typing does not depend on whether descriptions are asked for.
    for (bool labels : {false, true}) {
      SCOPED_TRACE(std::string(sub) + (labels ? " with labels" : " without labels"));
      host::ViewMetadata meta = metadata(sub, labels);
      host::FieldsView view = viewBothWays(named(u"root", {driver()}), meta);
      ASSERT_EQ(view.segments.size(), 1u);
      ASSERT_TRUE(view.segments[0].typed);
      const std::vector<host::ViewField>& fields = view.segments[0].fields;
      // Must stop the test on a mismatch, since the loop indexes both lists together. A blank
      // VIOTM listed as an empty field would give thirteen entries and shift the ones after it.
      ASSERT_EQ(fields.size(), expected.size());
      // Compared as a std::string because == on two char pointers would compare addresses.
      const bool five = std::string(sub) == "five";
      for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(utf8(fields[i].name), expected[i].name);
        EXPECT_EQ(fields[i].value.type, five ? expected[i].fiveType : expected[i].threeType);
        EXPECT_EQ(utf8(fields[i].value.value), five ? expected[i].five : expected[i].three);
      }
      // Descriptions and code texts only when asked for; the older file still labels.
      EXPECT_EQ(fields[0].coded, labels);
      // The text comes from codes.tsv, which both directories have, so it is expected with the
      // three-column file too.
      EXPECT_EQ(fields[0].text.has_value(), labels);
      if (labels) {
        EXPECT_EQ(utf8(*fields[0].text), "Homeowners");
      }
      EXPECT_FALSE(fields[1].coded);
      EXPECT_EQ(fields[2].label.has_value(), labels);
      if (labels) {
        EXPECT_EQ(utf8(*fields[2].label), "Violation date");
      }
    }
  }
}

TEST_F(CodedViewTest, CodeTextsAndTheKeptSegmentInJsonXmlAndCsv) {
  host::ViewOptions plain;
  plain.compact = true;
  host::ViewOptions labelled = plain;
  labelled.labels = true;
  // Arguments are pasted in unescaped: id, parent and iteration stand bare so that parent can be
  // null, and fields must already be JSON objects joined by commas.
  auto segment = [](const std::string& id, const std::string& code, const std::string& parent,
                    const std::string& level, const std::string& iteration,
                    const std::string& fields) {
    return "{\"id\":" + id + ",\"code\":\"" + code + "\",\"transaction\":1,\"parent\":" + parent +
           ",\"level\":\"" + level + "\",\"iteration\":" + iteration + ",\"fields\":[" + fields +
           "]}";
  };
  // Leaves the segments array open; each expectation closes it with "]}".
  const std::string source =
      "{\"source\":{\"file\":\"\",\"member\":null,\"message\":0,\"offset\":0},\"segments\":[";
  // Expected unchanged with and without labels. The trailing blanks stay, whereas "HOME " in a
  // described segment is cut to HOME.
  const std::string raw =
      segment("2", "5ZZZ", "0", "Z1", "3",
              "{\"name\":\"raw\",\"value\":\"5ZZZ040   Z100035LOBD10001    odd data  \"}");
  {
    host::ViewMetadata meta = metadata("five", false);
    const host::FieldsView view = viewBothWays(lines(), meta);
    EXPECT_EQ(host::renderFieldsJson(view, plain),
              source +
                  segment("0", "5LOB", "null", "D1", "1",
                          "{\"name\":\"LOBCD\",\"value\":\"HOME\"},{\"name\":\"NOTE\",\"value\":"
                          "\"x\"}") +
                  "," +
                  segment("1", "5LOB", "null", "D1", "2", "{\"name\":\"LOBCD\",\"value\":\"ZZ\"}") +
                  "," + raw + "]}");
  }
  host::ViewMetadata meta = metadata("five", true);
  const host::FieldsView view = viewBothWays(lines(), meta);
  ASSERT_EQ(view.segments.size(), 3u);
  EXPECT_FALSE(view.segments[2].typed);
  // "text" after the value, then the label; ZZ has no description, NOTE no code list.
  EXPECT_EQ(host::renderFieldsJson(view, labelled),
            source +
                segment("0", "5LOB", "null", "D1", "1",
                        "{\"name\":\"LOBCD\",\"value\":\"HOME\",\"text\":\"Home & \\\"Dwelling\\\", "
                        "owner\",\"label\":\"Line of business\"},{\"name\":\"NOTE\",\"value\":"
                        "\"x\"}") +
                "," +
                segment("1", "5LOB", "null", "D1", "2",
                        "{\"name\":\"LOBCD\",\"value\":\"ZZ\",\"label\":\"Line of business\"}") +
                "," + raw + "]}");
  // A top-level segment has no parent attribute here, where the JSON writes null. The quotes in
  // the description become entities because it stands in an attribute.
  EXPECT_EQ(host::renderFieldsXml(view, labelled),
            "<message file=\"\" index=\"0\" offset=\"0\">\n"
            "  <segment id=\"0\" code=\"5LOB\" transaction=\"1\" level=\"D1\" iteration=\"1\">\n"
            "    <field name=\"LOBCD\" type=\"text\" text=\"Home &amp; &quot;Dwelling&quot;, "
            "owner\" label=\"Line of business\">HOME</field>\n"
            "    <field name=\"NOTE\" type=\"text\">x</field>\n"
            "  </segment>\n"
            "  <segment id=\"1\" code=\"5LOB\" transaction=\"1\" level=\"D1\" iteration=\"2\">\n"
            "    <field name=\"LOBCD\" type=\"text\" label=\"Line of business\">ZZ</field>\n"
            "  </segment>\n"
            "  <segment id=\"2\" code=\"5ZZZ\" transaction=\"1\" parent=\"0\" level=\"Z1\" "
            "iteration=\"3\">\n"
            "    <field name=\"raw\" type=\"text\">5ZZZ040   Z100035LOBD10001    odd data  </field>\n"
            "  </segment>\n"
            "</message>\n");
  // The columns end with name, label, value and text, so a field without a description ends in a
  // comma. Quotes inside a quoted cell are doubled, and the blank second NOTE gives no row.
  EXPECT_EQ(host::renderFieldsCsvRows(view, labelled),
            ",,0,0,1,5LOB,0,,D1,1,LOBCD,Line of business,HOME,\"Home & \"\"Dwelling\"\", owner\"\r\n"
            ",,0,0,1,5LOB,0,,D1,1,NOTE,,x,\r\n"
            ",,0,0,1,5LOB,1,,D1,2,LOBCD,Line of business,ZZ,\r\n"
            ",,0,0,1,5ZZZ,2,0,Z1,3,raw,,\"5ZZZ040   Z100035LOBD10001    odd data  \",\r\n");
}

TEST_F(CodedViewTest, WorkbookGetsATextColumnBesideEachCodedFieldWithLabels) {
  // In the text readBack returns, "s:" marks a string cell, "n:" a number and "-" an empty one.
  // The segment code is not among these columns because it names the sheet.
  const std::string fixed =
      "s:file | s:member | s:message | s:offset | s:transaction | s:id | s:parent | s:level | "
      "s:iteration";
  // With labels a second heading row carries the descriptions; the nine fixed columns have none.
  const std::string none = "- | - | - | - | - | - | - | - | -";
  for (bool labels : {false, true}) {
    SCOPED_TRACE(labels);
    host::ViewMetadata meta = metadata("five", labels);
    host::ViewOptions options;
    options.labels = labels;
    // Both rounds write to the same path, so each must read its workbook back before the next one
    // replaces it.
    const std::filesystem::path path = *dir_ / "coded.xlsx";
    std::string error;
    std::unique_ptr<host::FieldsWorkbook> book =
        host::FieldsWorkbook::create(path.string(), options, error);
    ASSERT_NE(book, nullptr) << error;
    ASSERT_TRUE(book->add(viewBothWays(lines(), meta))) << book->error();
    // The file is read back only after finish has succeeded.
    ASSERT_TRUE(book->finish()) << book->error();
    // The text column is there for the coded field of both rows, empty where the value has
    // no description; the kept segment is one cell of its characters.
    const std::string expected =
        labels ? "sheet 5LOB\n" + fixed + " | s:LOBCD | s:LOBCD.text | s:NOTE\n" + none +
                     " | s:Line of business | - | -\n"
                     "- | - | n:0 | n:0 | n:1 | n:0 | - | s:D1 | n:1 | s:HOME | "
                     "s:Home & \"Dwelling\", owner | s:x\n"
                     "- | - | n:0 | n:0 | n:1 | n:1 | - | s:D1 | n:2 | s:ZZ | - | -\n"
                     "sheet 5ZZZ\n" + fixed + " | s:raw\n" + none + " | -\n"
                     "- | - | n:0 | n:0 | n:1 | n:2 | n:0 | s:Z1 | n:3 | "
                     "s:5ZZZ040   Z100035LOBD10001    odd data  \n"
               : "sheet 5LOB\n" + fixed + " | s:LOBCD | s:NOTE\n"
                     "- | - | n:0 | n:0 | n:1 | n:0 | - | s:D1 | n:1 | s:HOME | s:x\n"
                     "- | - | n:0 | n:0 | n:1 | n:1 | - | s:D1 | n:2 | s:ZZ | -\n"
                     "sheet 5ZZZ\n" + fixed + " | s:raw\n"
                     "- | - | n:0 | n:0 | n:1 | n:2 | n:0 | s:Z1 | n:3 | "
                     "s:5ZZZ040   Z100035LOBD10001    odd data  \n";
    EXPECT_EQ(readBack(path), expected);
  }
}

}  // namespace
}  // namespace views_test
