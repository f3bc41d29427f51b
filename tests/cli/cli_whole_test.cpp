// acordhost parse --whole with the real plug-in: each file goes to the parser as one
// bitstream, so what lies after a trailer reaches its framing check instead of being split
// off as a message of its own. The metadata directory is the end-to-end tests' one.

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

  // Split, the message parses and the blank is a message of its own, rejected otherwise.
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

}  // namespace
