// The sample messages through acordhost and the real plug-in, with the metadata that talmek
// and korvath made from samples/. Expected trees and rows are worked out from the sample
// standard (samples/README.md) and the values scripts/make-samples puts into each message.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "samples_fixture.h"
#include "tests/terminal.h"

namespace samples_test {
namespace {

using json = nlohmann::json;
using MessagesTest = SamplesTest;

std::string blanks(size_t n) { return std::string(n, ' '); }

// The parser roots that `acordhost parse` printed: one object, or an array of them.
std::vector<json> roots(const std::string& out) {
  const json parsed = json::parse(out);
  if (parsed.is_array()) return std::vector<json>(parsed.begin(), parsed.end());
  return {parsed};
}

// The segment elements of a root as "A Tran(B C) D".
std::string outline(const json& root) {
  std::string text;
  for (const json& child : root.value("children", json::array())) {
    if (!text.empty()) text += " ";
    const std::string name = child["name"];
    text += name;
    if (name == "Tran") {
      std::string inner;
      for (const json& segment : child.value("children", json::array())) {
        if (!inner.empty()) inner += " ";
        inner += segment["name"].get<std::string>();
      }
      text += "(" + inner + ")";
    }
  }
  return text;
}

// Every field under `node` as (path below node, value), in tree order.
void flatten(const json& node, const std::string& prefix,
             std::vector<std::pair<std::string, std::string>>& out) {
  for (const json& child : node.value("children", json::array())) {
    const std::string path = prefix + child["name"].get<std::string>();
    if (child.contains("value")) {
      const json& value = child["value"];
      out.emplace_back(path, value.is_string() ? value.get<std::string>() : value.dump());
    }
    flatten(child, path + ".", out);
  }
}
std::vector<std::pair<std::string, std::string>> fields(const json& segment) {
  std::vector<std::pair<std::string, std::string>> out;
  flatten(segment, "", out);
  return out;
}

// The segment elements of a root in order, Tran elements opened.
std::vector<json> segments(const json& root) {
  std::vector<json> out;
  for (const json& child : root.value("children", json::array())) {
    if (child["name"] == "Tran") {
      for (const json& segment : child.value("children", json::array())) out.push_back(segment);
    } else {
      out.push_back(child);
    }
  }
  return out;
}

// The header fields of a long (30-column) segment header.
std::vector<std::pair<std::string, std::string>> longHeader(
    const std::string& code, const std::string& length, const std::string& version,
    const std::string& procIteration, const std::string& action) {
  const std::string proc = procIteration.empty() ? blanks(2) : procIteration.substr(0, 2);
  const std::string iteration = procIteration.empty() ? blanks(4) : procIteration.substr(2);
  return {{"Header.Identifier", code},     {"Header.Length", length},
          {"Header.Format", " "},          {"Header.Version", version},
          {"Header.Reserved", " "},        {"Header.ProcLevel", proc},
          {"Header.Iteration", iteration}, {"Header.Ref_Identifier", blanks(4)},
          {"Header.Ref_ProcLevel", blanks(2)}, {"Header.Ref_Iteration", blanks(4)},
          {"Header.ActionFlag", action},   {"Header.Spare", " "}};
}

std::vector<std::pair<std::string, std::string>> concat(
    std::vector<std::pair<std::string, std::string>> a,
    const std::vector<std::pair<std::string, std::string>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char* const kPolicyChange =
    "_1MHG Tran(_2TRG _2TCG BasicPolicyInfo VehicleInfo CoverageInfo) _3MTG";
const char* const kRenewal =
    "_1MHG Tran(_2TRG _2TCG BasicPolicyInfo InsuredInfo CoverageInfo CoverageInfo) _3MTG";
const char* const kCancellation = "_1MHG Tran(_2TRG _2TCG BasicPolicyInfo _5RMK) _3MTG";

struct GoodCase {
  const char* file;
  std::vector<std::string> outlines;  // one per message in the file
};

const std::vector<GoodCase>& goodCases() {
  static const std::vector<GoodCase> cases = {
      {"nbs-new-business.al3",
       {"_1MHG Tran(_2TRG _2TCG BasicPolicyInfo InsuredInfo DriverInfo VehicleInfo "
        "CoverageInfo CoverageInfo INSTALLMENT_PLAN _5RMK) _3MTG"}},
      {"pch-policy-change.al3", {kPolicyChange}},
      {"rwl-renewal.al3", {kRenewal}},
      {"xln-cancellation.al3", {kCancellation}},
      // A second 2TRG opens a second Tran.
      {"two-transactions.al3",
       {"_1MHG Tran(_2TRG _2TCG BasicPolicyInfo VehicleInfo CoverageInfo) "
        "Tran(_2TRG _2TCG BasicPolicyInfo _5RMK) _3MTG"}},
      {"rwl-renewal-compressed.al3", {kRenewal}},
      {"multi-three-messages.al3", {kPolicyChange, kRenewal, kCancellation}},
  };
  return cases;
}

TEST_F(MessagesTest, EveryGoodMessageParses) {
  for (const GoodCase& c : goodCases()) {
    SCOPED_TRACE(c.file);
    const RunResult parsed = host("parse", quote(message(std::string("good/") + c.file)));
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    EXPECT_EQ(parsed.err, "");
    const std::vector<json> trees = roots(parsed.out);
    ASSERT_EQ(trees.size(), c.outlines.size());
    for (size_t i = 0; i < trees.size(); ++i) {
      EXPECT_EQ(trees[i]["name"], "ACORD");
      EXPECT_EQ(outline(trees[i]), c.outlines[i]) << "message " << i;
    }
  }
}

TEST_F(MessagesTest, CancellationTreeHoldsTheMessageColumns) {
  const RunResult parsed = host("parse", quote(message("good/xln-cancellation.al3")));
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  const std::vector<json> segs = segments(roots(parsed.out).at(0));
  ASSERT_EQ(segs.size(), 6u);

  // 2TCG: the short header, then the version list as six VersionEntry groups.
  std::vector<std::pair<std::string, std::string>> versionList = {
      {"Header.Identifier", "2TCG"}, {"Header.Length", "131"}, {"Header.Format", " "},
      {"Header.Version", "1"},       {"Header.Reserved", " "},
      {"VersionEntry.STDNO", "910"}, {"VersionEntry.STDVR", "10"},
      {"VersionEntry.STDNO", "735"}, {"VersionEntry.STDVR", "05"}};
  for (int k = 2; k < 6; ++k) {
    versionList.emplace_back("VersionEntry.STDNO", blanks(3));
    versionList.emplace_back("VersionEntry.STDVR", blanks(2));
  }
  versionList.emplace_back("ZZZZZ", blanks(91));
  EXPECT_EQ(segs[2]["name"], "_2TCG");
  EXPECT_EQ(fields(segs[2]), versionList);

  // 5BPI: version character blank (found through the version list), signed amounts.
  EXPECT_EQ(segs[3]["name"], "BasicPolicyInfo");
  EXPECT_EQ(fields(segs[3]),
            concat(longHeader("5BPI", "120", " ", "010001", "D  "),
                   {{"POLNO", "PA2025007702   "}, {"LOBCD", "AUTOP"}, {"EFFDT", "20260715"},
                    {"EXPDT", "20270715"}, {"TERMM", "012"}, {"BILCD", "D"}, {"AUTOR", "N"},
                    {"WPREM", "+0000000000"}, {"CHGPR", "-0000041275"}, {"PRMFE", "0000000"},
                    {"ZZZZZ", blanks(20)}}));

  // 5RMK: found through its default version 10.
  EXPECT_EQ(segs[4]["name"], "_5RMK");
  EXPECT_EQ(fields(segs[4]),
            concat(longHeader("5RMK", "120", " ", "010001", "A  "),
                   {{"RMKSQ", "001"}, {"RMKDT", "20270312"},
                    {"RMKTX", "Insured sold the vehicle, cancelled pro rata on 03/15/2027  "},
                    {"ZZZZZ", blanks(19)}}));

  // 3MTG: six segments, one transaction, no written premium.
  EXPECT_EQ(segs[5]["name"], "_3MTG");
  EXPECT_EQ(fields(segs[5]), concat(longHeader("3MTG", "060", "1", "", blanks(3)),
                                    {{"SEGCT", "00006"}, {"TRNCT", "001"},
                                     {"PRMTT", "+000000000000"}, {"ZZZZZ", blanks(9)}}));
}

TEST_F(MessagesTest, RepeatedFieldAndGroupsBecomeSiblingsOfOneName) {
  const RunResult parsed = host("parse", quote(message("good/nbs-new-business.al3")));
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  const std::vector<json> segs = segments(roots(parsed.out).at(0));
  ASSERT_EQ(segs.size(), 12u);

  // 5INS: PHONE twice (one entry with two occurrences), ADDRL and ADDRL_05.
  std::vector<std::pair<std::string, std::string>> insured = fields(segs[4]);
  insured.erase(insured.begin(), insured.begin() + 12);  // the header
  EXPECT_EQ(insured,
            (std::vector<std::pair<std::string, std::string>>{
                {"NAMTY", "P"}, {"INSNM", "Daniel R Holloway" + blanks(23)},
                {"ADDRL", "418 Birchwood Lane" + blanks(12)}, {"ADDRL_05", "Apt 2B" + blanks(24)},
                {"CITY", "Fairview Heights    "}, {"STATE", "IL"}, {"ZIP", "622081234"},
                {"BRTDT", "19840312"}, {"PHONE", "6185550142"}, {"PHONE", "6185550199"},
                {"MARST", "M"}, {"EMPFL", "Y"}, {"ZZZZZ", blanks(8)}}));

  // 5DRV: three Violation groups, the first filled, the other two blank.
  std::vector<std::pair<std::string, std::string>> driver = fields(segs[5]);
  driver.erase(driver.begin(), driver.begin() + 12 + 6);  // header, driver fields
  EXPECT_EQ(driver, (std::vector<std::pair<std::string, std::string>>{
                        {"Violation.VIODT", "20240611"}, {"Violation.VIOCD", "SPD1"},
                        {"Violation.VIOPT", "02"},
                        {"Violation.VIODT", blanks(8)}, {"Violation.VIOCD", blanks(4)},
                        {"Violation.VIOPT", blanks(2)},
                        {"Violation.VIODT", blanks(8)}, {"Violation.VIOCD", blanks(4)},
                        {"Violation.VIOPT", blanks(2)},
                        {"ZZZZZ", blanks(9)}}));
}

TEST_F(MessagesTest, CopybookSegmentCarriesPackedBytesAsCharacters) {
  const RunResult parsed = host("parse", quote(message("good/nbs-new-business.al3")));
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  const json plan = segments(roots(parsed.out).at(0)).at(9);
  ASSERT_EQ(plan["name"], "INSTALLMENT_PLAN");
  std::vector<std::pair<std::string, std::string>> got = fields(plan);
  // Header members as the copybook names them.
  ASSERT_GE(got.size(), 12u);
  EXPECT_EQ(got[0], std::make_pair(std::string("PAY_SEGMENT_HEADER.PAY_SEG_CODE"),
                                   std::string("5PAY")));
  EXPECT_EQ(got[1], std::make_pair(std::string("PAY_SEGMENT_HEADER.PAY_SEG_LENGTH"),
                                   std::string("120")));
  got.erase(got.begin(), got.begin() + 12);
  // Packed 1234.56 is the bytes 01 23 45 6C: in code page 437 U+0001, '#', 'E', 'l'.
  // Packed 308.64 is 30 86 4C: '0', U+00E5 (0x86), 'L'. The account keeps its card
  // view's bytes; the REDEFINES members are not in the tree.
  const std::string due = "0\xc3\xa5L";  // UTF-8 of U+0030 U+00E5 U+004C
  std::vector<std::pair<std::string, std::string>> expected = {
      {"PAY_PLAN_CODE", "Q4"}, {"PAY_INSTALLMENTS", "04"},
      {"PAY_TOTAL_AMOUNT", std::string("\x01#El")}};
  for (const char* date : {"20270201", "20270501", "20270801", "20271101"}) {
    expected.emplace_back("PAY_SCHEDULE.PAY_DUE_DATE", date);
    expected.emplace_back("PAY_SCHEDULE.PAY_DUE_AMOUNT", due);
    expected.emplace_back("PAY_SCHEDULE.PAY_PAID_FLAG", "N");
  }
  expected.emplace_back("PAY_METHOD", "C");
  expected.emplace_back("PAY_ACCOUNT", "VI411111111111111");
  expected.emplace_back("FILLER", blanks(16));
  EXPECT_EQ(got, expected);
}

struct BadCase {
  const char* file;
  const char* message;  // message index and offset in the file as acordhost names them
  const char* number;
  const char* function;
  const char* trace;
};

TEST_F(MessagesTest, EveryBadMessageIsRejectedWithItsOwnNumber) {
  // Offsets in the inserts: 1MHG 120 + 2TRG 120 + 2TCG 131 = 371 for 5BPI; + 5BPI 120 for
  // the 5XYZ segment (491); + 5INS 200 + 6CVA 90 = 781 for the second 6CVA.
  const BadCase cases[] = {
      {"no-message-header.al3", "message 0 at byte offset 0", "0xcfff000a",
       "checkMessageFormat", "No message header group found"},
      {"no-transaction-header.al3", "message 0 at byte offset 0", "0xcfff000c",
       "checkMessageFormat", "No transaction header group found"},
      {"no-message-trailer.al3", "message 0 at byte offset 0", "0xcfff000b",
       "checkMessageFormat", "No message trailer group found"},
      {"bad-segment-length.al3", "message 0 at byte offset 0", "0xcfff0014",
       "getSegmentLength", "Invalid segment length     for segment 5BPI"},
      {"length-past-end.al3", "message 0 at byte offset 0", "0xcfff0014",
       "checkMessageFormat", "Invalid length (990) found at offset (781)"},
      // acordhost splits after the trailer and its CR LF, so the text after it is a
      // message of its own (at byte 931 + 2) that does not start with 1MHG.
      {"junk-after-trailer.al3", "message 1 at byte offset 933", "0xcfff000a",
       "checkMessageFormat", "No message header group found"},
      {"unknown-segment.al3", "message 0 at byte offset 0", "0xcfff0017", "parseMessage",
       "Error getting meta data for segment 5XYZ at offset 491"},
      {"length-mismatch.al3", "message 0 at byte offset 0", "0xcfff0018", "parseMessage",
       "Segment length (118) does not match copybook length (120)"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult parsed = host("parse", quote(message(std::string("bad/") + c.file)));
    EXPECT_EQ(parsed.exitCode, 2);
    const std::string where = std::string(c.file) + ": " + c.message + ": exception ";
    EXPECT_NE(parsed.err.find(where + c.number + " in " + c.function), std::string::npos)
        << parsed.err;
    EXPECT_NE(parsed.err.find(c.trace), std::string::npos) << parsed.err;
  }
}

TEST_F(MessagesTest, JunkAfterTheTrailerOfAWholeFileIsRejectedByTheFraming) {
  // Handed over whole, the renewal and the text after it are one bitstream: after the
  // trailer and CR LF the check stands at 931 + 2 = 933 of 954 characters (19 of text and
  // another CR LF follow).
  const RunResult parsed =
      host("parse", "--whole " + quote(message("bad/junk-after-trailer.al3")));
  EXPECT_EQ(parsed.exitCode, 2);
  EXPECT_NE(parsed.err.find("junk-after-trailer.al3: message 0 at byte offset 0: exception "
                            "0xcfff0015 in checkMessageFormat"),
            std::string::npos)
      << parsed.err;
  EXPECT_NE(parsed.err.find("Lengths do not match 933 954"), std::string::npos) << parsed.err;
  // No tree: the only message was rejected.
  EXPECT_TRUE(parsed.out.empty() || roots(parsed.out).empty()) << parsed.out;
}

TEST_F(MessagesTest, RejectionsAreCountedByTheFramingOnly) {
  // Counted: no 1MHG (the junk), no 2TRG, no 3MTG, the blank length field. Not counted:
  // the segment past the end, the unknown segment, the length mismatch. messageCount: the
  // three messages that passed the framing (renewal before the junk, unknown segment,
  // length mismatch); segments taken: 8 + 5 + 4.
  const RunResult parsed =
      host("parse", quote(message("bad").string()) + " --mgmt STATS");
  EXPECT_EQ(parsed.exitCode, 2);
  const std::vector<json> trees = roots(parsed.out);
  ASSERT_FALSE(trees.empty());
  std::map<std::string, std::string> stats;
  for (const auto& [path, value] : fields(trees.back())) stats[path] = value;
  EXPECT_EQ(stats["Statistics.messages.invalidMsgCount"], "5");
  EXPECT_EQ(stats["Statistics.messages.messageCount"], "3");
  EXPECT_EQ(stats["Statistics.messages.segmentCount"], "17");
}

// The bytes a written tree must reproduce: the message without the CR LF after it.
struct RoundTripCase {
  const char* file;
  std::vector<const char*> expected;  // files whose concatenation the write gives
};

TEST_F(MessagesTest, EveryGoodMessageWritesBackByteForByte) {
  const RoundTripCase cases[] = {
      {"nbs-new-business.al3", {"nbs-new-business.al3"}},
      {"pch-policy-change.al3", {"pch-policy-change.al3"}},
      {"rwl-renewal.al3", {"rwl-renewal.al3"}},
      {"xln-cancellation.al3", {"xln-cancellation.al3"}},
      {"two-transactions.al3", {"two-transactions.al3"}},
      // The writer compresses nothing: the compressed renewal comes back expanded.
      {"rwl-renewal-compressed.al3", {"rwl-renewal.al3"}},
      {"multi-three-messages.al3",
       {"pch-policy-change.al3", "rwl-renewal.al3", "xln-cancellation.al3"}},
  };
  for (const RoundTripCase& c : cases) {
    for (const char* format : {"json", "xml"}) {
      SCOPED_TRACE(std::string(c.file) + " as " + format);
      const RunResult parsed = host("parse", std::string("--format ") + format + " " +
                                                 quote(message(std::string("good/") + c.file)));
      ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
      const fs::path tree = work() / (std::string("tree.") + format);
      writeFile(tree, parsed.out);
      const RunResult written = host("write", quote(tree.string()) + " --output out.al3");
      ASSERT_EQ(written.exitCode, 0) << written.err;
      std::string expected;
      for (const char* part : c.expected) expected += readFile(message(std::string("good/") + part));
      EXPECT_TRUE(readFile(work() / "out.al3") == expected);
    }
  }
}

TEST_F(MessagesTest, RoundtripCommandAgreesForEveryGoodFile) {
  const RunResult checked = host("roundtrip", quote(message("good").string()));
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}

TEST_F(MessagesTest, CodePage500GivesTheSameTreeAndWritesBackInCodePage500) {
  const RunResult ascii = host("parse", quote(message("good/xln-cancellation.al3")));
  const RunResult ebcdic =
      host("parse", "--ccsid 500 " + quote(message("cp500/xln-cancellation-cp500.al3")));
  ASSERT_EQ(ascii.exitCode, 0) << ascii.err;
  ASSERT_EQ(ebcdic.exitCode, 0) << ebcdic.err;
  EXPECT_EQ(json::parse(ebcdic.out), json::parse(ascii.out));

  writeFile(work() / "cp500.json", ebcdic.out);
  const RunResult written =
      host("write", "--ccsid 500 " + quote((work() / "cp500.json").string()) +
                        " --output out500.al3");
  ASSERT_EQ(written.exitCode, 0) << written.err;
  EXPECT_TRUE(readFile(work() / "out500.al3") ==
              readFile(message("cp500/xln-cancellation-cp500.al3")));
  // Read as code page 437 the same bytes are no message at all.
  const RunResult wrongPage = host("parse", quote(message("cp500/xln-cancellation-cp500.al3")));
  EXPECT_EQ(wrongPage.exitCode, 2);
  EXPECT_NE(wrongPage.err.find("0xcfff000a"), std::string::npos) << wrongPage.err;
}

TEST_F(MessagesTest, MultiMessageFileGivesEachMessageAsItsOwnBitstream) {
  const RunResult multi = host("parse", quote(message("good/multi-three-messages.al3")));
  ASSERT_EQ(multi.exitCode, 0) << multi.err;
  const std::vector<json> trees = roots(multi.out);
  ASSERT_EQ(trees.size(), 3u);
  // Each is the tree of the single-message file it was made from; the second is the
  // compressed renewal, expanded.
  const char* singles[] = {"pch-policy-change.al3", "rwl-renewal.al3", "xln-cancellation.al3"};
  for (size_t i = 0; i < 3; ++i) {
    const RunResult single = host("parse", quote(message(std::string("good/") + singles[i])));
    ASSERT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(trees[i], json::parse(single.out)) << singles[i];
  }
}

TEST_F(MessagesTest, BatchWithOneBadMessageGoesOnAndFailsAtTheEnd) {
  fs::copy_file(message("mixed/batch-second-bad.al3"), work() / "batch.al3");
  const RunResult parsed = run(program("acordhost") + " parse --metadata " +
                                   quote(meta().string()) + " batch.al3",
                               work());
  EXPECT_EQ(parsed.exitCode, 2);
  // pch (761 bytes) and CR LF come first; the rejected message starts at byte 763.
  EXPECT_NE(parsed.err.find("batch.al3: message 1 at byte offset 763: exception 0xcfff0017 "
                            "in parseMessage"),
            std::string::npos)
      << parsed.err;
  const std::vector<json> trees = roots(parsed.out);
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(outline(trees[0]), kPolicyChange);
  EXPECT_EQ(outline(trees[1]), kCancellation);
}

TEST_F(MessagesTest, CsvHasOneRowPerField) {
  fs::copy_file(message("good/xln-cancellation.al3"), work() / "xln.al3");
  const RunResult csv = run(program("acordhost") + " parse --format csv --metadata " +
                                quote(meta().string()) + " xln.al3",
                            work());
  ASSERT_EQ(csv.exitCode, 0) << csv.err;

  std::vector<std::string> rows;
  for (size_t at = 0; at < csv.out.size();) {
    const size_t end = csv.out.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every row ends with CR LF";
    rows.push_back(csv.out.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "file,message,segment,code,path,occurrence,value");
  // Fields per segment: 12 header fields (5 in the short header of 2TCG) and the data
  // fields: 1MHG 11, 2TRG 10, 2TCG 6 x 2 + 1, 5BPI 11, 5RMK 4, 3MTG 4.
  const std::map<std::string, size_t> perSegment = {
      {"0,1MHG", 23}, {"1,2TRG", 22}, {"2,2TCG", 18}, {"3,5BPI", 23}, {"4,5RMK", 16},
      {"5,3MTG", 16}};
  std::map<std::string, size_t> counted;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].rfind("xln.al3,0,", 0), 0u) << rows[i];
    const std::string rest = rows[i].substr(10);
    counted[rest.substr(0, rest.find(',', rest.find(',') + 1))]++;
  }
  EXPECT_EQ(counted, perSegment);
  EXPECT_EQ(rows.size(), 1 + 23 + 22 + 18 + 23 + 16 + 16);

  // The trailer's rows, in order: path from the segment element, occurrence among the
  // same-named siblings, values quoted when they hold blanks at an end or a comma.
  const std::vector<std::string> trailer(rows.end() - 16, rows.end());
  const std::vector<std::string> expected = {
      "xln.al3,0,5,3MTG,_3MTG.Header.Identifier,0,3MTG",
      "xln.al3,0,5,3MTG,_3MTG.Header.Length,0,060",
      "xln.al3,0,5,3MTG,_3MTG.Header.Format,0,\" \"",
      "xln.al3,0,5,3MTG,_3MTG.Header.Version,0,1",
      "xln.al3,0,5,3MTG,_3MTG.Header.Reserved,0,\" \"",
      "xln.al3,0,5,3MTG,_3MTG.Header.ProcLevel,0,\"  \"",
      "xln.al3,0,5,3MTG,_3MTG.Header.Iteration,0,\"    \"",
      "xln.al3,0,5,3MTG,_3MTG.Header.Ref_Identifier,0,\"    \"",
      "xln.al3,0,5,3MTG,_3MTG.Header.Ref_ProcLevel,0,\"  \"",
      "xln.al3,0,5,3MTG,_3MTG.Header.Ref_Iteration,0,\"    \"",
      "xln.al3,0,5,3MTG,_3MTG.Header.ActionFlag,0,\"   \"",
      "xln.al3,0,5,3MTG,_3MTG.Header.Spare,0,\" \"",
      "xln.al3,0,5,3MTG,_3MTG.SEGCT,0,00006",
      "xln.al3,0,5,3MTG,_3MTG.TRNCT,0,001",
      "xln.al3,0,5,3MTG,_3MTG.PRMTT,0,+000000000000",
      "xln.al3,0,5,3MTG,_3MTG.ZZZZZ,0,\"         \"",
  };
  EXPECT_EQ(trailer, expected);
  // The remark has a comma, and the two fillers of 1MHG count their occurrences.
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      "xln.al3,0,4,5RMK,_5RMK.RMKTX,0,\"Insured sold the vehicle, cancelled "
                      "pro rata on 03/15/2027  \""),
            rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "xln.al3,0,0,1MHG,_1MHG.ZZZZZ,1,\"      \""),
            rows.end());
}

TEST_F(MessagesTest, CsvOfRepeatedGroupsNumbersTheGroups) {
  fs::copy_file(message("good/nbs-new-business.al3"), work() / "nbs.al3");
  const RunResult csv = run(program("acordhost") + " parse --format csv --metadata " +
                                quote(meta().string()) + " nbs.al3",
                            work());
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  // 5DRV is segment 5; its second Violation group is written Violation[1].
  for (const char* row : {"nbs.al3,0,5,5DRV,DriverInfo.Violation.VIOCD,0,SPD1\r\n",
                          "nbs.al3,0,5,5DRV,DriverInfo.Violation[1].VIOCD,0,\"    \"\r\n",
                          "nbs.al3,0,4,5INS,InsuredInfo.PHONE,1,6185550199\r\n"}) {
    EXPECT_NE(csv.out.find(row), std::string::npos) << row;
  }
}

TEST_F(MessagesTest, StatisticsAndCacheAfterParsingEveryGoodFile) {
  const RunResult parsed = host(
      "parse", quote(message("good").string()) + " --mgmt STATS --mgmt CACHSTAT");
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  const std::vector<json> trees = roots(parsed.out);
  // 9 messages (the multi-message file holds 3), then the two replies.
  ASSERT_EQ(trees.size(), 9u + 2u);

  std::map<std::string, std::string> stats;
  for (const auto& [path, value] : fields(trees[9])) stats[path] = value;
  // Segments: nbs 12, pch 7, rwl 8, xln 6, two transactions 11, compressed 8, multi 21.
  EXPECT_EQ(stats["Statistics.messages.messageCount"], "9");
  EXPECT_EQ(stats["Statistics.messages.compressedMessages"], "2");
  EXPECT_EQ(stats["Statistics.messages.segmentCount"], "73");
  EXPECT_EQ(stats["Statistics.messages.invalidMsgCount"], "0");
  EXPECT_EQ(stats["Statistics.messages.writeCount"], "0");
  // Eleven distinct .mtd files, each loaded once; one acquisition per segment.
  EXPECT_EQ(stats["Statistics.cache.filesOpened"], "11");
  EXPECT_EQ(stats["Statistics.cache.filesRemoved"], "0");
  EXPECT_EQ(stats["Statistics.cache.filesMax"], "11");
  EXPECT_EQ(stats["Statistics.cache.useCounter"], "73");

  std::map<std::string, std::string> cached;  // file name -> length
  const json& status = trees[10].at("children").at(0);
  ASSERT_EQ(status["name"], "CacheStatus");
  for (const json& entry : status.at("children")) {
    std::map<std::string, std::string> f;
    for (const auto& [path, value] : fields(entry)) f[path] = value;
    EXPECT_EQ(f["UseCount"], "0");
    EXPECT_EQ(f["Flags"], "0");
    cached[f["FileName"]] = f["Length"];
  }
  const std::map<std::string, std::string> expected = {
      {"1MHG1", "120"}, {"2TRG1", "120"}, {"2TCG1", "131"}, {"5BPI2", "120"},
      {"5INS2", "200"}, {"5DRV2", "140"}, {"5VEH2", "120"}, {"6CVA2", "90"},
      {"5RMK10", "120"}, {"3MTG1", "60"}, {"5PAY", "120"}};
  EXPECT_EQ(cached, expected);
}

TEST_F(MessagesTest, StatisticsFileAfterParsingEveryGoodFile) {
  const fs::path file = work() / "stats.bin";
  const RunResult parsed = host("parse", quote(message("good").string()) + " --mgmt DUMPSTAT",
                                "ACORD_STAT_FILE=" + quote(file.string()));
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  // One 112-byte record, rewritten when the last context goes at exit; the counts are
  // those of the STATS test above (management messages are not counted).
  const std::string record = readFile(file);
  ASSERT_EQ(record.size(), 112u);
  EXPECT_EQ(int32At(record, 0), 0);    // reserved
  EXPECT_EQ(int32At(record, 20), 9);   // messageCount
  EXPECT_EQ(int32At(record, 24), 73);  // segmentCount
  EXPECT_EQ(int32At(record, 28), 0);   // writeCount
  EXPECT_EQ(int32At(record, 32), 2);   // compressedMessages
  EXPECT_EQ(int32At(record, 36), 0);   // invalidMsgCount
  // messageSizeTotal: the bytes of the 9 messages, each split message with its CR LF:
  // 1431 + 761 + 931 + 671 + 1252 + 590 + (763 + 592 + 673).
  EXPECT_EQ(int32At(record, 40), 7664);
  EXPECT_EQ(int32At(record, 88), 73);  // useCounter: one acquisition per segment
  EXPECT_EQ(int32At(record, 92), 11);  // filesOpened
  EXPECT_EQ(int32At(record, 96), 0);   // filesRemoved
  EXPECT_EQ(int32At(record, 100), 11); // filesMax
}

TEST_F(MessagesTest, FlushOfACodeDropsEveryVersionOfIt) {
  // After a parse of the cancellation, FLUSH 5RMK frees the slot of
  // 5RMK10.mtd (the prefix is the code alone) and leaves the others loaded.
  const RunResult parsed =
      host("parse", quote(message("good/xln-cancellation.al3")) + " --mgmt FLUSH:5RMK");
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  const std::vector<json> trees = roots(parsed.out);
  ASSERT_EQ(trees.size(), 2u);
  const json& status = trees[1].at("children").at(0);
  ASSERT_EQ(status["name"], "CacheStatus");
  std::set<std::string> loaded;
  for (const json& entry : status.at("children")) {
    for (const auto& [path, value] : fields(entry)) {
      if (path == "FileName") loaded.insert(value);
    }
  }
  EXPECT_EQ(loaded, (std::set<std::string>{"1MHG1", "2TRG1", "2TCG1", "5BPI2", "3MTG1"}));
}

TEST_F(MessagesTest, IgnoringFillersDropsTheirElementsAndStillWritesBack) {
  const std::string env = "ACORD_IGNORE_FILLER=1";
  const RunResult parsed = host("parse", quote(message("good/xln-cancellation.al3")), env);
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  std::set<std::string> names;
  for (const json& segment : segments(roots(parsed.out).at(0))) {
    for (const auto& [path, value] : fields(segment)) names.insert(path);
  }
  for (const char* filler : {"ZZZZZ", "ZZDEL", "Header.Reserved", "Header.Spare"}) {
    EXPECT_EQ(names.count(filler), 0u) << filler;
  }
  EXPECT_EQ(names.count("Header.Version"), 1u);
  // The fillers' columns are blank in the metadata's initial image, as in the message.
  writeFile(work() / "nofiller.json", parsed.out);
  const RunResult written =
      host("write", quote((work() / "nofiller.json").string()) + " --output nofiller.al3", env);
  ASSERT_EQ(written.exitCode, 0) << written.err;
  EXPECT_TRUE(readFile(work() / "nofiller.al3") ==
              readFile(message("good/xln-cancellation.al3")));
}

TEST_F(MessagesTest, ParallelParseKeepsTheOrderAndPrintsNoProgressToAFile) {
  const RunResult one = host("parse", quote(message("good").string()));
  const RunResult four = host("parse", "--jobs 4 " + quote(message("good").string()));
  ASSERT_EQ(one.exitCode, 0) << one.err;
  ASSERT_EQ(four.exitCode, 0) << four.err;
  EXPECT_TRUE(four.out == one.out);
  // Standard error is a file here, not a terminal: no progress line, only the summary line
  // of a run over several files.
  EXPECT_EQ(four.err.rfind("acordhost: summary: files 7, messages 9, rejected 0, tolerated 0, ", 0),
            0u)
      << four.err;
  EXPECT_EQ(four.err.find('\n'), four.err.size() - 1) << four.err;
}

TEST_F(MessagesTest, ProgressLineOnATerminal) {
  if (const auto reason = acord_test::noTerminalReason()) GTEST_SKIP() << *reason;
  // script(1) gives acordhost a terminal as standard error; the trees go to /dev/null.
  const std::string inner = program("acordhost") + " parse --jobs 2 --metadata " +
                            quote(meta().string()) + " " + quote(message("good").string()) +
                            " >/dev/null";
  const RunResult shown = run("script -qec " + quote(inner) + " /dev/null", work());
  EXPECT_EQ(shown.exitCode, 0) << shown.out;
  // The last state: 7 files, 9 messages (3 in the multi-message file), no error.
  EXPECT_NE(shown.out.find("files 7/7, messages 9, "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("MB/s, errors 0"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace samples_test
