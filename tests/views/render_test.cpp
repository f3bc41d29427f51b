// The renderers of the fields view, byte for byte against texts written out by hand.
#include <gtest/gtest.h>

#include <sstream>

#include "host/render.h"
#include "host/views.h"
#include "view_fixtures.h"

namespace views_test {
namespace {

using host::FieldType;

// Compares what the host's renderers write as JSON, XML, CSV and one-line tree JSON with literal
// strings. f() and sampleView() assemble views by hand, so no metadata file or message parser
// takes part, and withLabels() chooses the rendering options. The main JSON and XML tests share
// sampleView(), which lets the same data be compared between formats, while the escaping and CSV
// tests build views around awkward values. The list writers take one add() per view and then
// finish(), which has to run before the stream is read because the closing bracket or root tag is
// expected in the text.
host::ViewField f(std::u16string name, FieldType type, std::u16string value,
                  std::optional<std::u16string> label = std::nullopt, int decimals = 0) {
  return host::ViewField{std::move(name), host::TypedValue{type, std::move(value), decimals},
                         std::move(label)};
}

// The two segments are chosen as opposites: the first has five fields, one of each type, and no
// parent, and the second has a parent and no fields. FNAME packs a non-ASCII letter, quotes,
// markup characters and U+0001 into one value, so that the JSON and XML tests each have to show
// their own escaping of it. Changing anything here means changing the expected text of every test
// that calls it.
host::FieldsView sampleView() {
  host::FieldsView view;
  host::ViewSegment policy;
  policy.code = u"5BPI";
  policy.index = 0;
  policy.transaction = 1;
  // The amount is held as the text 115.00, not as a floating-point number, which is how its two
  // trailing zeros can reach the JSON and XML unchanged.
  policy.fields = {f(u"FPREM", FieldType::kNumber, u"115.00", u"Full term premium", 2),
                   f(u"FDATE", FieldType::kDate, u"2002-04-16"),
                   f(u"FFLAG", FieldType::kBoolean, u"true"),
                   f(u"FTIME", FieldType::kTime, u"10:30"),
                   f(u"FNAME", FieldType::kText, u"caf\u00e9 \"q\" a<b&c>\x01", u"Name")};
  // The iteration 0001 is expected in the output as the number 1. The second header holds "12A ",
  // which is no number, so it comes out as the string 12A with its trailing blank cut. The last
  // three strings are blank here; in the second header they repeat this segment's code, level and
  // iteration.
  policy.header = host::SegmentHeader{true, u"F1", u"0001", u"    ", u"  ", u"    "};
  host::ViewSegment empty;
  empty.code = u"5EMP";
  empty.index = 1;
  empty.transaction = 1;
  empty.header = host::SegmentHeader{true, u"B1", u"12A ", u"5BPI", u"F1", u"0001"};
  // This is the index of the parent in view.segments, so it has to agree with the order in which
  // the segments are stored below.
  empty.parent = 0;
  view.segments = {policy, empty};
  view.source = host::MessageSource{"in.zip", "a.al3", 2, 371};
  return view;
}

// The flags are positional at the call sites: withLabels(false, true) asks for compact output
// without labels, and withLabels(false, false, true) for a byte order mark.
host::ViewOptions withLabels(bool labels, bool compact = false, bool bom = false) {
  host::ViewOptions options;
  options.labels = labels;
  options.compact = compact;
  options.bom = bom;
  return options;
}

// The strings of the view's JSON: JSON's own escapes for the quote, the backslash, tab, LF and
// CR; every other control character as \u00XX in capitals; an underscore that would read as
// an escape and an unpaired surrogate as the tree forms' escape.
TEST(FieldsJson, StringEscapes) {
  struct Case {
    std::u16string value;
    const char* json;
  };
  const std::vector<Case> cases = {
      {u"plain text", "\"plain text\""},
      {u"a\"b\\c", "\"a\\\"b\\\\c\""},
      {u"\t\n\r", "\"\\t\\n\\r\""},
      {u"\b\f\x1f\x7f", "\"\\u0008\\u000C\\u001F\x7f\""},
      {u"_x0041_ and _x", "\"_x005F_x0041_ and _x\""},
      {u"\xd800!", "\"_xD800_!\""},
      {u"caf\u00e9", "\"caf\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    host::FieldsView view;
    host::ViewSegment segment;
    segment.code = u"5BPI";
    segment.fields = {f(u"F", FieldType::kText, c.value)};
    view.segments = {segment};
    const std::string json = host::renderFieldsJson(view, withLabels(false, true));
    // The wanted text ends with the closing brace, so the match also proves that no label key
    // follows the value. It has no spaces after the colons because the view is rendered compact.
    const std::string want = std::string("{\"name\":\"F\",\"value\":") + c.json + "}";
    EXPECT_NE(json.find(want), std::string::npos) << json;
  }
}

TEST(FieldsJson, PrettyWithLabels) {
  // The field type decides the quoting: the number and the boolean stand bare, while date, time
  // and text are strings. A segment without a parent still gets the key, with null, and one
  // without fields gets an empty array on the same line. There is no newline after the last brace.
  const std::string expected =
      "{\n"
      "  \"source\": {\"file\": \"in.zip\", \"member\": \"a.al3\", \"message\": 2, \"offset\": 371},\n"
      "  \"segments\": [\n"
      "    {\n"
      "      \"id\": 0,\n"
      "      \"code\": \"5BPI\",\n"
      "      \"transaction\": 1,\n"
      "      \"parent\": null,\n"
      "      \"level\": \"F1\",\n"
      "      \"iteration\": 1,\n"
      "      \"fields\": [\n"
      "        {\"name\": \"FPREM\", \"value\": 115.00, \"label\": \"Full term premium\"},\n"
      "        {\"name\": \"FDATE\", \"value\": \"2002-04-16\"},\n"
      "        {\"name\": \"FFLAG\", \"value\": true},\n"
      "        {\"name\": \"FTIME\", \"value\": \"10:30\"},\n"
      "        {\"name\": \"FNAME\", \"value\": \"caf\xC3\xA9 \\\"q\\\" a<b&c>\\u0001\", "
      "\"label\": \"Name\"}\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"id\": 1,\n"
      "      \"code\": \"5EMP\",\n"
      "      \"transaction\": 1,\n"
      "      \"parent\": 0,\n"
      "      \"level\": \"B1\",\n"
      "      \"iteration\": \"12A\",\n"
      "      \"fields\": []\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(host::renderFieldsJson(sampleView(), withLabels(true)), expected);
}

// sampleView() carries labels on two fields, so their absence from this text shows that the option
// removes them and not that the data lacks them.
TEST(FieldsJson, CompactIsOneLineAndLabelsOnlyWhenAsked) {
  const std::string expected =
      "{\"source\":{\"file\":\"in.zip\",\"member\":\"a.al3\",\"message\":2,\"offset\":371},"
      "\"segments\":[{\"id\":0,\"code\":\"5BPI\",\"transaction\":1,\"parent\":null,"
      "\"level\":\"F1\",\"iteration\":1,\"fields\":["
      "{\"name\":\"FPREM\",\"value\":115.00},{\"name\":\"FDATE\",\"value\":\"2002-04-16\"},"
      "{\"name\":\"FFLAG\",\"value\":true},{\"name\":\"FTIME\",\"value\":\"10:30\"},"
      "{\"name\":\"FNAME\",\"value\":\"caf\xC3\xA9 \\\"q\\\" a<b&c>\\u0001\"}]},"
      "{\"id\":1,\"code\":\"5EMP\",\"transaction\":1,\"parent\":0,\"level\":\"B1\","
      "\"iteration\":\"12A\",\"fields\":[]}]}";
  EXPECT_EQ(host::renderFieldsJson(sampleView(), withLabels(false, true)), expected);
}

TEST(FieldsJson, EmptyMessageAndDepth) {
  // The text carries no indentation of its own, since the two expectations below put it at
  // different depths. An empty member name is rendered as null, but an empty file name as an empty
  // string.
  const std::string source =
      "\"source\": {\"file\": \"\", \"member\": null, \"message\": 0, \"offset\": 0},\n";
  EXPECT_EQ(host::renderFieldsJson(host::FieldsView{}, withLabels(false)),
            "{\n  " + source + "  \"segments\": []\n}");
  // A depth of 1 moves the whole object right by two spaces, its first line included, which is the
  // shape it needs as an element of the list writer's array.
  EXPECT_EQ(host::renderFieldsJson(host::FieldsView{}, withLabels(false), 1),
            "  {\n    " + source + "    \"segments\": []\n  }");
}

// The same format gives two layouts depending on the compact option: a bracketed array with commas
// between the views, or one object per line with neither brackets nor commas.
TEST(FieldsJson, ListWriterPrintsAnArrayOrJsonLines) {
  const host::FieldsView empty;
  {
    std::ostringstream out;
    host::FieldsListWriter writer(out, host::FieldsListWriter::Format::kJson, true,
                                  withLabels(false));
    writer.add(empty);
    writer.add(empty);
    writer.finish();
    const std::string source =
        "\"source\": {\"file\": \"\", \"member\": null, \"message\": 0, \"offset\": 0},\n";
    // The comma belongs between two views and not after the last one, and the bracket that closes
    // the array ends with a newline.
    EXPECT_EQ(out.str(), "[\n  {\n    " + source + "    \"segments\": []\n  },\n  {\n    " + source +
                             "    \"segments\": []\n  }\n]\n");
  }
  {
    std::ostringstream out;
    host::FieldsListWriter writer(out, host::FieldsListWriter::Format::kJson, true,
                                  withLabels(false, true));
    writer.add(empty);
    writer.add(empty);
    writer.finish();
    const std::string line =
        "{\"source\":{\"file\":\"\",\"member\":null,\"message\":0,\"offset\":0},\"segments\":[]}\n";
    EXPECT_EQ(out.str(), line + line);
  }
}

// XML states in the type attribute what JSON shows by quoting. A missing parent leaves its
// attribute out where JSON writes null, and a segment without fields becomes a self-closing
// element. Quotes inside element text stay bare, while U+0001, which XML 1.0 cannot hold even as a
// character reference, is written as _x0001_.
TEST(FieldsXml, SameContentWithTypesAndLabels) {
  const std::string expected =
      "<message file=\"in.zip\" member=\"a.al3\" index=\"2\" offset=\"371\">\n"
      "  <segment id=\"0\" code=\"5BPI\" transaction=\"1\" level=\"F1\" iteration=\"1\">\n"
      "    <field name=\"FPREM\" type=\"number\" label=\"Full term premium\">115.00</field>\n"
      "    <field name=\"FDATE\" type=\"date\">2002-04-16</field>\n"
      "    <field name=\"FFLAG\" type=\"boolean\">true</field>\n"
      "    <field name=\"FTIME\" type=\"time\">10:30</field>\n"
      "    <field name=\"FNAME\" type=\"text\" label=\"Name\">caf\xC3\xA9 \"q\" "
      "a&lt;b&amp;c&gt;_x0001_</field>\n"
      "  </segment>\n"
      "  <segment id=\"1\" code=\"5EMP\" transaction=\"1\" parent=\"0\" level=\"B1\" "
      "iteration=\"12A\" />\n"
      "</message>\n";
  EXPECT_EQ(host::renderFieldsXml(sampleView(), withLabels(true)), expected);
}

// The declaration and the messages element come from the writer, which also indents the message by
// one level. An empty member drops its attribute, but an empty file name keeps one.
TEST(FieldsXml, ListWriterWrapsMessages) {
  std::ostringstream out;
  host::FieldsListWriter writer(out, host::FieldsListWriter::Format::kXml, true,
                                withLabels(false));
  writer.add(host::FieldsView{});
  writer.finish();
  EXPECT_EQ(out.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<messages>\n"
            "  <message file=\"\" index=\"0\" offset=\"0\" />\n</messages>\n");
}

TEST(FieldsCsv, HeaderWithAndWithoutByteOrderMark) {
  std::ostringstream plain;
  // The label column is in the header even with labels off, so the columns do not move with the
  // option.
  host::writeFieldsCsvHeader(plain, withLabels(false));
  const std::string header =
      "file,member,message,offset,transaction,code,id,parent,level,iteration,name,label,value,"
      "text\r\n";
  EXPECT_EQ(plain.str(), header);
  std::ostringstream bom;
  host::writeFieldsCsvHeader(bom, withLabels(false, false, true));
  EXPECT_EQ(bom.str(), "\xEF\xBB\xBF" + header);
}

// The guard is an apostrophe put in front of the cell before CSV quoting is applied. F1 shows both
// steps: the apostrophe is added, the inner quotes are doubled, and then the whole cell is quoted.
// Text that reads as a signed number, such as F5's -12, gets no apostrophe.
TEST(FieldsCsv, RowsGuardFormulasAndKeepNumbersPlain) {
  host::FieldsView view;
  host::ViewSegment s;
  s.code = u"5BPI";
  s.transaction = 1;
  s.fields = {f(u"F1", FieldType::kText, u"=HYPERLINK(\"http://x\")"),
              f(u"F2", FieldType::kText, u"@SUM(A1)"),
              f(u"F3", FieldType::kText, u"+A1"),
              f(u"F4", FieldType::kText, u"-A1"),
              f(u"F5", FieldType::kText, u"-12"),
              f(u"F6", FieldType::kNumber, u"-12.50", std::nullopt, 2),
              f(u"F7", FieldType::kText, u"\tTAB"),
              f(u"F8", FieldType::kText, u"\rCR"),
              f(u"F9", FieldType::kText, u"a,b", u"L,1"),
              f(u"F10", FieldType::kText, u"+"),
              f(u"F11", FieldType::kBoolean, u"false"),
              f(u"F12", FieldType::kText, u"caf\u00e9", u"=label"),
              f(u"F13", FieldType::kText, u"DFIRE"), f(u"F14", FieldType::kText, u"P")};
  // A coded value's description is guarded and quoted as any cell; a coded field whose value
  // has none leaves the column empty.
  s.fields[12].text = u"=Dwelling, Fire";
  // Positions 12 and 13 are F13 and F14, so a field inserted earlier in the list above would shift
  // these settings onto the wrong fields.
  s.fields[12].coded = true;
  s.fields[13].coded = true;
  // A segment without fields still gives one row, with its name, label, value and text columns
  // empty. Its iteration 0002 is printed as 2.
  host::ViewSegment empty;
  empty.code = u"5EMP";
  empty.index = 1;
  empty.transaction = 1;
  empty.parent = 0;
  empty.header = host::SegmentHeader{true, u"B1", u"0002", u"5BPI", u"  ", u"    "};
  view.segments = {s, empty};
  view.source = host::MessageSource{"=evil.al3", "=m", 3, 1200};
  // No header: parent, level and iteration empty.
  const std::string p = "'=evil.al3,'=m,3,1200,1,5BPI,0,,,,";
  const std::string expected = p + "F1,,\"'=HYPERLINK(\"\"http://x\"\")\",\r\n" +
                               p + "F2,,'@SUM(A1),\r\n" +
                               p + "F3,,'+A1,\r\n" +
                               p + "F4,,'-A1,\r\n" +
                               p + "F5,,-12,\r\n" +
                               p + "F6,,-12.50,\r\n" +
                               p + "F7,,'\tTAB,\r\n" +
                               p + "F8,,\"'\rCR\",\r\n" +
                               p + "F9,\"L,1\",\"a,b\",\r\n" +
                               p + "F10,,+,\r\n" +
                               p + "F11,,false,\r\n" +
                               p + "F12,'=label,caf\xC3\xA9,\r\n" +
                               p + "F13,,DFIRE,\"'=Dwelling, Fire\"\r\n" +
                               p + "F14,,P,\r\n" +
                               "'=evil.al3,'=m,3,1200,1,5EMP,1,0,B1,2,,,,\r\n";
  EXPECT_EQ(host::renderFieldsCsvRows(view, withLabels(true)), expected);
  // Without labels the column stays, empty.
  view.source = host::MessageSource{"m.al3", "", 0, 0};
  const std::string rows = host::renderFieldsCsvRows(view, withLabels(false));
  EXPECT_NE(rows.find("m.al3,,0,0,1,5BPI,0,,,,F9,,\"a,b\",\r\n"), std::string::npos);
  EXPECT_NE(rows.find("m.al3,,0,0,1,5BPI,0,,,,F12,,caf\xC3\xA9,\r\n"), std::string::npos);
  // The description of a coded value goes with the labels: F13 had one in the rows above, and here
  // its last column is empty.
  EXPECT_NE(rows.find("m.al3,,0,0,1,5BPI,0,,,,F13,,DFIRE,\r\n"), std::string::npos);
}

TEST(SpreadsheetSafe, Rules) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A plus or minus is guarded unless it stands alone or starts a number, so +5 passes and --1
  // does not. The first character decides, which is why a blank before the equals sign leaves the
  // cell alone. A text that already starts with the apostrophe gains no second one.
  const std::vector<Case> cases = {
      {"", ""},           {"plain", "plain"}, {"=1+1", "'=1+1"},     {"@x", "'@x"},
      {"+x", "'+x"},      {"-x", "'-x"},      {"+5", "+5"},          {"-0.5", "-0.5"},
      {"+", "+"},         {"-", "-"},         {"\tx", "'\tx"},       {"\rx", "'\rx"},
      {" =x", " =x"},     {"a=b", "a=b"},     {"--1", "'--1"},       {"'=x", "'=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::spreadsheetSafe(c.in), c.out) << c.in;
}

TEST(CompactJson, TreeJsonOnOneLineWithItsStringsIntact) {
  // The value mixes a double blank, quotes, a backslash and a line feed, so making the JSON
  // compact by stripping blanks or line breaks without regard to strings would damage it.
  host::Node root = named(u"root", {field(u"A B", u"x  \"y\"\\ \n z"), named(u"G", {})});
  root.children.push_back(host::Node{host::NodeType::kNameValue, u"N", int64_t{-5}, {}});
  const std::string compact = host::renderCompactJson(root);
  EXPECT_EQ(compact,
            "{\"name\":\"root\",\"type\":\"name\",\"children\":["
            "{\"name\":\"A B\",\"type\":\"name-value\",\"value\":\"x  \\\"y\\\"\\\\ \\n z\"},"
            "{\"name\":\"G\",\"type\":\"name\"},"
            "{\"name\":\"N\",\"type\":\"name-value\",\"value\":-5}]}");
  // It reads back as the same tree.
  std::vector<host::Node> back = host::parseTrees(compact, host::TreeFormat::kJson);
  ASSERT_EQ(back.size(), 1u);
  // Both trees go through the same pretty renderer, which makes the comparison cover names, types,
  // values and nesting at once.
  EXPECT_EQ(host::renderJson(back[0]), host::renderJson(root));
}

}  // namespace
}  // namespace views_test
