// Every message parsed and written back gives the same bytes: segments without the control
// characters between them, compressed runs expanded, NUL bytes as spaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/codepage.h"
#include "host/split.h"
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

namespace {

TEST(RoundTrip, NulBytesInCodePage500AreWrittenBackAsItsBlank) {
  // A NUL is read as the blank of the message's code page: in code page 500 that is 0x40,
  // and the tree holds a space, which is written back as 0x40.
  std::vector<std::string> s = sampleSegments();
  std::string bitstream = e2e::toCodePage(joined(s, ""), 500);
  const size_t at = joined(std::vector<std::string>(s.begin(), s.begin() + 5), "").size() + 12;
  bitstream[at] = '\0';
  bitstream[at + 1] = '\0';
  std::vector<std::string> spaced = s;
  spaced[5][12] = ' ';
  spaced[5][13] = ' ';
  auto m = parse(bitstream, 500);
  host::Node tree = m->materialize();
  // The second driver's name: "JO" then the two former NULs.
  EXPECT_EQ(std::get<std::u16string>(tree.children[1].children[4].children[1].value).substr(0, 4),
            u"JO  ");
  std::vector<uint8_t> out = m->write();
  EXPECT_EQ(std::string(out.begin(), out.end()), e2e::toCodePage(joined(spaced, ""), 500));
}

TEST(RoundTrip, SplitterAgreesWithThePluginOnRuns) {
  // Two messages in one file. The first holds a run whose digits are not hexadecimal (G5: five
  // copies by the parser's 8-bit count) in the first driver's name; the second a run of count
  // 00, which adds nothing, so that message is read unexpanded, its four run bytes included.
  std::vector<std::string> s = sampleSegments();
  std::vector<std::string> first = s;
  first[4] = s[4].substr(0, 10) + "\xFA" "G5Y" + s[4].substr(15);
  std::vector<std::string> expandedFirst = s;
  expandedFirst[4] = s[4].substr(0, 10) + "YYYYY" + s[4].substr(15);
  std::vector<std::string> second = s;
  second[5] = s[5].substr(0, 10) + "\xFA" "00Q" + s[5].substr(14);
  const std::string file = joined(first, "\r\n") + joined(second, "\r\n");
  const std::vector<host::ByteSpan> pieces = host::splitMessages(e2e::bytesOf(file), [] {
    host::ByteTable t;
    for (size_t b = 0; b < t.size(); ++b) {
      uint8_t byte = static_cast<uint8_t>(b);
      if (!host::bytesToUtf16(437, &byte, &t[b], 1)) t[b] = u'\uFFFD';
    }
    return t;
  }());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].end, joined(first, "\r\n").size());
  EXPECT_EQ(written(file.substr(pieces[0].begin, pieces[0].end - pieces[0].begin), 437),
            joined(expandedFirst, ""));
  EXPECT_EQ(written(file.substr(pieces[1].begin, pieces[1].end - pieces[1].begin), 437),
            joined(second, ""));
}

}  // namespace
