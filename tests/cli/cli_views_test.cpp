// acordhost parse --view fields end to end: the real talmek converts samples/standard into a
// metadata directory (labels.tsv included), acordhost runs with the real Veskor.lil, and its
// outputs are compared byte for byte with what the typing rules give for a small message made
// here. Then the workbook read back with openpyxl, JSON Lines, the byte order mark, the
// formula guard of the tree's CSV, and the option combinations that are refused.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/printer.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/node_builders.h"

namespace {

namespace fs = std::filesystem;

using cli_test::quote;
using cli_test::Result;

// A segment: code, the three-digit length, format blank, the version character, then blanks to
// the 30 header columns, then the body.
std::string segment(const std::string& code, size_t length, char version,
                    const std::string& body) {
  std::string header = code + (length < 100 ? "0" : "") + std::to_string(length) + " " +
                       std::string(1, version);
  header.resize(30, ' ');
  std::string out = header + body;
  EXPECT_EQ(out.size(), length) << code;
  return out;
}

// text padded with blanks to n characters.
std::string pad(const std::string& text, size_t n) {
  EXPECT_LE(text.size(), n) << text;
  std::string out = text;
  out.resize(n, ' ');
  return out;
}

// One message over the demo standard's layouts (code page 437: 0x82 is e with acute).
const std::string kMessage =
    segment("1MHG", 120, '1',
            pad("=SUM(A1)", 10) + pad("", 10) + pad("020416", 8) + pad("????", 4) +
                pad("000000", 6) + "Y" + pad("Caf\x82, Inc.", 30) + pad("", 10) + "10" + "001" +
                pad("", 6)) +
    segment("2TRG", 120, '1',
            "NBS" + pad("", 5) + "20270230" + "0001" + pad("", 15) + pad("-ABC", 6) +
                pad("", 38) + "10" + pad("", 3) + "XXXXXX") +
    segment("5BPI", 120, ' ',
            pad("PA1", 15) + pad("", 5) + pad("020416", 8) + pad("690101", 8) + "012" + " " +
                "N" + "0000011500+" + "-0000012345" + "0000000" + pad("zzz", 20)) +
    segment("3MTG", 60, '1', "00004" "001" "+000000011500" + pad("", 9));

// What the rules make of kMessage, field by field (name, type, value, label):
//   1MHG: the header's Identifier, Length (numeric) and Version; SNDID text as it is (the
//   formula guard is for CSV only); RCVID blank and MSGTM all '?' left out; MSGDT 020416 a
//   YYMMDD date of 2002; MSGSQ zeros 0; TSTFL Y true; ORGNM text without its trailing blanks;
//   the fillers ZZZZZ left out; VERNO 10, TRNCT 1.
//   2TRG: TRNDT 20270230 is no valid date, so text; the ZZDEL filler is left out though it
//   holds data; COMPY "-ABC" text.
//   5BPI: its blank header fields left out; EXPDT 690101 is 1969; WPREM with a trailing sign
//   and two decimals 115.00; CHGPR with a leading sign -123.45; PRMFE zeros 0.00.
//   3MTG: PRMTT +000000011500 with two decimals 115.00.
const char* const kFieldsJson = R"~({
  "source": {"file": "small.al3", "member": null, "message": 0, "offset": 0},
  "segments": [
    {
      "id": 0,
      "code": "1MHG",
      "transaction": 0,
      "parent": null,
      "level": null,
      "iteration": null,
      "fields": [
        {"name": "SNDID", "value": "=SUM(A1)", "label": "Sender identification"},
        {"name": "MSGDT", "value": "2002-04-16", "label": "Message creation date"},
        {"name": "MSGSQ", "value": 0, "label": "Message sequence number"},
        {"name": "TSTFL", "value": true, "label": "Test message indicator"},
        {"name": "ORGNM", "value": "Café, Inc.", "label": "Originator name"},
        {"name": "VERNO", "value": 10, "label": "Standard release of the message header"},
        {"name": "TRNCT", "value": 1, "label": "Transactions in message"}
      ]
    },
    {
      "id": 1,
      "code": "2TRG",
      "transaction": 1,
      "parent": null,
      "level": null,
      "iteration": null,
      "fields": [
        {"name": "TRNTY", "value": "NBS", "text": "New Business", "label": "Transaction type"},
        {"name": "TRNDT", "value": "20270230", "label": "Transaction effective date"},
        {"name": "TRNSQ", "value": 1, "label": "Transaction sequence number"},
        {"name": "COMPY", "value": "-ABC", "label": "Company code"},
        {"name": "VERNO", "value": 10, "label": "Standard release of the transaction"}
      ]
    },
    {
      "id": 2,
      "code": "5BPI",
      "transaction": 1,
      "parent": null,
      "level": null,
      "iteration": null,
      "fields": [
        {"name": "POLNO", "value": "PA1", "label": "Policy number"},
        {"name": "EFFDT", "value": "2002-04-16", "label": "Policy effective date"},
        {"name": "EXPDT", "value": "1969-01-01", "label": "Policy expiration date"},
        {"name": "TERMM", "value": 12, "label": "Policy term in months"},
        {"name": "AUTOR", "value": false, "label": "Automatic renewal"},
        {"name": "WPREM", "value": 115.00, "label": "Written premium"},
        {"name": "CHGPR", "value": -123.45, "label": "Change in premium"},
        {"name": "PRMFE", "value": 0.00, "label": "Policy fee"}
      ]
    },
    {
      "id": 3,
      "code": "3MTG",
      "transaction": 0,
      "parent": null,
      "level": null,
      "iteration": null,
      "fields": [
        {"name": "SEGCT", "value": 4, "label": "Segments in message"},
        {"name": "TRNCT", "value": 1, "label": "Transactions in message"},
        {"name": "PRMTT", "value": 115.00, "label": "Premium total of the message"}
      ]
    }
  ]
}
)~";

const char* const kFieldsXml = R"~(<?xml version="1.0" encoding="UTF-8"?>
<message file="small.al3" index="0" offset="0">
  <segment id="0" code="1MHG" transaction="0">
    <field name="SNDID" type="text">=SUM(A1)</field>
    <field name="MSGDT" type="date">2002-04-16</field>
    <field name="MSGSQ" type="number">0</field>
    <field name="TSTFL" type="boolean">true</field>
    <field name="ORGNM" type="text">Café, Inc.</field>
    <field name="VERNO" type="number">10</field>
    <field name="TRNCT" type="number">1</field>
  </segment>
  <segment id="1" code="2TRG" transaction="1">
    <field name="TRNTY" type="text">NBS</field>
    <field name="TRNDT" type="text">20270230</field>
    <field name="TRNSQ" type="number">1</field>
    <field name="COMPY" type="text">-ABC</field>
    <field name="VERNO" type="number">10</field>
  </segment>
  <segment id="2" code="5BPI" transaction="1">
    <field name="POLNO" type="text">PA1</field>
    <field name="EFFDT" type="date">2002-04-16</field>
    <field name="EXPDT" type="date">1969-01-01</field>
    <field name="TERMM" type="number">12</field>
    <field name="AUTOR" type="boolean">false</field>
    <field name="WPREM" type="number">115.00</field>
    <field name="CHGPR" type="number">-123.45</field>
    <field name="PRMFE" type="number">0.00</field>
  </segment>
  <segment id="3" code="3MTG" transaction="0">
    <field name="SEGCT" type="number">4</field>
    <field name="TRNCT" type="number">1</field>
    <field name="PRMTT" type="number">115.00</field>
  </segment>
</message>
)~";

// The CSV rows of kMessage (file small.al3, message 0) without labels: the formula-like texts
// get their apostrophe, the text with a comma is quoted, numbers are plain.
std::string fieldsCsvRows(const std::string& file, size_t message) {
  // transaction, code, id, then name, label and value; the header's members are no rows.
  const std::string rows[] = {
      "0,1MHG,0,SNDID,,'=SUM(A1)",  "0,1MHG,0,MSGDT,,2002-04-16",   "0,1MHG,0,MSGSQ,,0",
      "0,1MHG,0,TSTFL,,true",       "0,1MHG,0,ORGNM,,\"Café, Inc.\"", "0,1MHG,0,VERNO,,10",
      "0,1MHG,0,TRNCT,,1",          "1,2TRG,1,TRNTY,,NBS",          "1,2TRG,1,TRNDT,,20270230",
      "1,2TRG,1,TRNSQ,,1",          "1,2TRG,1,COMPY,,'-ABC",        "1,2TRG,1,VERNO,,10",
      "1,5BPI,2,POLNO,,PA1",        "1,5BPI,2,EFFDT,,2002-04-16",   "1,5BPI,2,EXPDT,,1969-01-01",
      "1,5BPI,2,TERMM,,12",         "1,5BPI,2,AUTOR,,false",        "1,5BPI,2,WPREM,,115.00",
      "1,5BPI,2,CHGPR,,-123.45",    "1,5BPI,2,PRMFE,,0.00",         "0,3MTG,3,SEGCT,,4",
      "0,3MTG,3,TRNCT,,1",          "0,3MTG,3,PRMTT,,115.00",
  };
  std::string out;
  for (const std::string& row : rows) {
    // No member (no archive), offset 0; no parent, level or iteration (blank headers).
    const size_t id = row.find(',', row.find(',') + 1);
    const size_t name = row.find(',', id + 1);
    out += file + ",," + std::to_string(message) + ",0," + row.substr(0, name) + ",,,," +
           row.substr(name + 1) + ",\r\n";
  }
  return out;
}

const std::string kCsvHeader =
    "file,member,message,offset,transaction,code,id,parent,level,iteration,name,label,value,text\r\n";

class FieldsViewRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/acordhost_views_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = new fs::path(pattern);
    ASSERT_TRUE(cli_test::makeSampleMetadata(*dir_, ACORD_SAMPLES_DIR, ACORD_BIN_DIR, true));
    ASSERT_TRUE(fs::exists(*dir_ / "meta" / "labels.tsv"));
    std::ofstream(*dir_ / "small.al3", std::ios::binary) << kMessage;
    // A file whose name a spreadsheet would run as a formula.
    std::ofstream(*dir_ / "=x.al3", std::ios::binary) << kMessage;
    // A message cut off after its third segment: no trailer.
    std::ofstream(*dir_ / "bad.al3", std::ios::binary) << kMessage.substr(0, 360);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  // acordhost parse in the test directory (so that file names are as given), with the real
  // plug-in and the talmek metadata.
  static Result parse(const std::string& words) {
    return cli_test::runShell("cd " + quote(dir_->string()) + " && " + quote(ACORDHOST_BINARY) +
                                  " parse --plugin " + quote(VESKOR_LIL) + " --metadata meta " +
                                  words,
                              *dir_);
  }

  static fs::path* dir_;
};

fs::path* FieldsViewRun::dir_ = nullptr;

TEST_F(FieldsViewRun, JsonWithLabelsFromTalmek) {
  Result r = parse("--view fields --labels small.al3");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kFieldsJson);
  EXPECT_EQ(r.err, "");
}

TEST_F(FieldsViewRun, XmlWithoutLabels) {
  Result r = parse("--view fields --format xml small.al3");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, kFieldsXml);
}

TEST_F(FieldsViewRun, CsvRowsWithTheByteOrderMarkAndTheFormulaGuard) {
  Result r = parse("--view fields --format csv --bom small.al3 small.al3");
  EXPECT_EQ(r.code, 0) << r.err;
  // One header after the mark; the second file's message is message 0 of its file.
  EXPECT_EQ(r.out, "\xEF\xBB\xBF" + kCsvHeader + fieldsCsvRows("small.al3", 0) +
                       fieldsCsvRows("small.al3", 0));
  Result plain = parse("--view fields --format csv small.al3");
  EXPECT_EQ(plain.out, kCsvHeader + fieldsCsvRows("small.al3", 0)) << "no mark unless asked";
  // With labels, the label column holds them; a field without one leaves it empty.
  Result labelled = parse("--view fields --labels --format csv small.al3");
  EXPECT_NE(
      labelled.out.find("\r\nsmall.al3,,0,0,1,5BPI,2,,,,WPREM,Written premium,115.00,\r\n"),
      std::string::npos)
      << labelled.out;
  // A file name that reads as a formula is guarded too.
  Result named = parse("--view fields --format csv =x.al3");
  EXPECT_EQ(named.out.substr(kCsvHeader.size()).rfind("'=x.al3,,0,0,0,1MHG,0,,,,SNDID,,'=SUM(A1),\r\n", 0),
            0u)
      << named.out;
}

TEST_F(FieldsViewRun, CompactJsonIsOneMessagePerLine) {
  const std::string line =
      R"~({"source":{"file":"small.al3","member":null,"message":0,"offset":0},)~"
      R"~("segments":[{"id":0,"code":"1MHG","transaction":0,"parent":null,"level":null,)~"
      R"~("iteration":null,"fields":[)~"
      R"~({"name":"SNDID","value":"=SUM(A1)"},{"name":"MSGDT","value":"2002-04-16"},)~"
      R"~({"name":"MSGSQ","value":0},{"name":"TSTFL","value":true},)~"
      R"~({"name":"ORGNM","value":"Café, Inc."},{"name":"VERNO","value":10},)~"
      R"~({"name":"TRNCT","value":1}]},)~"
      R"~({"id":1,"code":"2TRG","transaction":1,"parent":null,"level":null,"iteration":null,)~"
      R"~("fields":[{"name":"TRNTY","value":"NBS"},{"name":"TRNDT","value":"20270230"},)~"
      R"~({"name":"TRNSQ","value":1},{"name":"COMPY","value":"-ABC"},{"name":"VERNO","value":10}]},)~"
      R"~({"id":2,"code":"5BPI","transaction":1,"parent":null,"level":null,"iteration":null,)~"
      R"~("fields":[{"name":"POLNO","value":"PA1"},)~"
      R"~({"name":"EFFDT","value":"2002-04-16"},{"name":"EXPDT","value":"1969-01-01"},)~"
      R"~({"name":"TERMM","value":12},{"name":"AUTOR","value":false},)~"
      R"~({"name":"WPREM","value":115.00},{"name":"CHGPR","value":-123.45},)~"
      R"~({"name":"PRMFE","value":0.00}]},)~"
      R"~({"id":3,"code":"3MTG","transaction":0,"parent":null,"level":null,"iteration":null,)~"
      R"~("fields":[{"name":"SEGCT","value":4},{"name":"TRNCT","value":1},)~"
      R"~({"name":"PRMTT","value":115.00}]}]})~"
      "\n";
  Result two = parse("--view fields --compact --jobs 2 small.al3 small.al3");
  EXPECT_EQ(two.code, 0) << two.err;
  EXPECT_EQ(two.out, line + line) << "no array around the lines";
  Result one = parse("--view fields --compact small.al3");
  EXPECT_EQ(one.out, line);

  // The tree view: each tree on one line, nothing between the tokens, strings as they are.
  Result trees = parse("--compact small.al3 small.al3");
  EXPECT_EQ(trees.code, 0) << trees.err;
  const size_t first = trees.out.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(trees.out.find('\n', first + 1), trees.out.size() - 1) << "two lines";
  EXPECT_EQ(trees.out.substr(0, first), trees.out.substr(first + 1, first));
  EXPECT_EQ(trees.out.rfind(R"~({"name":"ACORD","type":"name","children":[{"name":"_1MHG",)~"
                            R"~("type":"name","children":[{"name":"Header","type":"name",)~"
                            R"~("children":[{"name":"Identifier","type":"name-value","value":"1MHG"},)~",
                            0),
            0u)
      << trees.out.substr(0, 300);
  EXPECT_NE(trees.out.find(R"~({"name":"SNDID","type":"name-value","value":"=SUM(A1)  "})~"),
            std::string::npos);

  // A lone message that fails: JSON Lines of nothing is no line.
  Result bad = parse("--view fields --compact bad.al3");
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  Result badList = parse("--view fields bad.al3");
  EXPECT_EQ(badList.code, 2);
  EXPECT_EQ(badList.out, "[]\n") << "a lone message that failed prints an empty list";
}

// kMessage's 5BPI segment with columns 10-29 of its header set: level, iteration, parent.
std::string policyWithHeader(const std::string& columns) {
  const size_t at = kMessage.find("5BPI");
  std::string policy = kMessage.substr(at, 120);
  EXPECT_EQ(columns.size(), 20u);
  policy.replace(10, 20, columns);
  return policy;
}

TEST_F(FieldsViewRun, NestedViewFollowsTheParentReferences) {
  const size_t at = kMessage.find("5BPI");
  const std::string nested = kMessage.substr(0, at) +
                             policyWithHeader("010001" "          " "    ") +
                             policyWithHeader("020001" "5BPI010001" "    ") +
                             policyWithHeader("020002" "5INS010001" "    ") +
                             kMessage.substr(at + 120);
  std::ofstream(*dir_ / "nested.al3", std::ios::binary) << nested;
  Result r = parse("--view nested --compact nested.al3");
  ASSERT_EQ(r.code, 0) << r.err;
  auto head = [](const std::string& id, const std::string& parent, const std::string& level,
                 const std::string& iteration) {
    return "{\"id\":" + id + ",\"code\":\"5BPI\",\"transaction\":1,\"parent\":" + parent +
           ",\"level\":\"" + level + "\",\"iteration\":" + iteration + ",\"fields\":[";
  };
  // The second policy under the first; the third names an insured that is not there.
  const size_t first = r.out.find(head("2", "null", "01", "1"));
  const size_t child = r.out.find("]," "\"children\":[" + head("3", "2", "02", "1"));
  const size_t orphan = r.out.find("]}]}," + head("4", "null", "02", "2"));
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(child, std::string::npos) << r.out;
  EXPECT_NE(orphan, std::string::npos) << r.out;
  EXPECT_LT(first, child);
  EXPECT_LT(child, orphan);
  EXPECT_EQ(r.out.rfind("{\"source\":{\"file\":\"nested.al3\",\"member\":null,\"message\":0,"
                        "\"offset\":0},\"segments\":[{\"id\":0,\"code\":\"1MHG\"",
                        0),
            0u);
  EXPECT_EQ(r.out.find("\"transactions\":[{\"transaction\":1,\"segments\":[{\"id\":1,"),
            r.out.find("\"transactions\""));
  // The fields view and its CSV say the same, flat.
  Result csv = parse("--view fields --format csv nested.al3");
  EXPECT_NE(csv.out.find("\r\nnested.al3,,0,0,1,5BPI,3,2,02,1,POLNO,,PA1,\r\n"), std::string::npos)
      << csv.out;
  EXPECT_NE(csv.out.find("\r\nnested.al3,,0,0,1,5BPI,4,,02,2,POLNO,,PA1,\r\n"), std::string::npos);
  // XML nests the elements.
  Result xml = parse("--view nested --format xml nested.al3");
  EXPECT_NE(xml.out.find("    <field name=\"PRMFE\" type=\"number\">0.00</field>\n"
                         "      <segment id=\"3\" code=\"5BPI\" transaction=\"1\" parent=\"2\" "
                         "level=\"02\" iteration=\"1\">\n"),
            std::string::npos)
      << xml.out;
}

TEST_F(FieldsViewRun, CenturyPivot) {
  // EXPDT 690101: 1969 by default, 2069 when only 70 and above are 19YY.
  Result standard = parse("--view fields --format csv small.al3");
  EXPECT_NE(standard.out.find(",EXPDT,,1969-01-01,\r\n"), std::string::npos) << standard.out;
  Result moved = parse("--view fields --format csv --century-pivot 70 small.al3");
  EXPECT_EQ(moved.code, 0) << moved.err;
  EXPECT_NE(moved.out.find(",EXPDT,,2069-01-01,\r\n"), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find(",EFFDT,,2002-04-16,\r\n"), std::string::npos);
  for (const char* bad : {"100", "-1", "x"}) {
    Result r = parse(std::string("--view fields --century-pivot ") + bad + " small.al3");
    EXPECT_EQ(r.code, 1) << bad;
    EXPECT_NE(r.err.find("--century-pivot"), std::string::npos) << r.err;
  }
}

TEST_F(FieldsViewRun, TreeCsvGuardsFormulasAndTakesTheMark) {
  Result r = parse("--format csv --bom small.al3");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("\xEF\xBB\xBF" "file,message,segment,code,path,occurrence,value\r\n", 0),
            0u);
  // Values keep their blanks (and so are quoted); the apostrophe goes before them.
  EXPECT_NE(r.out.find("\r\nsmall.al3,0,0,1MHG,_1MHG.SNDID,0,\"'=SUM(A1)  \"\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\r\nsmall.al3,0,1,2TRG,_2TRG.COMPY,0,\"'-ABC  \"\r\n"),
            std::string::npos);
  // A sign before a digit is no formula.
  EXPECT_NE(r.out.find("\r\nsmall.al3,0,2,5BPI,BasicPolicyInfo.CHGPR,0,-0000012345\r\n"),
            std::string::npos);
  // The lossless forms keep the value as it is.
  Result json = parse("small.al3");
  EXPECT_NE(json.out.find("\"value\": \"=SUM(A1)  \""), std::string::npos);
}

std::string readWorkbook(const fs::path& path) {
  const std::string command = "/usr/bin/python3 " + quote(READ_WORKBOOK) + " " + quote(path.string());
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(cannot run python3)~";
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(FieldsViewRun, WorkbookReadBack) {
  const fs::path book = *dir_ / "out.xlsx";
  // --format xlsx alone chooses the fields view.
  Result r = parse("--labels --format xlsx --output out.xlsx small.al3");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "") << "a workbook prints nothing";
  // Sheets in the order the codes first appear (not sorted: 5BPI before 3MTG); the header
  // row with labels where the fields have them; numbers with their decimals, dates as dates,
  // booleans, and the formula-like text as text.
  const std::string fixed =
      "s:file | s:member | s:message | s:offset | s:transaction | s:id | s:parent | s:level | "
      "s:iteration | ";
  const std::string none = "- | - | - | - | - | - | - | - | - | ";
  // The field names head the columns, the labels stand in the second header row; no segment
  // here has a level, an iteration or a parent.
  const std::string expected =
      "sheet 1MHG\n" + fixed +
      "s:SNDID | s:MSGDT | s:MSGSQ | s:TSTFL | s:ORGNM | s:VERNO | s:TRNCT\n" + none +
      "s:Sender identification | s:Message creation date | s:Message sequence number | "
      "s:Test message indicator | s:Originator name | s:Standard release of the message header | "
      "s:Transactions in message\n"
      "s:small.al3 | - | n:0 | n:0 | n:0 | n:0 | - | - | - | s:=SUM(A1) | "
      "d:2002-04-16[yyyy-mm-dd] | n:0[0] | b:True | s:Café, Inc. | n:10[0] | n:1[0]\n"
      "sheet 2TRG\n" + fixed + "s:TRNTY | s:TRNTY.text | s:TRNDT | s:TRNSQ | s:COMPY | s:VERNO\n" +
      none + "s:Transaction type | - | s:Transaction effective date | s:Transaction sequence number | "
      "s:Company code | s:Standard release of the transaction\n"
      "s:small.al3 | - | n:0 | n:0 | n:1 | n:1 | - | - | - | s:NBS | s:New Business | "
      "s:20270230 | n:1[0] | s:-ABC | n:10[0]\n"
      "sheet 5BPI\n" + fixed +
      "s:POLNO | s:EFFDT | s:EXPDT | s:TERMM | s:AUTOR | s:WPREM | s:CHGPR | s:PRMFE\n" + none +
      "s:Policy number | s:Policy effective date | s:Policy expiration date | "
      "s:Policy term in months | s:Automatic renewal | s:Written premium | s:Change in premium | "
      "s:Policy fee\n"
      "s:small.al3 | - | n:0 | n:0 | n:1 | n:2 | - | - | - | s:PA1 | d:2002-04-16[yyyy-mm-dd] | "
      "d:1969-01-01[yyyy-mm-dd] | n:12[0] | b:False | n:115[0.00] | n:-123.45[0.00] | "
      "n:0[0.00]\n"
      "sheet 3MTG\n" + fixed + "s:SEGCT | s:TRNCT | s:PRMTT\n" + none +
      "s:Segments in message | s:Transactions in message | s:Premium total of the message\n"
      "s:small.al3 | - | n:0 | n:0 | n:0 | n:3 | - | - | - | n:4[0] | n:1[0] | n:115[0.00]\n";
  EXPECT_EQ(readWorkbook(book), expected);

  // Two files: one row per segment each, under the same sheets.
  Result two = parse("--view fields --format xlsx -o out.xlsx --jobs 3 small.al3 =x.al3");
  EXPECT_EQ(two.code, 0) << two.err;
  const std::string text = readWorkbook(book);
  EXPECT_NE(text.find("\ns:small.al3 | - | n:0 | n:0 | n:1 | n:2 | - | - | - | s:PA1 |"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\ns:=x.al3 | - | n:0 | n:0 | n:1 | n:2 | - | - | - | s:PA1 |"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("s:iteration | s:POLNO | s:EFFDT | s:EXPDT |"), std::string::npos)
      << "without labels one header row";
}

TEST_F(FieldsViewRun, WorkbookErrors) {
  // A rejected message is reported and left out; the workbook holds the others.
  Result partial = parse("--format xlsx --output part.xlsx bad.al3 small.al3");
  EXPECT_EQ(partial.code, 2);
  EXPECT_EQ(partial.err.rfind("acordhost: bad.al3: message 0 at byte offset 0: exception 0x", 0), 0u)
      << partial.err;
  const std::string text = readWorkbook(*dir_ / "part.xlsx");
  EXPECT_EQ(text.rfind("sheet 1MHG\n", 0), 0u) << text;
  EXPECT_EQ(text.find("bad.al3"), std::string::npos) << text;
  EXPECT_NE(text.find("\ns:small.al3 | - | n:0 | n:0 | n:0 | n:3 | - | - | - | n:4[0] |"),
            std::string::npos)
      << text;

  // A workbook that cannot be started stops the run before anything is parsed.
  fs::copy_file(*dir_ / "small.al3", *dir_ / "keep.xlsx", fs::copy_options::overwrite_existing);
  Result r = parse("--format xlsx --output missing/out.xlsx small.al3");
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.rfind("acordhost: cannot create a temporary file beside missing/out.xlsx: ", 0),
            0u)
      << r.err;
  // The output named as an input is refused before anything is parsed or written.
  Result same = parse("--format xlsx --output keep.xlsx small.al3 keep.xlsx");
  EXPECT_EQ(same.code, 1);
  EXPECT_EQ(same.err, "acordhost: parse: --output keep.xlsx is also an input\n");
  EXPECT_EQ(cli_test::readAll(*dir_ / "keep.xlsx"), kMessage);
}

TEST_F(FieldsViewRun, OptionsThatDoNotGoTogether) {
  struct Case {
    std::string words;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"--view fields --format xlsx small.al3", "--format xlsx needs --output FILE.xlsx"},
      {"--view tree --format xlsx -o out.xlsx small.al3",
       "--format xlsx writes the fields view, not --view tree"},
      {"--format xlsx -o - small.al3",
       "--format xlsx writes a file, not standard output (--output -)"},
      {"--view fields --output out.json small.al3",
       "--output is for --format xlsx; the other forms go to standard output"},
      {"--labels small.al3",
       "--labels needs --view fields or nested: the tree's forms are lossless and have no place "
       "for labels"},
      {"--view nested --format csv small.al3",
       "--view nested is a tree of segments: --format json or xml, not csv"},
      {"--view nested --format xlsx -o out.xlsx small.al3",
       "--format xlsx writes the fields view, not --view nested"},
      {"--view nested small.al3 --mgmt STATS",
       "--mgmt prints the replies as trees; it does not go with --view nested"},
      {"--view fields small.al3 --mgmt STATS",
       "--mgmt prints the replies as trees; it does not go with --view fields"},
      {"--view fields --format xml --compact small.al3", "--compact is for --format json"},
      {"--bom small.al3", "--bom is for --format csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    Result r = parse(c.words);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "acordhost: parse: " + c.reason + "\n");
    EXPECT_EQ(r.out, "");
  }
  Result bad = parse("--view leaves small.al3");
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("--view"), std::string::npos) << bad.err;
}

// The tree's CSV rows as a spreadsheet should see them, on a tree made here: segment names
// begin the path cells, codes come from the bitstream or from "_" names, and values.
TEST(TreeCsvGuard, EveryCellThatWouldRunAsAFormula) {
  using host::test::field;
  using host::test::named;
  const host::Node root = named(
      u"ACORD", {named(u"=SEG", {field(u"A", u"@x"), field(u"B", u"-1"), field(u"=C", u"\tT")}),
                 named(u"Tran", {named(u"_=ABCD", {field(u"C", u"+A"), field(u"D", u"a=b")})})});
  std::ostringstream out;
  acordhost::TreePrinter printer(out, "csv", true);
  EXPECT_EQ(printer.render(root, "-f", 0, {}),
            "'-f,0,0,,'=SEG.A,0,'@x\r\n"
            "'-f,0,0,,'=SEG.B,0,-1\r\n"
            "'-f,0,0,,'=SEG.=C,0,'\tT\r\n"  // a name inside a path is not at a cell's start
            "'-f,0,1,'=ABC,_=ABCD.C,0,'+A\r\n"
            "'-f,0,1,'=ABC,_=ABCD.D,0,a=b\r\n");
  // Codes read from the bitstream are guarded as they are.
  EXPECT_EQ(printer.render(root, "f", 2, {"@AB", "5BPI"}),
            "f,2,0,'@AB,'=SEG.A,0,'@x\r\n"
            "f,2,0,'@AB,'=SEG.B,0,-1\r\n"
            "f,2,0,'@AB,'=SEG.=C,0,'\tT\r\n"
            "f,2,1,5BPI,_=ABCD.C,0,'+A\r\n"
            "f,2,1,5BPI,_=ABCD.D,0,a=b\r\n");
  // The header, with the mark when asked.
  std::ostringstream marked;
  acordhost::TreePrinter withMark(marked, "csv", true, false, true);
  EXPECT_EQ(marked.str(), "\xEF\xBB\xBF" "file,message,segment,code,path,occurrence,value\r\n");
}

}  // namespace
