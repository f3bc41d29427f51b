// acordhost with the real plug-in. parse --whole: each file goes to the parser as one
// bitstream, so what lies after a trailer reaches its framing check instead of being split
// off as a message of its own. Then write's reports (the failing segment element, values cut
// to fit), the document a failing message leaves, and the metadata directory check. The
// metadata directory is the end-to-end tests' one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;

using cli_test::quote;
using cli_test::Result;

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/acordhost_whole_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name, const std::string& content) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  Result parse(const std::vector<std::string>& args) {
    std::string command = quote(ACORDHOST_BINARY) + " parse --plugin " + quote(VESKOR_LIL) +
                          " --metadata " + quote(e2e::Environment::get().dir());
    for (const std::string& arg : args) command += " " + quote(arg);
    return cli_test::runShell(command, dir_);
  }

  // acordhost with the real plug-in and the words given, nothing added.
  Result host(const std::string& words, const std::string& env = "") {
    return cli_test::runShell(env + " " + quote(ACORDHOST_BINARY) + " " + words +
                                  " --plugin " + quote(VESKOR_LIL),
                              dir_);
  }

  std::string metadata() const { return " --metadata " + quote(e2e::Environment::get().dir()); }

  fs::path dir_;
};

const std::string kMessage = e2e::joined(e2e::sampleSegments(), "");

TEST_F(WholeFileTest, ABlankAfterTheTrailerIsAFramingRejection) {
  fs::path path = file("blank.acd", kMessage + " ");
  Result whole = parse({"--whole", path.string()});
  EXPECT_EQ(whole.code, 2);
  // One bitstream, so message 0 at offset 0; the plug-in's framing check names the fault.
  EXPECT_EQ(whole.err.rfind("acordhost: " + path.string() +
                                ": message 0 at byte offset 0: exception 0xcfff0015 in "
                                "checkMessageFormat (",
                            0),
            0u)
      << whole.err;
  EXPECT_EQ(whole.err.find('\n'), whole.err.size() - 1) << "one line: " << whole.err;
  EXPECT_EQ(whole.out, "[]\n") << "a lone message that failed prints an empty list";

  // Split, the message parses and the blank after it is padding; a letter after the blank
  // makes a message of its own, rejected otherwise.
  Result padded = parse({path.string()});
  EXPECT_EQ(padded.code, 0) << padded.err;
  EXPECT_NE(padded.out.find("\"SENDER001      \""), std::string::npos) << padded.out;
  path = file("blank.acd", kMessage + " x");
  Result split = parse({path.string()});
  EXPECT_EQ(split.code, 2);
  EXPECT_NE(split.err.find(": message 1 at byte offset " + std::to_string(kMessage.size()) +
                           ": exception 0x"),
            std::string::npos)
      << split.err;
  EXPECT_EQ(split.err.find("0xcfff0015"), std::string::npos) << split.err;
  EXPECT_NE(split.out.find("\"SENDER001      \""), std::string::npos) << split.out;
}

TEST_F(WholeFileTest, TwoMessagesInOneBitstreamAreRejected) {
  fs::path path = file("two.acd", kMessage + "\r\n" + kMessage);
  Result split = parse({"--format", "csv", path.string()});
  EXPECT_EQ(split.code, 0) << split.err;
  Result whole = parse({"--whole", "--format", "csv", path.string()});
  EXPECT_EQ(whole.code, 2);
  // The second 1MHG follows the first trailer: not control characters only.
  EXPECT_NE(whole.err.find(": message 0 at byte offset 0: exception 0xcfff0015 in "),
            std::string::npos)
      << whole.err;
}

TEST_F(WholeFileTest, AGoodFilePrintsWhatTheSplitRunPrints) {
  // Control characters after the trailer are allowed by the framing and by the splitter.
  fs::path a = file("a.acd", kMessage + "\r\n");
  fs::path b = file("b.acd", kMessage);
  for (const char* format : {"json", "xml", "csv"}) {
    Result split = parse({"--format", format, a.string(), b.string()});
    Result whole = parse({"--whole", "--jobs", "2", "--format", format, a.string(), b.string()});
    EXPECT_EQ(split.code, 0) << split.err;
    EXPECT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(whole.out, split.out) << format;
    EXPECT_NE(whole.out.find("SENDER001"), std::string::npos) << format;
  }
  // One file alone is one tree, not a list, with --whole too.
  Result one = parse({"--whole", b.string()});
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out.rfind("{\n  \"name\": \"ACORD\",", 0), 0u) << one.out;
}

// The tree of kMessage as acordhost prints it, with `from` replaced by `to` at its
// occurrence-th place (counting from 0).
std::string editedTree(const std::string& json, const std::string& from, const std::string& to,
                       int occurrence = 0) {
  size_t at = json.find(from);
  for (int k = 0; k < occurrence && at != std::string::npos; ++k) at = json.find(from, at + 1);
  if (at == std::string::npos) return std::string();
  return json.substr(0, at) + to + json.substr(at + from.size());
}

TEST_F(WholeFileTest, WriteNamesTheSegmentElementThatFails) {
  fs::path message = file("m.acd", kMessage);
  Result parsed = parse({message.string()});
  ASSERT_EQ(parsed.code, 0) << parsed.err;
  // In writing order the segment elements are MessageHeader, then in the first Tran
  // TransactionHeaderA, _2TCG, PolicyInfo3, Driver, Driver, then in the second Tran
  // TransactionHeader and Driver (segment 7, after 120+120+140+60+40+40+120 = 640 bytes), then
  // MessageTrailer.
  struct Case {
    std::string name;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"Bogus", ": tree 0: segment 7 (Tran[1].Bogus), whose name gives no segment code: "
                "exception 0xcfff0017 in createOutputSegment (acordsub:1526): Error 110 getting "
                "meta data for segment  [inserts: \"\" \"640\"]\n"},
      {"_5XYZ", ": tree 0: segment 7 (Tran[1]._5XYZ): exception 0xcfff0017 in "
                "createOutputSegment (acordsub:1526): Error 110 getting meta data for segment "
                "5XYZ [inserts: \"5XYZ\" \"640\"]\n"},
  };
  for (const Case& c : cases) {
    std::string tree = editedTree(parsed.out, "\"name\": \"Driver\"", "\"name\": \"" + c.name + "\"", 2);
    ASSERT_FALSE(tree.empty());
    fs::path treeFile = file("tree.json", tree);
    fs::path output = dir_ / "out.acd";
    Result written = host("write" + metadata() + " " + quote(treeFile.string()) + " --output " +
                          quote(output.string()));
    EXPECT_EQ(written.code, 2) << c.name;
    EXPECT_EQ(written.err, "acordhost: " + treeFile.string() + c.line) << c.name;
    EXPECT_FALSE(fs::exists(output)) << c.name;
  }
}

TEST_F(WholeFileTest, WriteReportsValuesCutToFit) {
  fs::path message = file("m.acd", kMessage);
  Result parsed = parse({message.string()});
  ASSERT_EQ(parsed.code, 0) << parsed.err;
  // SenderId holds columns 10-24 of 1MHG: 15 characters. The value given has 34.
  const std::string value = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234567";
  std::string tree = editedTree(parsed.out, "\"SENDER001      \"", "\"" + value + "\"");
  ASSERT_FALSE(tree.empty());
  fs::path treeFile = file("tree.json", tree);
  const std::string line = "acordhost: " + treeFile.string() +
                           ": tree 0: 1 value cut to fit its field: segment 0 "
                           "MessageHeader.SenderId (34 characters into 15)\n";

  Result written = host("write" + metadata() + " " + quote(treeFile.string()));
  EXPECT_EQ(written.code, 0) << written.err;
  EXPECT_EQ(written.err, line);
  // The message as it was, its first 15 characters in the field.
  EXPECT_EQ(written.out, kMessage.substr(0, 10) + "ABCDEFGHIJKLMNO" + kMessage.substr(25));

  // --strict: an error, and nothing is written.
  fs::path output = dir_ / "strict.acd";
  Result strict = host("write --strict" + metadata() + " " + quote(treeFile.string()) +
                       " --output " + quote(output.string()));
  EXPECT_EQ(strict.code, 2);
  EXPECT_EQ(strict.err, line);
  EXPECT_FALSE(fs::exists(output));

  // The unchanged tree writes back byte for byte, with nothing to report, strict or not.
  fs::path same = file("same.json", parsed.out);
  Result clean = host("write --strict" + metadata() + " " + quote(same.string()));
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  EXPECT_EQ(clean.out, kMessage);
}

TEST_F(WholeFileTest, AFailingMessageLeavesAWellFormedDocument) {
  // The last 5DRV becomes 5XYZ, for which there is no metadata: rejected while decoding,
  // after part of the tree was built.
  std::vector<std::string> segments = e2e::sampleSegments();
  segments[7].replace(0, 4, "5XYZ");
  fs::path bad = file("bad.acd", e2e::joined(segments, ""));
  fs::path good = file("good.acd", kMessage);
  Result xml = parse({"--format", "xml", bad.string()});
  EXPECT_EQ(xml.code, 2);
  EXPECT_EQ(xml.out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<messages>\n</messages>\n");
  EXPECT_NE(xml.err.find("exception 0xcfff0017 in parseMessage"), std::string::npos) << xml.err;
  Result json = parse({"--format", "json", bad.string()});
  EXPECT_EQ(json.code, 2);
  EXPECT_EQ(json.out, "[]\n");
  // With a good file the list holds its tree alone, closed.
  Result both = parse({"--format", "xml", bad.string(), good.string()});
  EXPECT_EQ(both.code, 2);
  EXPECT_EQ(both.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<messages>\n  <ACORD type=\"name\">\n", 0), 0u)
      << both.out;
  ASSERT_GE(both.out.size(), 23u);
  EXPECT_EQ(both.out.substr(both.out.size() - 23), "  </ACORD>\n</messages>\n") << both.out;
}

TEST_F(WholeFileTest, MetadataDirectoryFromTheVariableIsCheckedOnce) {
  fs::path message = file("m.acd", kMessage + "\r\n" + kMessage);
  const std::string gone = (dir_ / "gone").string();
  // One line, not an exception per message.
  Result missing = host("parse " + quote(message.string()), "ACORDMETADIR=" + quote(gone));
  EXPECT_EQ(missing.code, 3);
  EXPECT_EQ(missing.err, "acordhost: metadata directory " + gone + " (ACORDMETADIR) does not exist\n");
  EXPECT_EQ(missing.out, "");
  // Through the variable as through --metadata, the run goes on when it is there.
  Result present = host("parse --format csv --mgmt STATS " + quote(message.string()),
                        "ACORDMETADIR=" + quote(e2e::Environment::get().dir()));
  EXPECT_EQ(present.code, 0) << present.err;
  EXPECT_NE(present.out.find("\r\nmgmt STATS,0,0,,Statistics.messages.messageCount,0,2\r\n"),
            std::string::npos)
      << present.out;
  // STATS needs no metadata.
  Result stats = host("mgmt --format csv STATS", "ACORDMETADIR=" + quote(gone));
  EXPECT_EQ(stats.code, 0) << stats.err;
  EXPECT_NE(stats.out.find("\r\nmgmt STATS,0,0,,Statistics.messages.messageCount,0,0\r\n"),
            std::string::npos)
      << stats.out;
}

}  // namespace
