// Trees to CSV rows: columns, paths, occurrences and RFC 4180 quoting, checked against text
// written out by hand.
#include "host/csv.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/cli/node_builders.h"

namespace host {
namespace {

using test::field;
using test::named;

TEST(CsvTest, OneRowPerFieldWithPathsAndOccurrences) {
  Node number;
  number.type = NodeType::kNameValue;
  number.name = u"N";
  number.value = int64_t{42};
  Node noValue;
  noValue.type = NodeType::kNameValue;
  noValue.name = u"E";
  Node root = named(u"R", {
      named(u"_1MHG", {field(u"Code", u"1MHG"), field(u"Len", u"010")}),
      named(u"Tran", {named(u"_2TRG", {named(u"G", {field(u"F", u"a,b"), field(u"F", u"c")}),
                                       named(u"G", {field(u"F", u" q\"x")}), number, noValue})}),
      named(u"_3MTG", {field(u"V", u""), field(u"L", u"two\r\nlines")}),
  });
  std::ostringstream out;
  writeCsvHeader(out);
  // The first two codes come from the bitstream; the third from the name _3MTG.
  writeCsvRows(out, "in,1.acd", 1, root, {"1MHG", "2TRG"});
  // Segment indexes count segments inside and outside Tran alike; the second G group is
  // G[1] in the path; the second F of the first group is occurrence 1; "a,b" and the value
  // with a leading blank and a quote are quoted, the quote doubled; so is the file name.
  EXPECT_EQ(out.str(),
            "file,message,segment,code,path,occurrence,value\r\n"
            "\"in,1.acd\",1,0,1MHG,_1MHG.Code,0,1MHG\r\n"
            "\"in,1.acd\",1,0,1MHG,_1MHG.Len,0,010\r\n"
            "\"in,1.acd\",1,1,2TRG,_2TRG.G.F,0,\"a,b\"\r\n"
            "\"in,1.acd\",1,1,2TRG,_2TRG.G.F,1,c\r\n"
            "\"in,1.acd\",1,1,2TRG,_2TRG.G[1].F,0,\" q\"\"x\"\r\n"
            "\"in,1.acd\",1,1,2TRG,_2TRG.N,0,42\r\n"
            "\"in,1.acd\",1,1,2TRG,_2TRG.E,0,\r\n"
            "\"in,1.acd\",1,2,3MTG,_3MTG.V,0,\r\n"
            "\"in,1.acd\",1,2,3MTG,_3MTG.L,0,\"two\r\nlines\"\r\n");
}

TEST(CsvTest, SegmentWithoutCodeOrUnderscoreNameHasEmptyCode) {
  Node root = named(u"R", {named(u"Header", {field(u"A", u"1")})});
  std::ostringstream out;
  writeCsvRows(out, "f", 0, root, {});
  EXPECT_EQ(out.str(), "f,0,0,,Header.A,0,1\r\n");
}

TEST(CsvTest, OccurrencesAmongManySiblings) {
  // Forty children alternating F and G, then a group G with a field: each name counts its own
  // occurrences, and the group is the twenty-first G, so its path is S.G[20].
  std::vector<Node> children;
  for (int i = 0; i < 40; ++i) children.push_back(field(i % 2 == 0 ? u"F" : u"G", u"v"));
  children.push_back(named(u"G", {field(u"H", u"x")}));
  Node root = named(u"R", {named(u"S", std::move(children))});
  std::ostringstream out;
  writeCsvRows(out, "f", 0, root, {"5ABC"});
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    expected += std::string("f,0,0,5ABC,S.") + (i % 2 == 0 ? "F" : "G") + "," +
                std::to_string(i / 2) + ",v\r\n";
  }
  expected += "f,0,0,5ABC,S.G[20].H,0,x\r\n";
  EXPECT_EQ(out.str(), expected);
  std::string appended = "before\n";
  appendCsvRows(appended, "f", 0, root, {"5ABC"});
  EXPECT_EQ(appended, "before\n" + expected);
}

TEST(CsvTest, FieldQuoting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},         {"", ""},
      {"a,b", "\"a,b\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"cr\r", "\"cr\r\""},       {"lf\n", "\"lf\n\""},
      {" lead", "\" lead\""},     {"trail ", "\"trail \""},
      {"in side", "in side"},     {"\"", "\"\"\"\""},
      {"a\"\"b", "\"a\"\"\"\"b\""}, {"x,\"", "\"x,\"\"\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(csvField(text), expected) << text;
}

}  // namespace
}  // namespace host
