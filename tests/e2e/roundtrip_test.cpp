// Every message parsed and written back gives the same bytes: segments without the control
// characters between them, compressed runs expanded, NUL bytes as spaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::joined;
using e2e::parse;
using e2e::sampleSegments;
using e2e::seg;

std::string written(const std::string& bytes, int32_t ccsid) {
  auto m = parse(bytes, ccsid);
  std::vector<uint8_t> out = m->write();
  return std::string(out.begin(), out.end());
}

struct Case {
  const char* what;
  std::string bitstream;  // code page 437
  std::string expected;   // what the write gives, code page 437
};

std::vector<Case> cases() {
  std::vector<std::string> s = sampleSegments();
  std::vector<Case> out;
  out.push_back({"plain", joined(s, ""), joined(s, "")});
  out.push_back({"CR LF between segments and after the trailer", joined(s, "\r\n"), joined(s, "")});
  // A run of sixteen X in the first driver's name and one of four blanks behind it.
  std::vector<std::string> runs = s;
  runs[4] = s[4].substr(0, 10) + "\xFA" "10X" "\xFA" "04 " + s[4].substr(30);
  std::vector<std::string> expanded = s;
  expanded[4] = s[4].substr(0, 10) + std::string(16, 'X') + std::string(4, ' ') + s[4].substr(30);
  out.push_back({"compressed runs", joined(runs, "\n"), joined(expanded, "")});
  // NUL bytes inside a field.
  std::vector<std::string> nuls = s;
  nuls[5][12] = '\0';
  nuls[5][13] = '\0';
  std::vector<std::string> spaced = s;
  spaced[5][12] = ' ';
  spaced[5][13] = ' ';
  out.push_back({"NUL bytes", joined(nuls, ""), joined(spaced, "")});
  return out;
}

TEST(RoundTrip, CodePage437) {
  for (const Case& c : cases()) {
    EXPECT_EQ(written(c.bitstream, 437), c.expected) << c.what;
  }
}

TEST(RoundTrip, CodePage500) {
  for (const Case& c : cases()) {
    if (std::string(c.what) == "compressed runs" || std::string(c.what) == "NUL bytes") {
      continue;  // their marker and NUL bytes are not code page 437 text to convert
    }
    EXPECT_EQ(written(e2e::toCodePage(c.bitstream, 500), 500), e2e::toCodePage(c.expected, 500))
        << c.what;
  }
}

TEST(RoundTrip, CompressedRunInCodePage500) {
  // The marker byte stays 0xFA; its digits and character are in code page 500.
  std::vector<std::string> s = sampleSegments();
  std::string before = joined(std::vector<std::string>(s.begin(), s.begin() + 4), "");
  std::string after = joined(std::vector<std::string>(s.begin() + 5, s.end()), "");
  std::string bitstream = e2e::toCodePage(before + s[4].substr(0, 10), 500) + "\xFA" +
                          e2e::toCodePage("14Z", 500) + e2e::toCodePage(s[4].substr(30) + after, 500);
  std::string expected = e2e::toCodePage(before + s[4].substr(0, 10) + std::string(20, 'Z') +
                                             s[4].substr(30) + after,
                                         500);
  EXPECT_EQ(written(bitstream, 500), expected);
}

TEST(RoundTrip, TreeRebuiltByAConsumerWritesTheSameBytes) {
  std::string text = joined(sampleSegments(), "\r\n");
  host::Node tree = parse(text)->materialize();
  auto m = e2e::Environment::get().host().create(u"ACORD", e2e::properties());
  m->buildTree(tree);
  std::vector<uint8_t> out = m->write();
  EXPECT_EQ(std::string(out.begin(), out.end()), joined(sampleSegments(), ""));
}

}  // namespace
