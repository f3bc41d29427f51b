// write --view fields over the samples with the real plug-in: the fixpoint (the view of what
// is written is the view it was written from) in JSON, CSV and xlsx, a workbook edited by
// openpyxl, the refusals on the command line, and the tree writer's checks of what it wrote.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "samples_fixture.h"

namespace samples_test {
namespace {

using json = nlohmann::json;

class FieldsWriteTest : public SamplesTest {
 protected:
  static std::string viewWithoutSource(const std::string& file, const std::string& tolerant);
};

// The fields view of a message file as JSON Lines, without each message's source (the file
// name and offsets are those of the file parsed).
std::string FieldsWriteTest::viewWithoutSource(const std::string& file, const std::string& tolerant) {
  const RunResult r = host("parse", tolerant + "--view fields --compact " + quote(file));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string out;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    json message = json::parse(r.out.substr(start, end - start));
    message.erase("source");
    out += message.dump() + "\n";
    start = end + 1;
  }
  return out;
}

TEST_F(FieldsWriteTest, WrittenViewParsesBackToTheSameViewInEveryForm) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(samplesDir() / "messages" / "good")) {
    files.push_back(entry.path().string());
  }
  files.push_back((samplesDir() / "messages" / "carrier" / "rwl-carrier-versions.al3").string());
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    const std::string tolerant = file.find("carrier") != std::string::npos ? "--tolerant-lengths " : "";
    const std::string original = viewWithoutSource(file, tolerant);
    for (const std::string form : {"json", "jsonl", "csv", "xlsx"}) {
      SCOPED_TRACE(file + " as " + form);
      const std::string view = (work() / ("view." + form)).string();
      const std::string written = (work() / "written.al3").string();
      const std::string options = form == "jsonl" ? "--compact " : "";
      const std::string format = form == "jsonl" ? "json" : form;
      const RunResult parsed =
          host("parse", tolerant + "--view fields " + options + "--format " + format + " " +
                            (form == "xlsx" ? "--output " + quote(view) + " " : "") + quote(file));
      ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
      if (form != "xlsx") writeFile(view, parsed.out);
      const RunResult wrote = host("write", tolerant + "--view fields " + quote(view) + " -o " + quote(written));
      ASSERT_EQ(wrote.exitCode, 0) << wrote.err;
      EXPECT_EQ(wrote.err, "");
      EXPECT_EQ(viewWithoutSource(written, tolerant), original);
    }
  }
}

// The workbook as a spreadsheet program saves it: openpyxl loads ours and writes its own file
// (its own shared strings, styles and cell forms), with one premium changed.
TEST_F(FieldsWriteTest, WorkbookSavedByOpenpyxlWithAnEditedPremium) {
  const std::string book = (work() / "renewal.xlsx").string();
  const std::string edited = (work() / "edited.xlsx").string();
  const std::string renewal = message("good/rwl-renewal.al3").string();
  ASSERT_EQ(host("parse", "--view fields --format xlsx --output " + quote(book) + " " + quote(renewal)).exitCode, 0);
  const std::string script =
      "import openpyxl, sys\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "ws = wb['5BPI']\n"
      "head = [c.value for c in ws[1]]\n"
      "ws.cell(row=2, column=head.index('WPREM') + 1).value = 1901.25\n"
      "wb.save(sys.argv[2])\n";
  writeFile(work() / "edit.py", script);
  const RunResult py = run(std::string(PYTHON3) + " edit.py " + quote(book) + " " + quote(edited), work());
  ASSERT_EQ(py.exitCode, 0) << py.err;
  const std::string written = (work() / "edited.al3").string();
  const RunResult wrote = host("write", "--view fields " + quote(edited) + " -o " + quote(written));
  ASSERT_EQ(wrote.exitCode, 0) << wrote.err;
  // The premium is 1901.25 now: the 5BPI's WPREM, sign first as the samples write it; the rest
  // of the view is the renewal's.
  std::string expected = viewWithoutSource(renewal, "");
  const std::string before = "{\"name\":\"WPREM\",\"value\":1873.4}";
  ASSERT_NE(expected.find(before), std::string::npos);
  expected.replace(expected.find(before), before.size(), "{\"name\":\"WPREM\",\"value\":1901.25}");
  EXPECT_EQ(viewWithoutSource(written, ""), expected);
  EXPECT_NE(readFile(written).find("+0000190125"), std::string::npos);
}

TEST_F(FieldsWriteTest, RefusedValuesAreNamedAndNothingIsWritten) {
  const std::string renewal = message("good/rwl-renewal.al3").string();
  const RunResult parsed = host("parse", "--view fields " + quote(renewal));
  ASSERT_EQ(parsed.exitCode, 0);
  struct Case {
    std::string from, to, error;
  };
  const std::vector<Case> cases = {
      {"\"value\": 1873.40", "\"value\": 1873.405",
       "acordhost: in.json: message 0: segment 5BPI (id 3): field WPREM: 1873.405: more decimals "
       "than the field holds (2)\n"},
      {"\"value\": \"2027-04-01\"", "\"value\": \"2027-02-30\"",
       "acordhost: in.json: message 0: segment 2TRG (id 1): field TRNDT: \"2027-02-30\": not a valid "
       "date (YYYY-MM-DD)\n"},
      {"\"value\": 1873.40", "\"value\": \"lots\"",
       "acordhost: in.json: message 0: segment 5BPI (id 3): field WPREM: \"lots\": text in a numeric "
       "field\n"},
      {"\"value\": \"HO2026004417\"", "\"value\": 2026004417",
       "acordhost: in.json: message 0: segment 2TRG (id 1): field POLNO: 2026004417: a number in a "
       "text-only field\n"},
      {"\"value\": \"HO2026004417\"", "\"value\": \"HO2026004417-RENEWAL-2027\"",
       "acordhost: in.json: message 0: segment 2TRG (id 1): field POLNO: "
       "\"HO2026004417-RENEWAL-2027\": longer than its field (25 characters into 15)\n"},
      {"\"code\": \"5BPI\"", "\"code\": \"5ZZZ\"",
       "acordhost: in.json: message 0: segment 5ZZZ (id 3): no metadata (.mtd file) for this code\n"},
      {"\"parent\": 3", "\"parent\": 42",
       "acordhost: in.json: message 0: segment 6CVA (id 5): parent 42 names no segment\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = parsed.out;
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    writeFile(work() / "in.json", text);
    fs::remove(work() / "out.al3");
    const RunResult r = host("write", "--view fields in.json -o out.al3");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(fs::exists(work() / "out.al3"));
  }
}

TEST_F(FieldsWriteTest, TreeWriterRefusesOutputThatDoesNotParseBack) {
  // A tree from a tolerant parse written without --tolerant-lengths: the 5BPI of 100
  // characters is written at its metadata's 120 and nothing after it can be framed.
  const std::string carrier = message("carrier/rwl-carrier-versions.al3").string();
  const RunResult tree = host("parse", "--tolerant-lengths " + quote(carrier));
  ASSERT_EQ(tree.exitCode, 0);
  writeFile(work() / "carrier.json", tree.out);
  fs::remove(work() / "carrier.al3");
  const RunResult refused = host("write", "carrier.json -o carrier.al3");
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("acordhost: carrier.json: tree 0: what was written does not parse back: "),
            std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(work() / "carrier.al3"));
  const RunResult forced = host("write", "--force carrier.json -o carrier.al3");
  EXPECT_EQ(forced.exitCode, 0);
  EXPECT_NE(forced.err.find("(written anyway: --force)"), std::string::npos);
  EXPECT_TRUE(fs::exists(work() / "carrier.al3"));
  // With --tolerant-lengths it writes back whole.
  EXPECT_EQ(host("write", "--tolerant-lengths carrier.json -o carrier.al3").exitCode, 0);
  EXPECT_EQ(readFile(work() / "carrier.al3"), readFile(carrier));
}

TEST_F(FieldsWriteTest, TreeWriterTellsTextInANumericField) {
  const RunResult tree = host("parse", quote(message("good/rwl-renewal.al3").string()));
  ASSERT_EQ(tree.exitCode, 0);
  std::string text = tree.out;
  const std::string premium = "\"+0000187340\"";
  ASSERT_NE(text.find(premium), std::string::npos);
  text.replace(text.find(premium), premium.size(), "\"1873.40\"");
  writeFile(work() / "edited.json", text);
  // The plug-in places the seven characters over the image's zeros: 1873.40 and 0000.
  const std::string told =
      "acordhost: edited.json: tree 0: 1 value is not a number in its numeric field: segment 3 "
      "(5BPI) WPREM (\"1873.400000\")\n";
  const RunResult lenient = host("write", "edited.json -o edited.al3");
  EXPECT_EQ(lenient.exitCode, 0);
  EXPECT_EQ(lenient.err, told);
  fs::remove(work() / "strict.al3");
  const RunResult strict = host("write", "--strict edited.json -o strict.al3");
  EXPECT_EQ(strict.exitCode, 2);
  EXPECT_EQ(strict.err, told);
  EXPECT_FALSE(fs::exists(work() / "strict.al3"));
}

}  // namespace
}  // namespace samples_test
