// The working copy (run expansion, NUL handling) and the framing check.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "plugin/acordsub.h"
#include "plugin/mgmtmsg.h"
#include "tests/plugin/veskor_test_util.h"

namespace {

using core_test::Counters;
using core_test::Message;
using core_test::raised;
using core_test::standardImage;

// A segment of `length` characters: code, three-digit length, then blanks.
std::string seg(const std::string& code, int32_t length) { return standardImage(code, length); }

// The smallest well-framed message: 1MHG, 2TRG and 3MTG of 10 characters each.
std::string minimal() { return seg("1MHG", 10) + seg("2TRG", 10) + seg("3MTG", 10); }

std::u16string workingCopy(const veskor::ParserContext& ctx) {
  return std::u16string(ctx.workingCopy, static_cast<size_t>(ctx.workingLength));
}

std::u16string widen(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

struct Rejection {
  const char* what;
  std::string message;
  uint32_t number;
  int line;
  const char* function;
  std::string trace;
  std::vector<std::string> inserts;
  bool counted;
};

void PrintTo(const Rejection& r, std::ostream* os) { *os << r.what; }

class FramingRejection : public ::testing::TestWithParam<Rejection> {};

TEST_P(FramingRejection, RaisesItsExceptionAndCountsAsTabled) {
  const Rejection& r = GetParam();
  Message m(r.message);
  m.bind();
  Counters before = Counters::now();
  auto e = raised([&] { veskor::prepareWorkingCopy(m.ctx()); });
  ASSERT_TRUE(e.has_value()) << r.what;
  EXPECT_EQ(e->type(), 3);
  EXPECT_EQ(e->sourceFile(), "acordsub");
  EXPECT_EQ(e->catalog(), u"acorderr");
  EXPECT_EQ(e->messageNumber(), r.number) << r.what;
  EXPECT_EQ(e->line(), r.line) << r.what;
  EXPECT_EQ(e->function(), r.function) << r.what;
  EXPECT_EQ(e->traceText(), r.trace) << r.what;
  EXPECT_EQ(e->inserts(), r.inserts) << r.what;
  Counters after = Counters::now();
  EXPECT_EQ(after.invalidMsgCount - before.invalidMsgCount, r.counted ? 1 : 0) << r.what;
  // A rejected message is not counted as prepared.
  EXPECT_EQ(after.messageCount, before.messageCount);
  EXPECT_EQ(after.messageSizeTotal, before.messageSizeTotal);
  // The check works on its own position.
  EXPECT_EQ(m.ctx().position, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FramingRejection,
    ::testing::Values(
        // No skipping before the header: the first character must start 1MHG.
        Rejection{"control character first", "\r" + minimal(), veskor::kErrNoHeaderGroup, 467,
                  "checkMessageFormat", "No message header group found", {}, true},
        Rejection{"empty message", "", veskor::kErrNoHeaderGroup, 467, "checkMessageFormat",
                  "No message header group found", {}, true},
        Rejection{"ends after 1MHG", seg("1MHG", 10), veskor::kErrNoTransactionGroup, 513,
                  "checkMessageFormat", "No transaction header group found", {}, true},
        Rejection{"second segment not 2TRG", seg("1MHG", 10) + seg("2TCG", 10) + seg("3MTG", 10),
                  veskor::kErrNoTransactionGroup, 513, "checkMessageFormat",
                  "No transaction header group found", {}, true},
        // The loop runs to the end without meeting 3MTG.
        Rejection{"no trailer", seg("1MHG", 10) + seg("2TRG", 10) + seg("5AAA", 12),
                  veskor::kErrNoTrailerGroup, 600, "checkMessageFormat",
                  "No message trailer group found", {}, true},
        // 30 characters of segments, then a blank: pos 31 after the trailer, length 31.
        Rejection{"blank after trailer", minimal() + " ", veskor::kErrLengthsDoNotMatch, 650,
                  "checkMessageFormat", "Lengths do not match 30 31", {"30", "31"}, true},
        // A trailer claiming 12 characters ends 2 past the message: pos 32, length 30.
        Rejection{"trailer longer than the rest", seg("1MHG", 10) + seg("2TRG", 10) +
                                                      "3MTG012   ",
                  veskor::kErrLengthsDoNotMatch, 650, "checkMessageFormat",
                  "Lengths do not match 32 30", {"32", "30"}, true},
        Rejection{"length 009", "1MHG009  " + seg("2TRG", 10) + seg("3MTG", 10),
                  veskor::kErrSegmentLength, 133, "getSegmentLength",
                  "Invalid segment length 009 for segment 1MHG", {"009", "1MHG", "0"}, true},
        Rejection{"blank length", "1MHG      " + seg("2TRG", 10) + seg("3MTG", 10),
                  veskor::kErrSegmentLength, 133, "getSegmentLength",
                  "Invalid segment length     for segment 1MHG", {"   ", "1MHG", "0"}, true},
        // Met in the loop: the start insert is the segment's position.
        Rejection{"letters as length", seg("1MHG", 10) + seg("2TRG", 10) + "5AAAabc   " +
                                           seg("3MTG", 10),
                  veskor::kErrSegmentLength, 133, "getSegmentLength",
                  "Invalid segment length abc for segment 5AAA", {"abc", "5AAA", "20"}, true},
        // 2TRG at 10 claims 900 of the 20 characters left; inserts pos, code, pos.
        Rejection{"segment past the end", seg("1MHG", 10) + "2TRG900   " + seg("3MTG", 10),
                  veskor::kErrSegmentLength, 558, "checkMessageFormat",
                  "Invalid length (900) found at offset (10)", {"10", "2TRG", "10"}, false},
        // The length field of the segment at 20 lies partly beyond the end: rejected as a
        // segment past the end, with the length its existing characters give.
        Rejection{"length field cut off", seg("1MHG", 10) + seg("2TRG", 10) + "5AAA01",
                  veskor::kErrSegmentLength, 558, "checkMessageFormat",
                  "Invalid length (1) found at offset (20)", {"20", "5AAA", "20"}, false},
        Rejection{"code cut off", seg("1MHG", 10) + seg("2TRG", 10) + "5A",
                  veskor::kErrSegmentLength, 558, "checkMessageFormat",
                  "Invalid length (0) found at offset (20)", {"20", "5A", "20"}, false},
        Rejection{"header length field cut off", "1MHG0", veskor::kErrSegmentLength, 558,
                  "checkMessageFormat", "Invalid length (0) found at offset (0)",
                  {"0", "1MHG", "0"}, false}),
    // Each case is named after what it shows.
    [](const ::testing::TestParamInfo<Rejection>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != 0; ++p) {
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      }
      return name;
    });

TEST(Framing, AcceptsControlCharactersBetweenSegmentsAndAfterTheTrailer) {
  std::string text = seg("1MHG", 10) + "\r\n" + seg("2TRG", 10) + "\r\n" + seg("5AAA", 10) +
                     "\n" + seg("3MTG", 10) + "\r\n\x1a";
  Message m(text);
  m.bind();
  Counters before = Counters::now();
  veskor::prepareWorkingCopy(m.ctx());
  Counters after = Counters::now();
  EXPECT_EQ(m.ctx().workingLength, static_cast<int32_t>(text.size()));
  EXPECT_EQ(after.messageCount - before.messageCount, 1);
  EXPECT_EQ(after.messageSizeTotal - before.messageSizeTotal, static_cast<int32_t>(text.size()));
  EXPECT_EQ(after.uncompressedSizeTotal - before.uncompressedSizeTotal,
            static_cast<int32_t>(text.size()));
  EXPECT_EQ(after.compressedMessages, before.compressedMessages);
  EXPECT_EQ(after.invalidMsgCount, before.invalidMsgCount);
  EXPECT_EQ(m.ctx().position, 0);
}

TEST(Framing, TenIsTheSmallestSegmentLength) {
  Message m(minimal());
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  EXPECT_EQ(m.ctx().workingLength, 30);
}

TEST(Framing, LengthWithLeadingBlankAndSignIsRead) {
  // " 10" and "+10" read as 10.
  Message m("1MHG 10   2TRG+10   3MTG010   ");
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  EXPECT_EQ(m.ctx().workingLength, 30);
}

TEST(RunCount, FollowsTheDigitArithmeticInEightBits) {
  struct Case {
    char high, low;
    int32_t count;
  } cases[] = {
      {'1', '0', 16}, {'0', '4', 4}, {'F', 'F', 255}, {'f', 'f', 255}, {'a', '0', 160},
      {'0', '0', 0},
      // 'G' gives 0x47 - 0x37 = 16: 16 * 16 = 256, kept in eight bits: 0.
      {'G', '0', 0},
      {'0', 'G', 16},
      // A blank gives 0 - 0x37 = -55: first step 201 (mod 256), then 201 * 16 - 55 = 3161,
      // which is 89 mod 256.
      {' ', ' ', 89},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(veskor::runCount(static_cast<uint8_t>(c.high), static_cast<uint8_t>(c.low)), c.count)
        << c.high << c.low;
  }
}

// A data segment holding a run of sixteen X: 10 header characters + 16 X = 26 characters,
// carried in 10 + 4 bytes.
std::string sixteenX() {
  return seg("1MHG", 10) + seg("2TRG", 10) + "5AAA026   " + "\xFA" "10X" + seg("3MTG", 10);
}

TEST(RunExpansion, SixteenXAddTwelveCharactersAndCountAsCompressed) {
  std::string text = sixteenX();
  Message m(text);
  m.bind();
  Counters before = Counters::now();
  veskor::prepareWorkingCopy(m.ctx());
  Counters after = Counters::now();
  const auto& ctx = m.ctx();
  EXPECT_EQ(ctx.messageLength, 44);
  EXPECT_EQ(ctx.workingLength, 56);
  EXPECT_EQ(workingCopy(ctx), widen(seg("1MHG", 10) + seg("2TRG", 10) + "5AAA026   " +
                                    std::string(16, 'X') + seg("3MTG", 10)));
  EXPECT_EQ(after.compressedMessages - before.compressedMessages, 1);
  EXPECT_EQ(after.messageCount - before.messageCount, 1);
  EXPECT_EQ(after.messageSizeTotal - before.messageSizeTotal, 44);
  EXPECT_EQ(after.uncompressedSizeTotal - before.uncompressedSizeTotal, 56);
}

TEST(RunExpansion, CountFourLeavesTheMessageUncompressed) {
  // The run's four bytes stay four characters: 0xFA is U+00B7 in code page 437.
  std::string text = seg("1MHG", 10) + seg("2TRG", 10) + "5AAA014   " + "\xFA" "04Y" +
                     seg("3MTG", 10);
  Message m(text);
  m.bind();
  Counters before = Counters::now();
  veskor::prepareWorkingCopy(m.ctx());
  Counters after = Counters::now();
  EXPECT_EQ(m.ctx().workingLength, static_cast<int32_t>(text.size()));
  std::u16string expected = widen(text);
  expected[30] = u'\u00B7';
  EXPECT_EQ(workingCopy(m.ctx()), expected);
  EXPECT_EQ(after.compressedMessages, before.compressedMessages);
}

TEST(RunExpansion, RunsAddingNothingInTotalLeaveTheMessageUnexpanded) {
  // Counts 3 and 5 add -1 and +1: e = 0, so the eight run bytes are converted as they are.
  std::string text = seg("1MHG", 10) + seg("2TRG", 10) + "5AAA018   " + "\xFA" "03A" +
                     "\xFA" "05B" + seg("3MTG", 10);
  Message m(text);
  m.bind();
  Counters before = Counters::now();
  veskor::prepareWorkingCopy(m.ctx());
  EXPECT_EQ(Counters::now().compressedMessages, before.compressedMessages);
  EXPECT_EQ(m.ctx().workingLength, static_cast<int32_t>(text.size()));
}

TEST(RunExpansion, CountZeroWritesNothing) {
  // 16 X (+12) and a count-0 run of Z (-4): 8 characters more than the bytes.
  std::string text = seg("1MHG", 10) + seg("2TRG", 10) + "5AAA026   " + "\xFA" "10X" +
                     "\xFA" "00Z" + seg("3MTG", 10);
  Message m(text);
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  EXPECT_EQ(m.ctx().workingLength, static_cast<int32_t>(text.size()) + 8);
  EXPECT_EQ(workingCopy(m.ctx()), widen(seg("1MHG", 10) + seg("2TRG", 10) + "5AAA026   " +
                                        std::string(16, 'X') + seg("3MTG", 10)));
}

TEST(RunExpansion, CompressedMessageFailingFramingCountsOnlyAsCompressed) {
  std::string text = sixteenX() + " ";
  Message m(text);
  m.bind();
  Counters before = Counters::now();
  auto e = raised([&] { veskor::prepareWorkingCopy(m.ctx()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrLengthsDoNotMatch);
  Counters after = Counters::now();
  EXPECT_EQ(after.compressedMessages - before.compressedMessages, 1);
  EXPECT_EQ(after.messageCount, before.messageCount);
  EXPECT_EQ(after.messageSizeTotal, before.messageSizeTotal);
  EXPECT_EQ(after.uncompressedSizeTotal, before.uncompressedSizeTotal);
  // The working copy stays with the context.
  ASSERT_NE(m.ctx().workingCopy, nullptr);
  EXPECT_EQ(m.ctx().workingLength, 57);
}

TEST(RunExpansion, MarkerAmongTheLastThreeBytesIsAnOrdinaryCharacter) {
  // 0xFA 3 1 at the very end: no room for a run's three bytes, so three characters.
  std::string text = minimal() + "\xFA" "31";
  Message m(text);
  m.bind();
  auto e = raised([&] { veskor::prepareWorkingCopy(m.ctx()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrLengthsDoNotMatch);
  ASSERT_EQ(m.ctx().workingLength, 33);
  EXPECT_EQ(workingCopy(m.ctx()).substr(30), u"\u00B731");
}

TEST(RunExpansion, RunInCodePage500) {
  // The digits and the character are in the message's code page.
  std::string text437 = seg("1MHG", 10) + seg("2TRG", 10) + "5AAA026   ";
  std::string text = core_test::toCodePage(text437, 500) + "\xFA" +
                     core_test::toCodePage("10X", 500) +
                     core_test::toCodePage(seg("3MTG", 10), 500);
  Message m(text, 500);
  m.bind();
  EXPECT_EQ(m.ctx().codedCharSetId, 500);
  veskor::prepareWorkingCopy(m.ctx());
  EXPECT_EQ(workingCopy(m.ctx()), widen(text437 + std::string(16, 'X') + seg("3MTG", 10)));
}

TEST(NulBytes, BecomeSpacesInTheWorkingCopyAndInTheBrokersBuffer) {
  std::string text = seg("1MHG", 10) + seg("2TRG", 10) + std::string("5AAA014 ") +
                     std::string(2, '\0') + "ab" + std::string(1, '\0') + "c" + seg("3MTG", 10);
  Message m(text);
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  std::string spaced = seg("1MHG", 10) + seg("2TRG", 10) + "5AAA014   ab c" + seg("3MTG", 10);
  EXPECT_EQ(m.buffer(), spaced);
  EXPECT_EQ(workingCopy(m.ctx()), widen(spaced));
}

TEST(NulBytes, RunOfNulRepeatsSpaces) {
  std::string text = seg("1MHG", 10) + seg("2TRG", 10) + "5AAA015   " + "\xFA" "05" +
                     std::string(1, '\0') + seg("3MTG", 10);
  Message m(text);
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  EXPECT_EQ(workingCopy(m.ctx()),
            widen(seg("1MHG", 10) + seg("2TRG", 10) + "5AAA015   " + "     " + seg("3MTG", 10)));
}

TEST(NulBytes, AroundRunsAndAfterALateMarkerBecomeSpaces) {
  // After the trailer: NUL, a run of five Z (39 bytes, one character more expanded), NUL,
  // then 0xFA NUL 1, too close to the end to be a run, so three ordinary characters of
  // which the NUL is a blank.
  const std::string nul(1, '\0');
  std::string text = minimal() + nul + "\xFA" "05Z" + nul + "\xFA" + nul + "1";
  Message m(text);
  m.bind();
  auto e = raised([&] { veskor::prepareWorkingCopy(m.ctx()); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), veskor::kErrLengthsDoNotMatch);
  EXPECT_EQ(m.buffer().substr(30), " \xFA" "05Z \xFA 1");
  ASSERT_EQ(m.ctx().workingLength, 40);
  EXPECT_EQ(workingCopy(m.ctx()).substr(30), u" ZZZZZ \u00B7 1");
}

TEST(WorkingCopy, AllocationBeyondTheLimitIsRejected) {
  Message m(minimal());
  m.bind();
  for (int64_t n : {int64_t{INT32_MAX} + 1, int64_t{-1}}) {
    auto e = raised([&] { veskor::allocateWorkingCopy(m.ctx(), n); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->messageNumber(), veskor::kErrWorkingCopyMemory);
    EXPECT_EQ(e->function(), "prepareWorkingCopy");
    EXPECT_EQ(e->inserts(), (std::vector<std::string>{std::to_string(n), "30"}));
    EXPECT_EQ(m.ctx().workingCopy, nullptr);
  }
}

// Runs of CR after the trailer: control characters the framing passes over, so that the
// expansion alone decides. The minimal message (30 bytes) and three runs (12 bytes) are 42
// bytes, which may expand to 16 x 42 = 672 characters: 30 + 255 + 255 + 132 is exactly that.
std::string crRuns(char lastCount) {
  return minimal() + "\xFA" "FF\r" "\xFA" "FF\r" "\xFA" "8" + std::string(1, lastCount) + "\r";
}

TEST(WorkingCopy, ExpansionUpToSixteenCharactersPerByteIsAccepted) {
  Message m(crRuns('4'));
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  EXPECT_EQ(m.ctx().workingLength, 672);
  EXPECT_EQ(workingCopy(m.ctx()), widen(minimal() + std::string(642, '\r')));
}

TEST(WorkingCopy, ExpansionBeyondItsLimitIsRefusedBeforeTheCopyIsMade) {
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> inserts;
    std::string trace;
  };
  // 2^24 + 2 bytes of runs of 255 CRs each: 16 characters a byte would allow more than the
  // ceiling of 2^28 characters.
  const size_t bigRuns = ((size_t{1} << 24) + 2 - 30) / 4;
  std::string big = minimal();
  for (size_t i = 0; i < bigRuns; ++i) big += "\xFA" "FF\r";
  const std::vector<Case> cases = {
      {"one character more than 16 a byte", crRuns('5'), {"42", "673", "672"},
       "Message of 42 bytes expands to 673 characters, more than its limit of 672"},
      // A data segment of 999 characters in 24 bytes: 30 + 999 characters for 54 bytes.
      {"a segment of runs", seg("1MHG", 10) + seg("2TRG", 10) + "5AAA999 " +
                                "\xFA" "FFA" "\xFA" "FFA" "\xFA" "FFA" "\xFA" "E2A" +
                                seg("3MTG", 10),
       {"54", "1029", "864"},
       "Message of 54 bytes expands to 1029 characters, more than its limit of 864"},
      {"past the ceiling", big, {"16777218", "1069545765", "268435456"},
       "Message of 16777218 bytes expands to 1069545765 characters, more than its limit of "
       "268435456"},
  };
  for (const Case& c : cases) {
    Message m(c.message);
    m.bind();
    Counters before = Counters::now();
    auto e = raised([&] { veskor::prepareWorkingCopy(m.ctx()); });
    ASSERT_TRUE(e.has_value()) << c.what;
    EXPECT_EQ(e->messageNumber(), veskor::kErrMessageExpansion) << c.what;
    EXPECT_EQ(e->messageNumber(), 0xcfff001bu);
    EXPECT_EQ(e->function(), "prepareWorkingCopy");
    EXPECT_EQ(e->line(), 310);
    EXPECT_EQ(e->traceText(), c.trace) << c.what;
    EXPECT_EQ(e->inserts(), c.inserts) << c.what;
    // Nothing was allocated for it; it counts as compressed, not as invalid.
    EXPECT_EQ(m.ctx().workingCopy, nullptr) << c.what;
    Counters after = Counters::now();
    EXPECT_EQ(after.compressedMessages - before.compressedMessages, 1) << c.what;
    EXPECT_EQ(after.invalidMsgCount, before.invalidMsgCount) << c.what;
    EXPECT_EQ(after.messageCount, before.messageCount) << c.what;
  }
}

TEST(ManagementMessage, IsNotPrepared) {
  Message m(minimal());
  m.bind();
  m.ctx().isManagementMessage = 1;
  Counters before = Counters::now();
  veskor::prepareWorkingCopy(m.ctx());
  EXPECT_EQ(m.ctx().workingCopy, nullptr);
  EXPECT_EQ(Counters::now().messageCount, before.messageCount);
}

}  // namespace

namespace {

// A NUL becomes the blank of the message's code page, so that it reads as a space whatever
// the code page: 0x40 in code page 500, 0x20 in 437 and 819.
TEST(NulBytes, BecomeTheBlankOfTheMessagesCodePage) {
  const std::string body437 = seg("1MHG", 10) + seg("2TRG", 10) + "5AAA014   ab c" + seg("3MTG", 10);
  const struct {
    int32_t ccsid;
    char blank;
  } cases[] = {{437, '\x20'}, {500, '\x40'}, {819, '\x20'}};
  for (const auto& c : cases) {
    std::string text = core_test::toCodePage(body437, c.ccsid);
    // The blanks after the length field and between "ab" and "c" were NULs.
    text[27] = '\0';
    text[28] = '\0';
    text[32] = '\0';
    std::string expected = text;
    expected[27] = expected[28] = expected[32] = c.blank;
    Message m(text, c.ccsid);
    m.bind();
    veskor::prepareWorkingCopy(m.ctx());
    EXPECT_EQ(m.buffer(), expected) << c.ccsid;
    EXPECT_EQ(workingCopy(m.ctx()), widen(body437)) << c.ccsid;
  }
}

TEST(NulBytes, InARunOfCodePage500RepeatAndCountAsBlanks) {
  // A NUL run character repeats a space; the run's count digits are its own.
  const std::string before437 = seg("1MHG", 10) + seg("2TRG", 10) + "5AAA015   ";
  std::string text = core_test::toCodePage(before437, 500) + "\xFA" +
                     core_test::toCodePage("05", 500) + std::string(1, '\0') +
                     core_test::toCodePage(seg("3MTG", 10), 500);
  Message m(text, 500);
  m.bind();
  veskor::prepareWorkingCopy(m.ctx());
  EXPECT_EQ(workingCopy(m.ctx()), widen(before437 + "     " + seg("3MTG", 10)));
  EXPECT_EQ(m.buffer()[33], '\x40');
}

}  // namespace
