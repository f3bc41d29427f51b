// Trees to XML / JSON and back: round trips of awkward trees, exact forms, escapes, errors.
#include "host/render.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "host/tree.h"
#include "tests/cli/node_builders.h"
#include "tests/views/both_ways.h"

namespace host {
namespace {

using test::field;
using test::named;

// Counterpart of field() for signed 64-bit values. The type is a parameter because a kValue
// element, such as the nameless 7 in awkwardTree, also carries an integer.
Node integer(std::u16string name, int64_t value, NodeType type = NodeType::kNameValue) {
  Node node;
  node.type = type;
  node.name = std::move(name);
  node.value = value;
  return node;
}

// Describes the first difference between two trees, empty when they are equal.
std::string difference(const Node& a, const Node& b, const std::string& path = "") {
  // The path grows by one name per level, so a mismatch deep in a tree reads like
  // "/ACORD/Tran/Group/F: value differs". JSON escaping turns an unpaired surrogate in a name into
  // _xD800_ text, which a failure message can print.
  std::string here = path + "/" + escapeText(a.name, EscapeContext::kJson);
  if (a.name != b.name) return here + ": name differs from " + escapeText(b.name, EscapeContext::kJson);
  if (a.type != b.type) return here + ": type differs";
  // The value is a variant, so the comparison covers the kind held as well as its content: the
  // integer 7 differs from the text "7", and an empty text differs from no value at all.
  if (a.value != b.value) return here + ": value differs";
  // Equal counts are settled before the loop, which indexes b.children with the positions of
  // a.children.
  if (a.children.size() != b.children.size()) return here + ": child count differs";
  for (size_t i = 0; i < a.children.size(); ++i) {
    // Depth first, in document order: the first subtree that differs supplies the whole message
    // and its later siblings are not looked at.
    std::string d = difference(a.children[i], b.children[i], here);
    if (!d.empty()) return d;
  }
  return "";
}

// A tree with every awkward case the forms must carry unchanged.
Node awkwardTree() {
  // Surrogate halves without a partner have no UTF-8 encoding, so both forms can carry them only
  // as _xD800_ and _xDC00_ escapes.
  const std::u16string kHigh(1, char16_t(0xD800));
  const std::u16string kLow(1, char16_t(0xDC00));
  // The order of the children matters: the round-trip test sets a value on children[21], "name
  // with value", counted from 0. A case inserted before it shifts that index, so new cases belong
  // after it or the index must follow.
  return named(u"ACORD", {
      field(u"Policy Number", u"  blanks kept  "),
      field(u"controls", std::u16string(u"\x01\x1F\t\r\n\x7F", 6)),
      field(u"nul", std::u16string(1, u'\0')),
      field(u"", u"empty name"),
      field(u"2TRG", u"leading digit"),
      field(u"_2TRG", u"underscore segment name"),
      field(u"a:b", u"colon"),
      field(u"_x0041_", u"_x0041_ looks like an escape"),
      field(u"_x_", u"_x_"),
      field(u"caf\u00e9", u"\u00e9\u4e2d"),
      field(u"clef\U0001D11E", u"\U0001D11E non-BMP"),
      field(u"lone" + kHigh, kHigh + u"high then" + kLow),
      field(kLow + u"first", u"\uFFFE\uFFFF"),
      field(u"xml <&\"'>", u"<&\"'>"),
      field(u"emptyValue", u""),
      named(u"noValue"),
      integer(u"zero", 0),
      integer(u"negative", -42),
      integer(u"min", std::numeric_limits<int64_t>::min()),
      integer(u"max", std::numeric_limits<int64_t>::max()),
      integer(u"", 7, NodeType::kValue),
      named(u"name with value", {}),
      named(u"Tran", {named(u"Group", {field(u"F", u"1"), field(u"F", u"2")}),
                      named(u"Group", {field(u"F", u"3")})}),
  });
}

// Holds no state; it only supplies the format. Each TEST_P below runs once for XML and once for
// JSON, with GetParam() choosing the renderer and the parser together.
class RoundTripTest : public ::testing::TestWithParam<TreeFormat> {};

// Renders one tree, parses the text with the same format and compares node by node, so a loss in
// either direction shows up. The exact text is left to the RenderExactTest cases.
TEST_P(RoundTripTest, AwkwardTreeComesBackUnchanged) {
  Node tree = awkwardTree();
  // A name element that also carries a value must survive as such.
  tree.children[21].value = std::u16string(u"v");
  std::string text = GetParam() == TreeFormat::kXml ? renderXml(tree) : renderJson(tree);
  std::vector<Node> back = parseTrees(text, GetParam());
  // Fatal on purpose: back[0] is read next and needs at least one parsed tree.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(difference(tree, back[0]), "") << text;
  // The same text must also be recognised without being told its format, so the first characters a
  // renderer writes have to stay within what detectFormat knows.
  EXPECT_EQ(detectFormat(text), GetParam());
}

TEST_P(RoundTripTest, ListOfTreesKeepsOrderAndCount) {
  // Zero trees leave only the wrapper, one tree needs no separator, and three trees have a first,
  // a middle and a last.
  for (size_t count : {0u, 1u, 3u}) {
    std::ostringstream out;
    TreeListWriter writer(out, GetParam(), true);
    std::vector<Node> trees;
    for (size_t i = 0; i < count; ++i) {
      // The index is the only thing that tells the trees apart, so a swapped, repeated or dropped
      // tree gives a value difference.
      trees.push_back(named(u"M", {integer(u"index", static_cast<int64_t>(i))}));
      writer.add(trees.back());
    }
    // The closing "]" or "</messages>" has to be in the text before it is parsed; without it the
    // list does not end.
    writer.finish();
    std::vector<Node> back = parseTrees(out.str(), GetParam());
    ASSERT_EQ(back.size(), count) << out.str();
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(difference(trees[i], back[i]), "");
  }
}

TEST_P(RoundTripTest, SingleTreeWriterPrintsOneTree) {
  // A tree whose root is itself named "messages" is not taken for the list wrapper.
  Node tree = named(u"messages", {field(u"a", u"b")});
  std::ostringstream out;
  // The last argument chooses the list wrapper; false writes the tree bare. In XML the tree's root
  // is then told from a wrapper by its type attribute, since the wrapper is written as a plain
  // <messages>.
  TreeListWriter writer(out, GetParam(), false);
  writer.add(tree);
  writer.finish();
  std::vector<Node> back = parseTrees(out.str(), GetParam());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(difference(tree, back[0]), "");
}

// The lambda replaces the numeric suffix in the test names, giving for example
// Forms/RoundTripTest.SingleTreeWriterPrintsOneTree/Xml. GoogleTest requires these suffixes to be
// unique and made of plain name characters.
INSTANTIATE_TEST_SUITE_P(Forms, RoundTripTest,
                         ::testing::Values(TreeFormat::kXml, TreeFormat::kJson),
                         [](const auto& info) {
                           return info.param == TreeFormat::kXml ? "Xml" : "Json";
                         });

TEST(RenderExactTest, JsonForm) {
  // Keys in the order name, type, value, children; value absent without a value, children
  // absent without children; integers as numbers; two blanks per level.
  Node tree = named(u"R", {field(u"a b", u" x "), integer(u"n", -5), named(u"g")});
  // No line break follows the last brace, unlike renderXml, whose text ends with one. Code that
  // joins rendered trees has to allow for this.
  EXPECT_EQ(renderJson(tree),
            "{\n"
            "  \"name\": \"R\",\n"
            "  \"type\": \"name\",\n"
            "  \"children\": [\n"
            "    {\n"
            "      \"name\": \"a b\",\n"
            "      \"type\": \"name-value\",\n"
            "      \"value\": \" x \"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"n\",\n"
            "      \"type\": \"name-value\",\n"
            "      \"value\": -5\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"g\",\n"
            "      \"type\": \"name\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(RenderExactTest, CompactJsonIsTheFormOnOneLine) {
  // No blank between the parts, blanks inside strings kept, at every depth; from Nodes and
  // from elements alike.
  Node tree = named(u"R", {field(u"a b", u" x "), integer(u"n", -5),
                           named(u"g", {named(u"h", {field(u"q\"", u"{ \"\\ }")})})});
  const std::string want =
      "{\"name\":\"R\",\"type\":\"name\",\"children\":["
      "{\"name\":\"a b\",\"type\":\"name-value\",\"value\":\" x \"},"
      "{\"name\":\"n\",\"type\":\"name-value\",\"value\":-5},"
      "{\"name\":\"g\",\"type\":\"name\",\"children\":["
      "{\"name\":\"h\",\"type\":\"name\",\"children\":["
      "{\"name\":\"q\\\"\",\"type\":\"name-value\",\"value\":\"{ \\\"\\\\ }\"}]}]}]}";
  EXPECT_EQ(renderCompactJson(tree), want);
  Tree elements;
  EXPECT_EQ(renderCompactJson(views_test::elementsOf(tree, elements)), want);
  // Deeper than the levels whose indented pieces are kept.
  Node chain = named(u"L", {});
  for (int i = 0; i < 70; ++i) chain = named(u"L", {std::move(chain)});
  std::string deep;
  for (int i = 0; i < 71; ++i) deep += "{\"name\":\"L\",\"type\":\"name\"" + std::string(i < 70 ? ",\"children\":[" : "");
  for (int i = 0; i < 70; ++i) deep += "}]";
  deep += "}";
  EXPECT_EQ(renderCompactJson(chain), deep);
}

TEST(RenderExactTest, JsonStringsAndNumbers) {
  // JSON's own escapes: the quote and the backslash, the short forms \b \f \n \r \t, other C0
  // controls as \u00xx in lower case; DEL and non-ASCII text (U+00E9 is C3 A9 in UTF-8) as
  // they are. The extreme integers are plain decimal numbers.
  Node tree = named(u"q\"", {field(u"v", std::u16string(u"\"\\\b\f\n\r\t\x01\x1F\x7F\u00e9", 11)),
                             integer(u"min", std::numeric_limits<int64_t>::min()),
                             integer(u"max", std::numeric_limits<int64_t>::max())});
  // The second argument is the starting level: 1 puts two more blanks before every line, the depth
  // at which a tree stands inside a list.
  EXPECT_EQ(renderJson(tree, 1),
            "  {\n"
            "    \"name\": \"q\\\"\",\n"
            "    \"type\": \"name\",\n"
            "    \"children\": [\n"
            "      {\n"
            "        \"name\": \"v\",\n"
            "        \"type\": \"name-value\",\n"
            "        \"value\": \"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\xC3\xA9\"\n"
            "      },\n"
            "      {\n"
            "        \"name\": \"min\",\n"
            "        \"type\": \"name-value\",\n"
            "        \"value\": -9223372036854775808\n"
            "      },\n"
            "      {\n"
            "        \"name\": \"max\",\n"
            "        \"type\": \"name-value\",\n"
            "        \"value\": 9223372036854775807\n"
            "      }\n"
            "    ]\n"
            "  }");
  // What is written reads back as the same tree.
  std::vector<Node> back = parseTrees(renderJson(tree), TreeFormat::kJson);
  // Stops here if nothing was read, because the checks below index back[0] and its first child.
  ASSERT_EQ(back.size(), 1u);
  // std::get throws if the value came back as an integer or not at all, so this line checks the
  // kind of the value together with its characters.
  EXPECT_EQ(std::get<std::u16string>(back[0].children[0].value),
            std::u16string(u"\"\\\b\f\n\r\t\x01\x1F\x7F\u00e9", 11));
  EXPECT_EQ(back[0].name, u"q\"");
}

TEST(RenderExactTest, JsonUnderscoresThatWouldReadAsEscapes) {
  // "_x0041_" in a name would read back as "A": its underscore is written _x005F_. "_x12_"
  // (two digits) and a lone "_" read back as themselves and stay. After a non-ASCII character
  // the same rule holds: U+00E9 is C3 A9, then "_x004A_" escaped again.
  Node tree = field(u"a_x0041_b", std::u16string(u"_x12_ _ \u00e9_x004A_", 16));
  // Reading "a_x005F_x0041_b" back: _x005F_ gives "_", reading goes on behind it, and the
  // remaining "x0041_b" has no leading underscore left to start an escape. The name is "a_x0041_b"
  // again.
  EXPECT_EQ(renderJson(tree),
            "{\n"
            "  \"name\": \"a_x005F_x0041_b\",\n"
            "  \"type\": \"name-value\",\n"
            "  \"value\": \"_x12_ _ \xC3\xA9_x005F_x004A_\"\n"
            "}");
  std::vector<Node> back = parseTrees(renderJson(tree), TreeFormat::kJson);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].name, u"a_x0041_b");
  EXPECT_EQ(std::get<std::u16string>(back[0].value), std::u16string(u"_x12_ _ \u00e9_x004A_", 16));
}

// The JSON of a message's own elements is that of the same tree as a Node, rendered once or
// again (the names met before are remembered by the renderer): short names, long ones, names
// with escapes, and a chain of 70 levels, deeper than the levels whose fixed text the
// renderer keeps, whose text is written out here by the form's rule.
TEST(RenderExactTest, JsonOfElementsAndDeepChains) {
  Node chain = field(u"v", u"x");
  for (int k = 0; k < 70; ++k) chain = named(u"d", {chain});
  auto spaces = [](size_t n) { return std::string(n, ' '); };
  std::string want;
  for (size_t k = 0; k < 70; ++k) {
    const size_t at = 4 * k;
    want += "{\n" + spaces(at + 2) + "\"name\": \"d\",\n" + spaces(at + 2) +
            "\"type\": \"name\",\n" + spaces(at + 2) + "\"children\": [\n" + spaces(at + 4);
  }
  want += "{\n" + spaces(282) + "\"name\": \"v\",\n" + spaces(282) +
          "\"type\": \"name-value\",\n" + spaces(282) + "\"value\": \"x\"\n" + spaces(280) + "}";
  for (size_t k = 70; k-- > 0;) {
    const size_t at = 4 * k;
    want += "\n" + spaces(at + 2) + "]\n" + spaces(at) + "}";
  }
  // Nested one level, as in a list: two more blanks in front of every line.
  std::string nested = "  ";
  for (char c : want) {
    nested += c;
    if (c == '\n') nested += "  ";
  }
  const Node names = named(
      u"R", {field(u"short", u"1"), field(u"a name of forty characters, too long to keep", u"2"),
             field(u"a_x0041_b", u"3"), field(u"q\"\\", u"4"), field(u"caf\u00e9", u"5"),
             field(std::u16string(20, u'\u00e9'), u"6"), field(std::u16string(1, u'\xd800'), u"7"),
             field(u"short", u"8")});
  Tree tree;
  const CciElement* chainElements = views_test::elementsOf(chain, tree);
  const CciElement* nameElements = views_test::elementsOf(names, tree);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(renderJson(chain), want);
    EXPECT_EQ(renderJson(chainElements), want);
    EXPECT_EQ(renderJson(chainElements, 1), nested);
    EXPECT_EQ(renderJson(nameElements), renderJson(names));
  }
}

TEST(RenderExactTest, XmlForm) {
  // The blank in "a b" is U+0020 -> _x0020_; the leading digit of 9X is U+0039 -> _x0039_;
  // the empty name is _x_; tab goes out as a character reference, U+0001 as _x0001_.
  Node tree = named(u"R", {field(u"a b", std::u16string(u"\t\x01", 2)), integer(u"9X", 12),
                           integer(u"", 3, NodeType::kValue), named(u"g")});
  // Text goes into the value attribute and integers into the integer attribute. That keeps the
  // number 12 apart from the text "12", a difference JSON shows by the missing quotes.
  EXPECT_EQ(renderXml(tree),
            "<R type=\"name\">\n"
            "  <a_x0020_b type=\"name-value\" value=\"&#09;_x0001_\" />\n"
            "  <_x0039_X type=\"name-value\" integer=\"12\" />\n"
            "  <_x_ type=\"value\" integer=\"3\" />\n"
            "  <g type=\"name\" />\n"
            "</R>\n");
}

TEST(RenderExactTest, XmlAttributeMarkup) {
  // In an attribute value & < and the quote are references; > and the apostrophe stand as
  // they are; tab, LF and CR are two-digit decimal references; a name holds none of them
  // (< is U+003C, & U+0026).
  Node tree = field(u"a<&b", u"x&y<z>\"q'\t\n\r!");
  // Level 2 gives four leading blanks. The two underscores in a row in the name are the end of
  // _x003C_ and the start of _x0026_. Tab, LF and CR go out as references because XML attribute
  // normalisation turns the raw characters into blanks but leaves references alone.
  EXPECT_EQ(renderXml(tree, 2),
            "    <a_x003C__x0026_b type=\"name-value\" "
            "value=\"x&amp;y&lt;z>&quot;q'&#09;&#10;&#13;!\" />\n");
  // The text escapes above are undone in two layers: the XML references in the value and the
  // _xHHHH_ forms in the name. Both must be reversed for the trees to match.
  std::vector<Node> back = parseTrees(renderXml(tree), TreeFormat::kXml);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(difference(tree, back[0]), "");
}

// Fixes the bytes around the trees: the comma stands directly behind a closing brace with none
// after the last tree, each tree is indented one level, and the list ends with a line break in
// both forms.
TEST(RenderExactTest, ListWrappers) {
  std::ostringstream json;
  TreeListWriter jsonWriter(json, TreeFormat::kJson, true);
  jsonWriter.add(named(u"A"));
  jsonWriter.add(named(u"B"));
  jsonWriter.finish();
  EXPECT_EQ(json.str(),
            "[\n"
            "  {\n    \"name\": \"A\",\n    \"type\": \"name\"\n  },\n"
            "  {\n    \"name\": \"B\",\n    \"type\": \"name\"\n  }\n"
            "]\n");
  std::ostringstream xml;
  // In XML the list brings the declaration with it, which renderXml alone does not write.
  TreeListWriter xmlWriter(xml, TreeFormat::kXml, true);
  xmlWriter.add(named(u"A"));
  xmlWriter.finish();
  EXPECT_EQ(xml.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<messages>\n"
            "  <A type=\"name\" />\n"
            "</messages>\n");
}

// One row serves both directions: text is escaped into expected, and expected is then unescaped
// and compared with text.
struct EscapeCase {
  std::u16string text;
  EscapeContext context;
  // UTF-8 bytes. Rows with a NUL pass an explicit length, since a plain literal would end at it.
  std::string expected;
};

TEST(EscapeTest, WritesWhatEachPlaceCannotCarry) {
  // The context decides what must be escaped. "_x_" is how an empty XML name is written, so a name
  // that really is "_x_" needs its underscore escaped while a value does not. U+F0000 is the pair
  // DB80 DC00; as a name each half becomes its own escape, and the reader puts the halves side by
  // side again. Tab, LF and CR pass through kXmlValue unchanged, so the references in renderXml's
  // output do not come from escapeText.
  const std::vector<EscapeCase> cases = {
      {u"Name", EscapeContext::kXmlName, "Name"},
      {u"", EscapeContext::kXmlName, "_x_"},
      {u"_x_", EscapeContext::kXmlName, "_x005F_x_"},
      {u"_x_", EscapeContext::kXmlValue, "_x_"},
      {u"1MHG", EscapeContext::kXmlName, "_x0031_MHG"},
      {u"A1-.", EscapeContext::kXmlName, "A1-."},
      {u"-A", EscapeContext::kXmlName, "_x002D_A"},
      {u"a:b c", EscapeContext::kXmlName, "a_x003A_b_x0020_c"},
      // An underscore is escaped only where it would be read as an escape.
      {u"_xyz_x12_", EscapeContext::kXmlName, "_xyz_x12_"},
      {u"_x00e9_", EscapeContext::kJson, "_x005F_x00e9_"},
      {u"_x00E9_", EscapeContext::kXmlValue, "_x005F_x00E9_"},
      // U+1D11E (a valid pair) is a name character; U+F0000 (plane 15) is not.
      {u"\U0001D11E", EscapeContext::kXmlName, "\xF0\x9D\x84\x9E"},
      {u"a\U000F0000", EscapeContext::kXmlName, "a_xDB80__xDC00_"},
      {u"\U000F0000", EscapeContext::kJson, "\xF3\xB0\x80\x80"},
      {std::u16string(1, char16_t(0xDBFF)), EscapeContext::kJson, "_xDBFF_"},
      {std::u16string(u"a\xDC00", 2), EscapeContext::kXmlValue, "a_xDC00_"},
      {std::u16string(u"\x00\x08\t\n\r\x1F ", 7), EscapeContext::kXmlValue,
       std::string("_x0000__x0008_\t\n\r_x001F_ ")},
      {std::u16string(u"\x00\x1F", 2), EscapeContext::kJson, std::string("\0\x1F", 2)},
      {u"\uFFFE\uFFFD", EscapeContext::kXmlValue, "_xFFFE_\xEF\xBF\xBD"},
      // "_x0041" followed by a unit that is itself escaped: the escape's underscore would
      // complete "_x0041_", so the literal underscore is escaped too.
      {u"_x0041\v", EscapeContext::kXmlValue, "_x005F_x0041_x000B_"},
      {u"_x0041\v", EscapeContext::kJson, "_x0041\v"},
      {u"_x0041 b", EscapeContext::kXmlName, "_x005F_x0041_x0020_b"},
      {std::u16string(u"_x0041\xD800", 7), EscapeContext::kJson, "_x005F_x0041_xD800_"},
      {u"_x0041__", EscapeContext::kJson, "_x005F_x0041__"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(escapeText(c.text, c.context), c.expected) << c.expected;
    // unescapeText takes no context, so it reads "_x_" as those three characters, as the kXmlValue
    // row requires. The empty name is therefore the one case it cannot give back.
    if (!(c.context == EscapeContext::kXmlName && c.text.empty())) {
      EXPECT_EQ(unescapeText(c.expected), c.text) << c.expected;
    }
  }
}

TEST(EscapeTest, ReaderTakesOtherUnderscoresLiterallyAndRejectsBadUtf8) {
  // An escape needs exactly four hexadecimal digits between "_x" and "_", in either case: _x0041_
  // is "A" and _x00e9_ is U+00E9, while two digits or the letters ZZZZ leave the text as it is.
  EXPECT_EQ(unescapeText("_x12_ _xZZZZ_ _x0041_ _x00e9_"), u"_x12_ _xZZZZ_ A \u00e9");
  // In order: a continuation byte with no lead byte, overlong forms of U+0000 in two and in three
  // bytes, the surrogate U+D800, U+110000 just above the last code point, and a three-byte
  // character cut off after two bytes.
  for (std::string bad : {"\x80", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "ab\xE2\x82"}) {
    EXPECT_THROW(unescapeText(bad), RenderError) << bad;
  }
}

// Shared by the tables for parseTrees and for TreeReader. The expected message parts and lines
// differ for some equal texts, so a row cannot simply be copied from one table to the other.
struct MalformedCase {
  const char* text;
  // Stated rather than detected, because rows such as the empty text or "junk" do not show a
  // format.
  TreeFormat format;
  const char* expectedPart;  // a piece of the error message
  int line;                  // 0 when no position is expected
};

TEST(MalformedTreeTest, ClearErrors) {
  // JSON errors about content name the place as a path, such as /children/0/name, while syntax
  // errors and most XML errors give a line. The integer limits are probed one step outside:
  // 9223372036854775808 is the largest signed 64-bit value plus one, -9223372036854775809 the
  // smallest minus one. 1e999 is too large for a double, so its row expects only the general "JSON
  // tree" part and no path.
  const std::vector<MalformedCase> cases = {
      {"{\"name\": \"a\",\n \"type\": }", TreeFormat::kJson, "syntax error", 2},
      {"[1]", TreeFormat::kJson, "/0: an element must be an object", 0},
      {"{\"type\": \"name\"}", TreeFormat::kJson, "element has no name", 0},
      {"{\"name\": \"a\", \"type\": \"group\"}", TreeFormat::kJson, "/type: type must be", 0},
      {"{\"name\": \"a\", \"value\": 1.5}", TreeFormat::kJson, "/value: value must be", 0},
      {"{\"name\": \"a\", \"value\": 9223372036854775808}", TreeFormat::kJson,
       "/value: value must be", 0},
      {"{\"name\": \"a\", \"value\": null}", TreeFormat::kJson, "/value: value must be", 0},
      {"{\"name\": \"a\", \"value\": 1e999}", TreeFormat::kJson, "JSON tree", 0},
      {"{\"name\": \"a\", \"children\": {}}", TreeFormat::kJson, "children must be an array", 0},
      {"{\"name\": \"a\", \"children\": [{\"name\": 5}]}", TreeFormat::kJson,
       "/children/0/name: name must be a string", 0},
      {"{\"name\": \"a\", \"Value\": \"x\"}", TreeFormat::kJson, "/Value: unknown key", 0},
      {"<a type=\"name\">\n<b type=\"name\">\n</a>", TreeFormat::kXml, "line 3", 3},
      {"<a type=\"name\">\n  <b type=\"list\"/>\n</a>", TreeFormat::kXml, "unknown type", 2},
      {"<a type=\"name-value\" value=\"x\" integer=\"1\"/>", TreeFormat::kXml,
       "both value and integer", 1},
      {"<a integer=\"12x\"/>", TreeFormat::kXml, "not a signed 64-bit integer", 1},
      {"<a integer=\"-9223372036854775809\"/>", TreeFormat::kXml, "not a signed 64-bit", 1},
      {"<a type=\"name\">text</a>", TreeFormat::kXml, "text inside element <a>", 1},
      {"<a kind=\"x\"/>", TreeFormat::kXml, "unknown attribute kind", 1},
      {"<a value=\"\xC3\"/>", TreeFormat::kXml, "invalid UTF-8", 1},
      {"<messages count=\"1\"/>", TreeFormat::kXml, "takes no attribute", 1},
      {"", TreeFormat::kXml, "XML tree", 0},
      {"junk\n<a/>", TreeFormat::kXml, "text outside the root element", 1},
      {"<a/>\n junk", TreeFormat::kXml, "text outside the root element", 1},
      {"<a/>\n<b/>", TreeFormat::kXml, "a second root element", 2},
  };
  for (const MalformedCase& c : cases) {
    try {
      parseTrees(c.text, c.format);
      // Reached only when nothing was thrown. It records a failure without leaving the loop, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RenderError& error) {
      // Looks for a piece of the message, so its wording around that piece may change freely.
      EXPECT_NE(std::string(error.what()).find(c.expectedPart), std::string::npos)
          << c.text << " -> " << error.what();
      if (c.line > 0) {
        EXPECT_EQ(error.line(), c.line) << c.text << " -> " << error.what();
      }
    }
  }
}

TEST(MalformedTreeTest, DeepNestingIsRefusedNotOverflowed) {
  // 1001 levels below the root are one too many; 1000 are read.
  auto nestedXml = [](int levels) {
    // The loops run to i <= levels and so write levels + 1 elements, the root and the levels below
    // it: nestedXml(1) is <a><a></a></a>.
    std::string text;
    for (int i = 0; i <= levels; ++i) text += "<a>";
    for (int i = 0; i <= levels; ++i) text += "</a>";
    return text;
  };
  auto nestedJson = [](int levels) {
    std::string text;
    // Each pass opens one element and its children array; the innermost element is added after the
    // loop, so the count is again levels + 1.
    for (int i = 0; i < levels; ++i) text += "{\"name\": \"a\", \"children\": [";
    text += "{\"name\": \"a\"}";
    for (int i = 0; i < levels; ++i) text += "]}";
    return text;
  };
  EXPECT_EQ(parseTrees(nestedXml(1000), TreeFormat::kXml).size(), 1u);
  EXPECT_EQ(parseTrees(nestedJson(1000), TreeFormat::kJson).size(), 1u);
  // 1001 pins the limit itself. 100000 shows that parsing stops at the limit, since a parser that
  // recursed once per level could exhaust the stack and end the whole test program.
  for (int levels : {1001, 100000}) {
    try {
      parseTrees(nestedXml(levels), TreeFormat::kXml);
      ADD_FAILURE() << levels;
    } catch (const RenderError& error) {
      EXPECT_NE(std::string(error.what()).find("nested deeper than 1000"), std::string::npos);
    }
    try {
      parseTrees(nestedJson(levels), TreeFormat::kJson);
      ADD_FAILURE() << levels;
    } catch (const RenderError& error) {
      EXPECT_NE(std::string(error.what()).find("nested deeper than 1000"), std::string::npos);
    }
  }
}

TEST(HandWrittenTreeTest, TypeDefaultsAndBlanksInAttributes) {
  // No type: a node with a value is name-value, one without is name. Raw blanks, tabs and line
  // breaks in an attribute are kept as they stand (no attribute normalisation).
  std::vector<Node> trees = parseTrees(
      "<?xml version=\"1.0\"?>\n<!-- a comment -->\n<R>\n  <F value=\" a\tb\nc \"/>\n"
      "  <N integer=\"-3\"/>\n  <G><H/></G>\n</R>\n",
      TreeFormat::kXml);
  ASSERT_EQ(trees.size(), 1u);
  // The expected tree spells out the types that the text leaves out, so the comparison checks the
  // defaults together with the values.
  Node expected = named(u"R", {field(u"F", u" a\tb\nc "), integer(u"N", -3),
                               named(u"G", {named(u"H")})});
  EXPECT_EQ(difference(expected, trees[0]), "");

  trees = parseTrees("{\"name\": \"R\", \"children\": [{\"name\": \"F\", \"value\": \"v\"}, "
                     "{\"name\": \"G\", \"children\": []}]}",
                     TreeFormat::kJson);
  ASSERT_EQ(trees.size(), 1u);
  // "children": [] in the text and a node built without children are the same tree; the empty
  // array leaves no trace.
  expected = named(u"R", {field(u"F", u"v"), named(u"G")});
  EXPECT_EQ(difference(expected, trees[0]), "");
}

TEST(DetectFormatTest, FirstNonBlankCharacterDecides) {
  EXPECT_EQ(detectFormat("  \n<a/>"), TreeFormat::kXml);
  // EF BB BF is the UTF-8 byte order mark; it is passed over like the blanks before the deciding
  // character.
  EXPECT_EQ(detectFormat("\xEF\xBB\xBF<a/>"), TreeFormat::kXml);
  EXPECT_EQ(detectFormat("\t{\"name\": \"a\"}"), TreeFormat::kJson);
  EXPECT_EQ(detectFormat("[]"), TreeFormat::kJson);
}

// Every tree a reader gives, until it says there are no more.
std::vector<Node> readAll(TreeReader& reader) {
  // The same Node goes back into next after its content was moved out, so this loop relies on next
  // replacing every part of it. Errors thrown by next pass through to the caller, and the trees
  // read so far are lost with them.
  std::vector<Node> trees;
  Node tree;
  while (reader.next(tree)) trees.push_back(std::move(tree));
  return trees;
}

// The reader gets no format here and has to find it from the text. The stream is declared before
// the reader and so outlives it.
std::vector<Node> readAll(const std::string& text) {
  std::istringstream in(text);
  TreeReader reader(in);
  return readAll(reader);
}

// Like RoundTripTest, only a carrier for the format, here for reading trees one at a time from a
// stream.
class TreeReaderTest : public ::testing::TestWithParam<TreeFormat> {};

TEST_P(TreeReaderTest, GivesTheTreesOfOneTreeAndOfLists) {
  Node awkward = awkwardTree();
  std::string single = GetParam() == TreeFormat::kXml ? renderXml(awkward) : renderJson(awkward);
  std::vector<Node> back = readAll(single);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(difference(awkward, back[0]), "");

  // Enough trees that the reader's reads end inside trees, in names and in values.
  for (size_t count : {0u, 1u, 3u, 700u}) {
    std::ostringstream out;
    TreeListWriter writer(out, GetParam(), true);
    std::vector<Node> trees;
    for (size_t i = 0; i < count; ++i) {
      // The index shows order and loss; the copy of the awkward tree makes every list entry large
      // and full of escapes, so the places where a read ends vary in kind.
      trees.push_back(named(u"M", {integer(u"index", static_cast<int64_t>(i)), awkward}));
      writer.add(trees.back());
    }
    writer.finish();
    std::istringstream in(out.str());
    TreeReader reader(in);
    // Asked before the first next, so the format must be known by then, even for a list with no
    // trees.
    EXPECT_EQ(reader.format(), GetParam());
    std::vector<Node> read = readAll(reader);
    // Checked after the last tree: count() then equals the number of trees given, and an empty
    // list is still a list.
    EXPECT_TRUE(reader.isList());
    EXPECT_EQ(reader.count(), count);
    ASSERT_EQ(read.size(), count);
    // ASSERT rather than EXPECT: after one wrong tree in 700 the others would probably only repeat
    // the message.
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(difference(trees[i], read[i]), "") << i;
  }
}

TEST_P(TreeReaderTest, ReadsAFile) {
  // One file per form: CTest runs the two cases at the same time.
  std::string path = ::testing::TempDir() + "reader_tree_" +
                     std::to_string(static_cast<int>(GetParam())) + ".txt";
  {
    // The inner block closes the file, and so flushes it, before the reader opens it. Binary mode
    // keeps line breaks as written on every platform.
    std::ofstream file(path, std::ios::binary);
    TreeListWriter writer(file, GetParam(), true);
    writer.add(named(u"A"));
    writer.add(named(u"B"));
    writer.finish();
  }
  std::unique_ptr<TreeReader> reader = TreeReader::open(path);
  std::vector<Node> trees = readAll(*reader);
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[1].name, u"B");
  std::remove(path.c_str());
  // A path that cannot be opened is reported by open itself, as a RenderError, not later by the
  // first next.
  EXPECT_THROW(TreeReader::open(path), RenderError);
}

INSTANTIATE_TEST_SUITE_P(Forms, TreeReaderTest,
                         ::testing::Values(TreeFormat::kXml, TreeFormat::kJson),
                         [](const auto& info) {
                           return info.param == TreeFormat::kXml ? "Xml" : "Json";
                         });

// A plain TEST beside the TEST_P cases of the same suite name: it runs once as TreeReaderTest.*,
// while the parameterised ones run under Forms/TreeReaderTest.
TEST(TreeReaderTest, HandWrittenTextsAroundTheTrees) {
  // Declarations, comments and blanks around and between the trees; a byte order mark.
  std::vector<Node> trees = readAll(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE messages>\n<!-- c -->\n<messages >\n"
      "  <!-- one -->\n  <A value=\"x>y\" />\n  <?pi?>\n  <B><C/><!-- </B> --></B>\n"
      "</messages >\n<!-- end -->\n");
  ASSERT_EQ(trees.size(), 2u);
  // The ">" inside the quoted value must not be taken for the end of the tag, and the "</B>"
  // inside a comment must not close B.
  EXPECT_EQ(difference(trees[0], field(u"A", u"x>y")), "");
  EXPECT_EQ(difference(trees[1], named(u"B", {named(u"C")})), "");
  trees = readAll(" [ {\"name\": \"a]}\\\"\"} ,\n{\"name\": \"b\", \"children\": [{\"name\": \"c\"}]} ] \n");
  ASSERT_EQ(trees.size(), 2u);
  // The brackets and the escaped quote belong to the string, so the search for the end of a tree
  // has to follow JSON strings and not just count braces.
  EXPECT_EQ(trees[0].name, u"a]}\"");
  EXPECT_EQ(difference(trees[1], named(u"b", {named(u"c")})), "");
  EXPECT_TRUE(readAll("<messages/>").empty());
  EXPECT_TRUE(readAll("[ ]").empty());
}

TEST(TreeReaderTest, RefusesMalformedTextWhereItFindsIt) {
  const std::vector<MalformedCase> cases = {
      {"{\"name\": \"a\",\n \"type\": }", TreeFormat::kJson, "syntax error", 2},
      {"[1]", TreeFormat::kJson, "/0: an element must be an object", 0},
      {"{\"name\": \"a\", \"children\": [{\"name\": 5}]}", TreeFormat::kJson,
       "/children/0/name: name must be a string", 0},
      {"{\"name\": \"a\", \"value\": 1e999}", TreeFormat::kJson, "JSON tree", 0},
      {"{\"name\": \"a\"} {\"name\": \"b\"}", TreeFormat::kJson, "text after the tree", 1},
      {"[{\"name\": \"a\"}\n\n {\"name\": \"b\"}]", TreeFormat::kJson, "expected ','", 3},
      {"[{\"name\": \"a\"},", TreeFormat::kJson, "does not end", 1},
      {"[{\"name\": \"a\"}] x", TreeFormat::kJson, "text after the list", 1},
      {"", TreeFormat::kJson, "no tree", 1},
      {"<a type=\"name\">\n<b type=\"name\">\n</a>", TreeFormat::kXml, "line 3", 3},
      {"<a type=\"name\">\n  <b type=\"list\"/>\n</a>", TreeFormat::kXml, "unknown type", 2},
      {"<messages>\n<a/>\n  <b type=\"list\"/>\n</messages>", TreeFormat::kXml, "unknown type",
       3},
      {"<a type=\"name\">text</a>", TreeFormat::kXml, "text inside element <a>", 1},
      {"<messages count=\"1\"/>", TreeFormat::kXml, "takes no attribute", 1},
      {"<messages>\n  text\n</messages>", TreeFormat::kXml, "text inside <messages>", 2},
      {"<messages>\n<a/>\n", TreeFormat::kXml, "does not end", 3},
      {"<messages><a/></other>", TreeFormat::kXml, "mismatched end tag", 1},
      {"", TreeFormat::kXml, "XML tree", 0},
      {"junk\n<a/>", TreeFormat::kXml, "text outside the root element", 1},
      {"<a/>\n junk", TreeFormat::kXml, "text outside the root element", 2},
      {"<a/>\n<b/>", TreeFormat::kXml, "a second root element", 2},
      {"<messages></messages>\n<b/>", TreeFormat::kXml, "a second root element", 2},
  };
  for (const MalformedCase& c : cases) {
    std::istringstream in(c.text);
    // Built outside the try block, so with a given format the errors have to come from next; one
    // thrown by the constructor would end the test at that row.
    TreeReader reader(in, c.format);
    try {
      readAll(reader);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const RenderError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expectedPart), std::string::npos)
          << c.text << " -> " << error.what();
      if (c.line > 0) {
        EXPECT_EQ(error.line(), c.line) << c.text << " -> " << error.what();
      }
    }
  }
}

TEST(TreeReaderTest, HandWrittenJsonGivesTheTreeItSays) {
  Node valueOnly;
  valueOnly.type = NodeType::kValue;
  valueOnly.name = u"v";
  valueOnly.value = std::u16string(u"A\u00e9");
  const std::vector<std::pair<std::string, Node>> cases = {
      // Keys in any order, children first; an integer value without a type is name-value.
      {"{\"children\": [{\"value\": 7, \"name\": \"n\"}], \"type\": \"name\", \"name\": \"r\"}",
       named(u"r", {integer(u"n", 7)})},
      {"{\"name\": \"r\", \"children\": []}", named(u"r")},
      {"{\"name\": \"r\", \"children\": [{\"name\": \"a\", \"value\": -9223372036854775808},"
       " {\"name\": \"b\", \"value\": 9223372036854775807}, {\"name\": \"c\", \"value\": 0}]}",
       named(u"r", {integer(u"a", std::numeric_limits<int64_t>::min()),
                    integer(u"b", std::numeric_limits<int64_t>::max()), integer(u"c", 0)})},
      {"{\"type\": \"value\", \"name\": \"v\", \"value\": \"_x0041_\\u00e9\"}", valueOnly},
      // A key given twice: the last value counts, even where the first would be refused.
      {"{\"name\": \"a\", \"value\": \"x\", \"name\": \"b\"}", field(u"b", u"x")},
      {"{\"name\": 5, \"name\": \"ok\"}", named(u"ok")},
      {"{\"name\": \"r\", \"children\": [{\"name\": \"x\"}], "
       "\"children\": [{\"name\": \"y\"}, {\"name\": \"z\", \"value\": \"1\"}]}",
       named(u"r", {named(u"y"), field(u"z", u"1")})},
  };
  for (const auto& [text, expected] : cases) {
    for (const std::string& form : {text, "[" + text + ", " + text + "]"}) {
      std::vector<Node> read = readAll(form);
      ASSERT_EQ(read.size(), form[0] == '[' ? 2u : 1u) << form;
      for (const Node& tree : read) EXPECT_EQ(difference(expected, tree), "") << form;
    }
  }
}

long peakResidentKilobytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A tree is read into its Node without a document of the whole text beside it, and its text
// is not kept once it is read: the peak grows by about twice the text (text and Node), not
// the five times a document and the Node took.
TEST(TreeReaderTest, BigJsonTreeCostsAboutTwiceItsText) {
  std::string text = "{\"name\": \"ACORD\", \"type\": \"name\", \"children\": [";
  for (int s = 0; s < 20000; ++s) {
    text += std::string(s == 0 ? "" : ", ") + "{\"name\": \"_5BPI\", \"type\": \"name\", " +
            "\"children\": [";
    for (int f = 0; f < 12; ++f) {
      text += std::string(f == 0 ? "" : ", ") + "{\"name\": \"Field" + std::to_string(f) +
              "\", \"type\": \"name-value\", \"value\": \"000012345   \"}";
    }
    text += "]}";
  }
  text += "]}";
  const long textKb = static_cast<long>(text.size() / 1024);
  std::istringstream in(std::move(text));
  TreeReader reader(in);
  Node tree;
  const long before = peakResidentKilobytes();
  ASSERT_TRUE(reader.next(tree));
  const long grown = peakResidentKilobytes() - before;
  ASSERT_EQ(tree.children.size(), 20000u);
  EXPECT_EQ(difference(field(u"Field11", u"000012345   "), tree.children[19999].children[11]), "");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's room around each allocation is not the reader's memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's room around each allocation is not the reader's memory";
#endif
#endif
  EXPECT_LT(grown, 3 * textKb) << "KB more at the peak for " << textKb << " KB of text";
}

TEST(TreeReaderTest, TreesBeforeAFaultAreGivenFirst) {
  // The second element has a number as its name. Reading is incremental, so the first tree is
  // handed out before that error is met.
  std::istringstream in("[{\"name\": \"a\"}, {\"name\": 5}]");
  TreeReader reader(in);
  Node tree;
  ASSERT_TRUE(reader.next(tree));
  EXPECT_EQ(tree.name, u"a");
  // The error belongs to the call that reaches the bad tree; the caller has already had "a" and
  // may have used it.
  EXPECT_THROW(reader.next(tree), RenderError);
}

TEST(TreeReaderTest, DeepNestingIsRefusedNotOverflowed) {
  auto nestedXml = [](int levels) {
    std::string text;
    for (int i = 0; i <= levels; ++i) text += "<a>";
    for (int i = 0; i <= levels; ++i) text += "</a>";
    return text;
  };
  auto nestedJson = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"name\": \"a\", \"children\": [";
    text += "{\"name\": \"a\"}";
    for (int i = 0; i < levels; ++i) text += "]}";
    return text;
  };
  // Same limit as parseTrees: 1000 levels below the root are read, here with the format detected
  // from the text.
  EXPECT_EQ(readAll(nestedXml(1000)).size(), 1u);
  EXPECT_EQ(readAll(nestedJson(1000)).size(), 1u);
  for (int levels : {1001, 100000}) {
    // At 100000 levels the XML text is 100001 * 7 = 700007 bytes, so the nesting goes on long
    // after the limit is passed.
    for (const std::string& text : {nestedXml(levels), nestedJson(levels)}) {
      try {
        readAll(text);
        ADD_FAILURE() << levels;
      } catch (const RenderError& error) {
        // Both forms must give the same wording for this error, since one check serves the two
        // texts.
        EXPECT_NE(std::string(error.what()).find("nested deeper than 1000"), std::string::npos)
            << error.what();
      }
    }
  }
}

}  // namespace
}  // namespace host
