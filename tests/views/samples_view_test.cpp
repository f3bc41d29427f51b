// The fields view of the sample messages, end to end: the real talmek and korvath build the
// metadata of samples/ in a temporary directory, the host parses with the real Veskor.lil,
// and the view must find the file the plug-in used for every segment and type its fields.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "host/message.h"
#include "host/split.h"
#include "host/views.h"
#include "both_ways.h"
#include "view_fixtures.h"

namespace views_test {
namespace {

namespace fs = std::filesystem;

// Runs the two metadata converters once for the whole suite, collects their output in one
// directory, and points the plug-in at it through ACORDMETADIR. viewsOf() then splits a sample
// file into messages, parses them with the shared host and builds the view of each in two ways
// that must agree. The tests pick values out of those views with fieldsOf() and expectValue(), or
// walk the segments themselves. The converters are started through a shell, so quote() wraps paths
// in single quotes and writes an inner quote as close, escaped quote, reopen: it's becomes
// 'it'\''s'.
std::string quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The directory and the host are static because running the converters for each test would be
// wasted work. The tests of this fixture therefore share them and must not alter them.
class SampleViews : public ::testing::Test {
 protected:
  // The order matters: the input files must be in place before the converters run, and their
  // output must be gathered before the view metadata is read from it.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const fs::path samples(ACORD_SAMPLES_DIR);
    const fs::path bin(ACORD_BIN_DIR);
    for (const char* sub : {"standard", "copybook", "meta"}) fs::create_directory(*dir_ / sub);
    // The command below names demo.asc alone; the other three files are laid beside it in the
    // converter's working directory.
    for (const char* file : {"demo.asc", "REPEAT.DAT", "defnames.dat", "CODES.DAT"}) {
      fs::copy_file(samples / "standard" / file, *dir_ / "standard" / file);
    }
    fs::copy_file(samples / "copybook" / "5PAY.cpy", *dir_ / "copybook" / "5PAY.cpy");
    // The cd happens in the shell that system() starts, so the test process keeps its own working
    // directory. If the cd fails, the && gives a non-zero status and the assertion below stops the
    // setup. Standard output is discarded, but error messages still show.
    const std::string talmek = "cd " + quote((*dir_ / "standard").string()) + " && " +
                               quote((bin / "talmek").string()) + " demo.asc >/dev/null";
    const std::string korvath = "cd " + quote((*dir_ / "copybook").string()) + " && " +
                                quote((bin / "korvath").string()) + " 5PAY.cpy 5PAY.mtd >/dev/null";
    ASSERT_EQ(std::system(talmek.c_str()), 0);
    ASSERT_EQ(std::system(korvath.c_str()), 0);
    // The output of both tools ends up flat in one directory. copy_file() without options fails on
    // an existing target, so the two must not produce a file of the same name. The extensions are
    // compared with case, and the copied inputs are passed over because they match none of the
    // names.
    for (const char* sub : {"standard", "copybook"}) {
      for (const auto& entry : fs::directory_iterator(*dir_ / sub)) {
        const std::string ext = entry.path().extension().string();
        const fs::path name = entry.path().filename();
        if (ext == ".mtd" || ext == ".MTE" || name == "labels.tsv" || name == "codes.tsv") {
          fs::copy_file(entry.path(), *dir_ / "meta" / entry.path().filename());
        }
      }
    }
    // The last argument replaces a value inherited from the caller's environment. The variable
    // cleared next is likewise kept from influencing the results, and both are settled before the
    // plug-in is loaded.
    setenv("ACORDMETADIR", (*dir_ / "meta").c_str(), 1);
    unsetenv("ACORD_IGNORE_FILLER");
    host_ = new host::Host();
    host_->loadPlugin(VESKOR_LIL);
  }
  // Deleting a null pointer does nothing, so this also works when a failed command ended the setup
  // before the host was created.
  static void TearDownTestSuite() {
    delete host_;
    delete dir_;
  }

  // The views of every message of a sample file.
  static std::vector<host::FieldsView> viewsOf(const std::string& relative, bool labels) {
    // The spans below point into this string without copying it, so it has to live until the last
    // message has been handled.
    const std::string bytes = readText(fs::path(ACORD_SAMPLES_DIR) / "messages" / relative);
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size());
    const host::ByteTable table = host::asciiByteTable();
    host::ViewMetadata metadata((*dir_ / "meta").string(), labels);
    host::MessageProperties properties;
    properties.messageSet = u"ACORD";
    properties.codedCharSetId = 437;
    std::vector<host::FieldsView> views;
    // Begin and end are offsets into the file's bytes with the end excluded, which makes the
    // length their plain difference.
    for (const host::ByteSpan& span : host::splitMessages(data, table)) {
      const auto message = data.subspan(span.begin, span.end - span.begin);
      std::unique_ptr<host::Message> parsed = host_->parse(u"ACORD", message, properties);
      host::ViewBuildOptions options;
      // The builder is given the first four characters of each listed segment, in the order in
      // which they are listed.
      for (const std::string& segment : host::messageSegments(message, table)) {
        options.segmentCodes.push_back(segment.substr(0, 4));
      }
      // This call comes first on purpose: materialize() parses the whole message, and the second
      // build below reads the elements which that leaves under root().
      views.push_back(host::buildFieldsView(parsed->materialize(), metadata, options));
      // The message's own elements, parsed whole by materialize(), give the same view.
      host::FieldsView fromElements = earlierView();
      // The output argument starts as earlierView() instead of a default view, and the result must
      // still be described exactly like the fresh one. As the check sits in this helper, each test
      // that loads a sample repeats it.
      host::buildFieldsView(*parsed->root(), metadata, options, fromElements);
      EXPECT_EQ(describe(fromElements), describe(views.back()));
    }
    return views;
  }

  static TempDir* dir_;
  static host::Host* host_;
};

TempDir* SampleViews::dir_ = nullptr;
host::Host* SampleViews::host_ = nullptr;

// Field name -> value text and type, of the first segment with the code.
std::map<std::u16string, host::TypedValue> fieldsOf(const host::FieldsView& view,
                                                    std::u16string_view code) {
  // emplace() keeps the value already stored, so a name that repeats within the segment yields its
  // first occurrence. A code found nowhere gives an empty map.
  std::map<std::u16string, host::TypedValue> out;
  for (const host::ViewSegment& s : view.segments) {
    if (s.code != code) continue;
    for (const host::ViewField& f : s.fields) out.emplace(f.name, f.value);
    break;
  }
  return out;
}

void expectValue(const std::map<std::u16string, host::TypedValue>& fields,
                 const std::u16string& name, host::FieldType type, const std::u16string& value) {
  // Names and values are narrowed one character at a time so that a failure prints readable text.
  // This suits the ASCII data used here.
  SCOPED_TRACE(std::string(name.begin(), name.end()));
  auto found = fields.find(name);
  // The assertion leaves this helper alone, not the calling test, and keeps the lines below from
  // reading through the end iterator.
  ASSERT_NE(found, fields.end());
  EXPECT_EQ(found->second.type, type);
  EXPECT_EQ(std::string(found->second.value.begin(), found->second.value.end()),
            std::string(value.begin(), value.end()));
}

TEST_F(SampleViews, EverySegmentOfTheGoodSamplesIsTyped) {
  // The directory is listed at run time, so a sample added to it is covered without a change here.
  for (const auto& entry : fs::directory_iterator(fs::path(ACORD_SAMPLES_DIR) / "messages" / "good")) {
    SCOPED_TRACE(entry.path().filename().string());
    for (const host::FieldsView& view : viewsOf("good/" + entry.path().filename().string(), false)) {
      // Without this check, a view with no segments would pass, since the loop below would have
      // nothing to look at.
      ASSERT_FALSE(view.segments.empty());
      for (const host::ViewSegment& s : view.segments) {
        SCOPED_TRACE(std::string(s.code.begin(), s.code.end()));
        EXPECT_TRUE(s.typed);
        EXPECT_FALSE(s.metadataFile.empty());
      }
    }
  }
}

TEST_F(SampleViews, NewBusinessValues) {
  std::vector<host::FieldsView> views = viewsOf("good/nbs-new-business.al3", false);
  ASSERT_FALSE(views.empty());
  const host::FieldsView& view = views[0];
  // The data segments take group version 2 through the 2TCG list and STDFILE.MTE.
  for (const host::ViewSegment& s : view.segments) {
    // The name is the segment code followed by the group version, so version 2 of 5BPI is 5BPI2.
    // The message header below is expected at version 1.
    if (s.code == u"5BPI") {
      EXPECT_EQ(s.metadataFile, "5BPI2");
    }
    if (s.code == u"1MHG") {
      EXPECT_EQ(s.metadataFile, "1MHG1");
    }
  }
  using T = host::FieldType;
  const auto header = fieldsOf(view, u"1MHG");
  expectValue(header, u"SNDID", T::kText, u"AGCY004217");
  expectValue(header, u"MSGDT", T::kDate, u"2027-01-15");
  expectValue(header, u"MSGTM", T::kTime, u"09:30");
  expectValue(header, u"MSGSQ", T::kNumber, u"1");
  expectValue(header, u"TSTFL", T::kBoolean, u"false");
  EXPECT_EQ(header.count(u"ZZZZZ"), 0u);  // fillers are left out
  const auto policy = fieldsOf(view, u"5BPI");
  expectValue(policy, u"POLNO", T::kText, u"PA2027000184");
  expectValue(policy, u"EFFDT", T::kDate, u"2027-02-01");
  expectValue(policy, u"EXPDT", T::kDate, u"2028-02-01");
  expectValue(policy, u"AUTOR", T::kBoolean, u"true");
  expectValue(policy, u"WPREM", T::kNumber, u"1209.56");
  expectValue(policy, u"PRMFE", T::kNumber, u"25.00");
}

TEST_F(SampleViews, RepeatedMembersTypedFromTheLabelsAndPhonesKeptAsText) {
  // 5DRV's Violation group: the converter gives VIODT (DT N) and VIOPT (N) no flags as group
  // members; labels.tsv's codes type them, with labels asked for or not. The insured's PHONE
  // (N, PH) keeps its characters.
  for (bool labels : {false, true}) {
    SCOPED_TRACE(labels);
    std::vector<host::FieldsView> views = viewsOf("good/nbs-new-business.al3", labels);
    ASSERT_FALSE(views.empty());
    using T = host::FieldType;
    const auto driver = fieldsOf(views[0], u"5DRV");
    // The group may occur several times; fieldsOf() gives the values of its first occurrence.
    expectValue(driver, u"VIODT", T::kDate, u"2024-06-11");
    expectValue(driver, u"VIOPT", T::kNumber, u"2");
    expectValue(driver, u"VIOCD", T::kText, u"SPD1");
    expectValue(driver, u"BRTDT", T::kDate, u"1984-03-12");
    const auto insured = fieldsOf(views[0], u"5INS");
    ASSERT_EQ(insured.count(u"PHONE"), 1u);
    expectValue(insured, u"PHONE", T::kText, u"6185550142");
  }
}

TEST_F(SampleViews, CopybookSegmentDecodesItsPackedFields) {
  std::vector<host::FieldsView> views = viewsOf("good/nbs-new-business.al3", false);
  // The checks below sit inside a search, so without this flag the test would pass on a sample
  // that has no 5PAY segment.
  bool found = false;
  for (const host::FieldsView& view : views) {
    for (const host::ViewSegment& s : view.segments) {
      if (s.code != u"5PAY") continue;
      found = true;
      EXPECT_EQ(s.metadataFile, "5PAY");
      // The copybook compiler records the implied decimal point: S9(5)V99 COMP-3 holding
      // the digits 0123456 reads as 1234.56, S9(3)V99 holding 30864 as 308.64.
      size_t dueAmounts = 0;
      // This walks the fields directly because PAY_DUE_AMOUNT repeats and fieldsOf() would keep
      // just one of them. The sample's figures agree with each other: four times 308.64 is
      // 1234.56.
      for (const host::ViewField& f : s.fields) {
        const std::string value(f.value.value.begin(), f.value.value.end());
        if (f.name == u"PAY_TOTAL_AMOUNT") {
          EXPECT_EQ(f.value.type, host::FieldType::kNumber);
          EXPECT_EQ(value, "1234.56");
        }
        if (f.name == u"PAY_DUE_AMOUNT") {
          EXPECT_EQ(f.value.type, host::FieldType::kNumber);
          EXPECT_EQ(value, "308.64");
          ++dueAmounts;
        }
      }
      EXPECT_EQ(dueAmounts, 4u);  // one per occurrence of PAY-SCHEDULE
      // The JSON of the view gives the amounts as numbers with their two decimals.
      const std::string json = host::renderFieldsJson(view, host::ViewOptions{});
      EXPECT_NE(json.find("{\"name\": \"PAY_TOTAL_AMOUNT\", \"value\": 1234.56}"),
                std::string::npos)
          << json;
      EXPECT_NE(json.find("{\"name\": \"PAY_DUE_AMOUNT\", \"value\": 308.64}"),
                std::string::npos)
          << json;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(SampleViews, LabelsFromTheConverter) {
  if (!fs::exists(*dir_ / "meta" / "labels.tsv")) {
    GTEST_SKIP() << "this talmek writes no labels.tsv";
  }
  std::vector<host::FieldsView> views = viewsOf("good/nbs-new-business.al3", true);
  ASSERT_FALSE(views.empty());
  for (const host::ViewSegment& s : views[0].segments) {
    if (s.code != u"5BPI") continue;
    for (const host::ViewField& f : s.fields) {
      if (f.name == u"WPREM") {
        // The label is optional, so its presence is asserted before it is read.
        ASSERT_TRUE(f.label.has_value());
        EXPECT_TRUE(*f.label == u"Written premium");
      }
    }
  }
}

}  // namespace
}  // namespace views_test
