// Management messages: recognising them, the guarded actions on the cache and the statistics
// file, and the four reply trees built in the host's tree.
#include "plugin/mgmtmsg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/Veskor.h"
#include "plugin/metadata.h"
#include "plugin/parsubs.h"
#include "tests/plugin/metadata_test_files.h"
#include "tests/plugin/veskor_test_util.h"

namespace veskor {
namespace {

using core_test::childNames;
using core_test::children;
using core_test::narrowName;
using core_test::textOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A management message whose working copy holds `request`, as parseBuffer leaves it.
class Request {
 public:
  // The fields that parseBuffer would fill are set by hand and bind() is not called, so no command
  // runs until a test calls execute(). This lets a test look at the action and the reply
  // separately.
  explicit Request(std::string_view request) : message_(request, 437, 546, u"SYSTMGMT") {
    ParserContext& ctx = message_.ctx();
    // Whatever copy the context already holds is released first, because the next line overwrites
    // the pointer.
    releaseWorkingCopy(ctx);
    ctx.workingCopy = new char16_t[request.size() + 1];
    for (size_t i = 0; i < request.size(); ++i) {
      // The detour through unsigned char keeps bytes from 0x80 upwards from being sign-extended
      // where char is signed: '\x82' must become 0x0082, not 0xFF82.
      ctx.workingCopy[i] = static_cast<unsigned char>(request[i]);
    }
    ctx.messageLength = static_cast<int32_t>(request.size());
    // Each byte became one 16-bit unit, so both lengths are the same number.
    ctx.workingLength = ctx.messageLength;
    ctx.isManagementMessage = 1;
  }
  void execute() { executeManagementCommand(message_.parser(), message_.ctx()); }
  // Builds the reply below the message's root and returns that root, so a reply folder is
  // children(reply())[0]. It does not call execute(); a test that wants the action has to run it
  // first.
  CciElement* reply() {
    buildManagementReply(message_.parser(), message_.ctx());
    return message_.root();
  }
  ParserContext& ctx() { return message_.ctx(); }
  CciParser* parser() { return message_.parser(); }

 private:
  core_test::Message message_;
};

// Both flags together say that nothing is left to parse on either side of an element's children;
// one alone is not enough.
bool completeBothWays(const CciElement* e) { return e->completePrevious && e->completeNext; }

// name=value for every field under e, in order.
std::vector<std::string> fields(const CciElement* e) {
  std::vector<std::string> out;
  for (const CciElement* c : children(e)) out.push_back(narrowName(c) + "=" + textOf(c));
  return out;
}

// Gives each test an empty cache over a private directory, so slot numbers follow the order of the
// loads: the first file goes to slot 0, the next to slot 1. Every file has group length 5, which
// is why each expected cache entry says Length=5.
class MgmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path, dir_.file() would name files in the root directory. A fatal failure in
    // SetUp also keeps the test body from running.
    ASSERT_FALSE(dir_.path().empty());
    // The variable and the files are in place before the reset, so what the cache reads afterwards
    // comes from this directory.
    setenv("ACORDMETADIR", dir_.path().c_str(), 1);
    for (const char* name : {"1MHG3", "2TRG", "2TRGA", "2TRG10", "3MTG"}) {
      metadata_test::writeRecordFile(dir_, name);
    }
    resetMetadataForTesting();
    resetStatisticsForTesting();
  }
  void TearDown() override {
    // Held slots are given back, one release per acquire, before the cache is reset.
    for (int slot : held_) releaseMetadata(slot);
    // The environment belongs to the whole process, so a variable left set would reach the tests
    // that run later.
    unsetenv("ACORD_STAT_FILE");
    unsetenv("ACORDMETADIR");
    resetMetadataForTesting();
    resetStatisticsForTesting();
  }
  // Loads code + version into the cache; held when hold is set.
  int load(std::string_view code, char16_t version = 0, bool hold = false) {
    // The version character is appended to the code to form the file name: "1MHG" with u'3' loads
    // 1MHG3, while version 0 loads the bare code.
    const int slot = acquireMetadata(nullptr, code, version);
    if (hold) {
      held_.push_back(slot);
    } else {
      // A released slot stays loaded with use count 0. This is the idle state in which a flush can
      // free it; a held slot keeps use count 1 and is only flagged.
      releaseMetadata(slot);
    }
    return slot;
  }
  SlotState state(int slot) { return slotDebugForTesting(slot).state; }

  metadata_test::TempDir dir_;
  std::vector<int> held_;
};

// ---- recognising a management message -------------------------------------------------------

TEST(CheckManagementMessageTest, OnlyTheExactMessageSet) {
  // The near misses are a trailing blank, a missing last letter and lower case, so neither
  // trimming, prefix matching nor case folding may creep into the comparison.
  struct Case {
    std::u16string_view messageSet;
    int expected;
  };
  const Case cases[] = {
      {u"SYSTMGMT", 1}, {u"SYSTMGMT ", 0}, {u"SYSTMGM", 0},
      {u"systmgmt", 0}, {u"", 0},          {u"ACORD", 0},
  };
  for (const Case& c : cases) {
    core_test::Message m("00000000STATS   ", 437, 546, c.messageSet);
    EXPECT_EQ(checkManagementMessage(m.parser()), c.expected)
        << std::string(c.messageSet.begin(), c.messageSet.end());
  }
  // A message without the property is simply no management message; the lookup must not raise an
  // error.
  core_test::Message noProperties("00000000STATS   ", 437, 546, u"", false);
  EXPECT_EQ(checkManagementMessage(noProperties.parser()), 0);
}

// ---- executing ------------------------------------------------------------------------------

TEST_F(MgmtTest, RequestShorterThanSixteenCharactersIsRejected) {
  // A request needs 16 characters: two numbers of four characters each and a command of eight. The
  // first text has 15, one blank short of a valid STATS request, and the second has none.
  for (std::string_view text : {std::string_view("00000000STATS  "), std::string_view("")}) {
    Request r(text);
    const auto e = core_test::raised([&] { r.execute(); });
    ASSERT_TRUE(e.has_value()) << text.size();
    EXPECT_EQ(e->messageNumber(), 0xcfff0019u);
    EXPECT_EQ(e->type(), 3);
    EXPECT_EQ(e->sourceFile(), "mgmtmsg");
    // The reported position and texts are compared literally, so changing the line, the function
    // name or the trace text in the plugin fails here.
    EXPECT_EQ(e->line(), 883);
    EXPECT_EQ(e->function(), "executeManagementCommand");
    EXPECT_EQ(e->catalog(), u"acorderr");
    EXPECT_EQ(e->traceText(), "Management message too short (" + std::to_string(text.size()) + ")");
    EXPECT_THAT(e->inserts(), ElementsAre(std::to_string(text.size())));
  }
}

// The first number is read from characters 0 to 3 and the second from 4 to 7, each on its own:
// "0012-003" gives 12 and -3. Reading stops at the first character that is no digit, and a field
// without digits, such as "abcd", gives 0.
TEST_F(MgmtTest, TheTwoNumbersAreReadAsLeadingIntegers) {
  struct Case {
    const char* request;
    int32_t first, second;
  };
  const Case cases[] = {
      {"00000000STATS   ", 0, 0},
      {"0012-003STATS   ", 12, -3},
      {" 12 abcdSTATS   ", 12, 0},
      {"9999+042CACHSTAT", 9999, 42},
  };
  for (const Case& c : cases) {
    Request r(c.request);
    r.execute();
    EXPECT_EQ(r.ctx().mgmtNumber1, c.first) << c.request;
    EXPECT_EQ(r.ctx().mgmtNumber2, c.second) << c.request;
  }
}

// One idle and one held slot show the two outcomes of a flush: slot 0 is freed, while slot 1 stays
// loaded with Flags=1 because its use count is still 1.
TEST_F(MgmtTest, FlushAllFreesEveryIdleSlotAndRepliesWithTheCacheStatus) {
  load("1MHG", u'3');
  const int held = load("2TRG", 0, true);
  // A line of the list is a four-character code followed directly by the segment name, so this one
  // maps TransHeader to 2TRG.
  metadata_test::writeText(dir_.file("SEGNAME.MTE"), "2TRGTransHeader\n");
  Request r("00000000FLUSHALL");
  r.execute();
  EXPECT_EQ(state(0), SlotState::kFree);
  EXPECT_EQ(state(held), SlotState::kLoaded);
  EXPECT_EQ(state(199), SlotState::kFree);
  EXPECT_EQ(findSegmentCode("TransHeader"), "2TRG") << "the lists were reloaded";

  // The reply is built after the flush and shows the cache as the flush left it, so the freed slot
  // 0 has no entry.
  CciElement* root = r.reply();
  ASSERT_THAT(childNames(root), ElementsAre("CacheStatus"));
  const std::vector<CciElement*> entries = children(children(root)[0]);
  ASSERT_EQ(entries.size(), 1u) << "only the held slot is still loaded";
  EXPECT_EQ(narrowName(entries[0]), "CacheEntry");
  EXPECT_THAT(fields(entries[0]),
              ElementsAre("Index=1", "FileName=2TRG", "Length=5", "UseCount=1", "Flags=1"));
}

TEST_F(MgmtTest, OtherNumbersSkipTheActionButNotTheReply) {
  load("1MHG", u'3');
  load("2TRG");
  // The last request shows that the guard looks at the characters and not at the parsed numbers:
  // "0000" and "000 " both read as 0, yet the flush is skipped because the eighth character is a
  // blank and not a zero.
  for (const char* request : {"00010000FLUSHALL", "00000001FLUSHALL", "0000000 FLUSHALL"}) {
    Request r(request);
    r.execute();
    EXPECT_EQ(state(0), SlotState::kLoaded) << request;
    const std::vector<CciElement*> entries = children(children(r.reply())[0]);
    // No request in the loop frees anything, so both entries must still be there in each round.
    ASSERT_EQ(entries.size(), 2u) << request;
    EXPECT_THAT(fields(entries[0]),
                ElementsAre("Index=0", "FileName=1MHG3", "Length=5", "UseCount=0", "Flags=0"));
    EXPECT_THAT(fields(entries[1]),
                ElementsAre("Index=1", "FileName=2TRG", "Length=5", "UseCount=0", "Flags=0"));
  }
}

// Operands start at character 16 and are taken eight at a time, each giving a prefix that is
// compared with the names of the loaded files.
TEST_F(MgmtTest, FlushTakesWholeEightCharacterPrefixes) {
  for (const char* code : {"2TRG", "3MTG"}) load(code);  // slots 0, 1
  load("2TRG", u'A');                                    // 2
  load("1MHG", u'3');                                    // 3
  // Two whole fields, then a tail of four characters that is ignored.
  Request r(std::string("00000000FLUSH   ") + "1MHG    " + "2TRG\x01XYZ" + "3MTG");
  // The prefix ends at the blank in "1MHG    " and at the control character in "2TRG\x01XYZ", so
  // XYZ plays no part. If it did, neither 2TRG nor 2TRGA would match. The last "3MTG" fills only
  // half a field and is not used.
  r.execute();
  EXPECT_EQ(state(0), SlotState::kFree) << "2TRG";
  EXPECT_EQ(state(1), SlotState::kLoaded) << "3MTG, only in the tail";
  EXPECT_EQ(state(2), SlotState::kFree) << "2TRGA begins with 2TRG";
  EXPECT_EQ(state(3), SlotState::kFree) << "1MHG3";
}

// The loaded name has to begin with the operand and not the other way round: 2TRG is shorter than
// the prefix 2TRGA and therefore stays.
TEST_F(MgmtTest, FlushOfAFullVersionNameLeavesTheOthers) {
  load("2TRG");
  load("2TRG", u'A');
  Request r("00000000FLUSH   2TRGA   ");
  r.execute();
  EXPECT_EQ(state(0), SlotState::kLoaded);
  EXPECT_EQ(state(1), SlotState::kFree);
}

// Eight blanks are a whole operand with an empty prefix, and every name begins with that. This
// differs from a FLUSH without operands, which frees no slot.
TEST_F(MgmtTest, FlushOfEightBlanksFlushesEverySlot) {
  load("2TRG");
  const int held = load("3MTG", 0, true);
  Request r("00000000FLUSH           ");
  r.execute();
  EXPECT_EQ(state(0), SlotState::kFree);
  // The held slot cannot be freed while it is in use, so the flush leaves its mark in the flags.
  EXPECT_EQ(slotDebugForTesting(held).flags, 1);
  EXPECT_EQ(state(2), SlotState::kFree) << "an empty slot too";
}

// The list is changed on disk after the cache has been reset and used. "New" can be found only if
// the command read the file again, although it had no slot to flush.
TEST_F(MgmtTest, FlushWithoutOperandsStillReloadsTheLists) {
  metadata_test::writeText(dir_.file("SEGNAME.MTE"), "1MHGOld\n");
  resetMetadataForTesting();
  load("2TRG");
  metadata_test::writeText(dir_.file("SEGNAME.MTE"), "1MHGNew\n");
  Request r("00000000FLUSH   ");
  r.execute();
  EXPECT_EQ(findSegmentCode("New"), "1MHG");
  // Without an operand there is no prefix at all, so the loaded slot is left alone.
  EXPECT_EQ(state(0), SlotState::kLoaded);
  const std::vector<CciElement*> entries = children(children(r.reply())[0]);
  EXPECT_EQ(entries.size(), 1u);
}

// The command is the full eight characters with its trailing blanks. Lower case, a missing letter
// and a shifted command are unknown commands: they raise nothing, do nothing and get an empty
// reply.
TEST_F(MgmtTest, CommandsAreComparedExactly) {
  load("2TRG");
  for (const char* request : {"00000000flush   ", "00000000FLUSH", "00000000FLUSHAL ",
                              "00000000 FLUSHAL", "00000000STATS"}) {
    Request r(request);
    // The two requests of 13 characters fail the length check before their command is looked at,
    // so they raise an error instead of giving an empty reply.
    if (std::string_view(request).size() < 16) {
      EXPECT_TRUE(core_test::raised([&] { r.execute(); }).has_value()) << request;
      continue;
    }
    r.execute();
    EXPECT_EQ(state(0), SlotState::kLoaded) << request;
    CciElement* root = r.reply();
    EXPECT_TRUE(children(root).empty()) << request;
    // The root is marked complete even when no folder is added to it.
    EXPECT_TRUE(completeBothWays(root)) << request;
  }
}

TEST_F(MgmtTest, DumpStatWritesTheFileAndRepliesWithStatistics) {
  const std::string path = dir_.file("stats.bin");
  setenv("ACORD_STAT_FILE", path.c_str(), 1);
  // The counter is set directly, since no message is parsed here. It can be recognised later in
  // the file at offset 20.
  statistics().messageCount.store(10);
  Request r("00000000DUMPSTAT");
  r.execute();
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 112u);
  EXPECT_THAT(childNames(r.reply()), ElementsAre("Statistics"));

  // A second dump replaces the first record.
  statistics().messageCount.store(11);
  Request again("00000000DUMPSTAT");
  again.execute();
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), 112u);
  // Byte 20 is the lowest byte of messageCount, which is stored little-endian, so 11 shows up
  // there unchanged. The unchanged size shows that the second record was not appended.
  EXPECT_EQ(bytes[20], 11);

  // Guarded like every action: other numbers write nothing.
  std::filesystem::remove(path);
  Request skipped("00000100DUMPSTAT");
  skipped.execute();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_THAT(childNames(skipped.reply()), ElementsAre("Statistics"));
}

TEST_F(MgmtTest, DumpStatWithoutTheVariableWritesNothingAndStillReplies) {
  const std::string path = dir_.file("stats.bin");
  setenv("ACORD_STAT_FILE", path.c_str(), 1);
  // The first dump proves that the path can be written, so the missing file after the second dump
  // can only be due to the missing variable.
  Request first("00000000DUMPSTAT");
  first.execute();
  ASSERT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
  unsetenv("ACORD_STAT_FILE");  // read again at every dump
  Request r("00000000DUMPSTAT");
  r.execute();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_THAT(childNames(r.reply()), ElementsAre("Statistics"));
}

// ---- replies --------------------------------------------------------------------------------

TEST_F(MgmtTest, StatisticsReplyHasEveryValueInOrder) {
  // Three acquires of two files: the second load of 1MHG3 is served from the cache. This gives
  // filesOpened=2 but useCounter=3, and filesMax=2 because both files are loaded at once.
  load("1MHG", u'3');
  load("1MHG", u'3');
  load("2TRG");
  ParserStatistics& s = statistics();
  // messageCount 4 divides the message totals and writeCount 3 the output totals. The totals are
  // chosen to leave a remainder in every average, so that rounding instead of truncating would
  // show.
  s.messageCount.store(4);
  s.compressedMessages.store(1);
  s.segmentCount.store(20);
  s.writeCount.store(3);
  s.invalidMsgCount.store(2);
  s.maxMessageSize.store(160);
  s.minMessageSize.store(90);
  s.messageSizeTotal.store(410);       // / 4 = 102
  s.uncompressedSizeTotal.store(650);  // / 4 = 162
  s.maxOutputMsg.store(100);
  s.minOutputMsg.store(50);
  s.outputSizeTotal.store(220);  // / 3 = 73
  s.displayFieldsTruncated.store(5);
  s.numericFieldsTruncated.store(-6);
  s.parseTimeTotal.store(9);  // / 4 = 2
  s.maxParseTime.store(7);
  s.minParseTime.store(1);
  s.writeTimeTotal.store(10);  // / 3 = 3
  s.maxWriteTime.store(4);
  s.minWriteTime.store(3);

  Request r("00000000STATS   ");
  r.execute();
  CciElement* root = r.reply();
  ASSERT_THAT(childNames(root), ElementsAre("Statistics"));
  CciElement* folder = children(root)[0];
  ASSERT_THAT(childNames(folder), ElementsAre("cache", "messages"));
  EXPECT_THAT(fields(children(folder)[0]),
              ElementsAre("filesOpened=2", "filesRemoved=0", "filesMax=2", "useCounter=3"));
  // writeBufferCount is expected to equal writeCount; no counter of its own is set above.
  EXPECT_THAT(fields(children(folder)[1]),
              ElementsAreArray(
                  {"messageCount=4",      "compressedMessages=1",     "segmentCount=20",
                   "writeCount=3",        "invalidMsgCount=2",        "maxMessageSize=160",
                   "minMessageSize=90",   "averageMessageSize=102",   "averageUncompressedSize=162",
                   "writeBufferCount=3",  "maxOutputMsg=100",         "minOutputMsg=50",
                   "averageOutputMsg=73", "displayFieldsTruncated=5", "numericFieldsTruncated=-6",
                   "averageParseTime=2",  "maxParseTime=7",           "minParseTime=1",
                   "averageWriteTime=3",  "maxWriteTime=4",           "minWriteTime=3"}));
}

// With both counts at 0, the averages must come out as 0 instead of dividing by zero. The request
// is never executed, since the reply alone reads the counters.
TEST_F(MgmtTest, StatisticsBeforeAnyMessageAreAllZero) {
  Request r("00000000STATS   ");
  CciElement* messages = children(children(r.reply())[0])[1];
  for (const std::string& f : fields(messages)) {
    EXPECT_THAT(f, ::testing::EndsWith("=0"));
  }
  // Without this count, an empty folder would pass the loop above unnoticed.
  EXPECT_EQ(children(messages).size(), 21u);
}

// The reply has three levels: the Statistics folder and its two groups are name elements, and only
// the leaves carry a value. The flags are checked on each level.
TEST_F(MgmtTest, ReplyElementsAreCompleteFoldersAndNameValueFields) {
  Request r("00000000STATS   ");
  CciElement* root = r.reply();
  EXPECT_TRUE(completeBothWays(root));
  CciElement* folder = children(root)[0];
  EXPECT_EQ(folder->type, CPI_ELEMENT_TYPE_NAME);
  EXPECT_TRUE(completeBothWays(folder));
  for (CciElement* group : children(folder)) {
    EXPECT_EQ(group->type, CPI_ELEMENT_TYPE_NAME);
    EXPECT_TRUE(completeBothWays(group));
    for (CciElement* f : children(group)) {
      EXPECT_EQ(f->type, CPI_ELEMENT_TYPE_NAME_VALUE);
      EXPECT_TRUE(completeBothWays(f));
    }
  }
}

TEST_F(MgmtTest, ModuleLevelsListsSevenVersionTextsInOrder) {
  Request r("00000000GETLEVEL");
  r.execute();
  CciElement* root = r.reply();
  ASSERT_THAT(childNames(root), ElementsAre("ModuleLevels"));
  const std::vector<CciElement*> levels = children(children(root)[0]);
  // The pattern is the form that __DATE__ and __TIME__ give, in parentheses. A day below 10 is
  // padded with a blank, hence [ 0-9] for its first place.
  const char* kDate = R"(\([A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\))";
  const std::pair<const char*, const char*> expected[] = {
      {"Acordsub", "acordsub V1\\.0 Release version "},
      {"Metadata", "metadata V1\\.0 Release version "},
      {"mgmtmsg", "Mgmtmsg V1\\.0 Release version"},
      {"Miscsubs", "miscsubs V1\\.0 Release version "},
      {"Parsubs", "parsubs V1\\.0 Release version "},
      {"Veskor", "Veskor V1\\.0 Release version "},
      {"Trace", "trace V1\\.0 release version "},
  };
  // Fatal, because the loop indexes the seven expected pairs by the size of the reply.
  ASSERT_EQ(levels.size(), 7u);
  for (size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(narrowName(levels[i]), expected[i].first);
    // MatchesRegex has to match the whole text, so the blanks and the case of each version text
    // count: the Mgmtmsg text has no blank before the parenthesis.
    EXPECT_THAT(textOf(levels[i]),
                ::testing::MatchesRegex(std::string(expected[i].second) + kDate));
  }
}

// The flush frees slot 1, the one in the middle. Index is the slot number and not the position in
// the reply, so the second entry says 2.
TEST_F(MgmtTest, CacheStatusListsLoadedSlotsOnly) {
  load("1MHG", u'3');
  load("2TRG");
  load("3MTG", 0, true);
  flushMetadata("2TRG");
  Request r("00000000CACHSTAT");
  r.execute();
  const std::vector<CciElement*> entries = children(children(r.reply())[0]);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_THAT(fields(entries[0]),
              ElementsAre("Index=0", "FileName=1MHG3", "Length=5", "UseCount=0", "Flags=0"));
  EXPECT_THAT(fields(entries[1]),
              ElementsAre("Index=2", "FileName=3MTG", "Length=5", "UseCount=1", "Flags=0"));
}

// The three trace commands are known commands, unlike a misspelt one: they get a reply folder, and
// it is the same for switching on, switching off and asking.
TEST_F(MgmtTest, TraceCommandsChangeNothingAndSayThereIsNoTrace) {
  load("2TRG");
  for (const char* request : {"00000000TRACEON ", "00000000TRACEOFF", "00000000TRACSTAT"}) {
    Request r(request);
    r.execute();
    EXPECT_EQ(state(0), SlotState::kLoaded);
    CciElement* root = r.reply();
    ASSERT_THAT(childNames(root), ElementsAre("TraceStatus")) << request;
    EXPECT_THAT(fields(children(root)[0]), ElementsAre("traceType=No trace available"));
    EXPECT_TRUE(completeBothWays(root));
  }
}

// ---- through the callbacks ------------------------------------------------------------------

TEST_F(MgmtTest, ParseBufferActsAndTheFirstNavigationReplies) {
  load("2TRG");
  // This request goes the way of a real message: bind() runs the parse and with it the action, and
  // the reply is built only when the tree is first navigated.
  core_test::Message m("00000000FLUSHALL", 437, 546, u"SYSTMGMT");
  m.bind();
  EXPECT_EQ(m.ctx().isManagementMessage, 1);
  EXPECT_EQ(state(0), SlotState::kFree) << "the action runs at parseBuffer";
  parseFirstChild(m.parser(), m.context(), m.root());
  EXPECT_THAT(childNames(m.root()), ElementsAre("CacheStatus"));
  // The flush has already freed the only loaded slot, so the folder comes without entries.
  EXPECT_TRUE(children(children(m.root())[0]).empty());
  EXPECT_TRUE(completeBothWays(m.root()));
}

TEST_F(MgmtTest, RequestInAnotherCodePageIsReadThroughItsWorkingCopy) {
  load("2TRG");
  // The digits and letters have other byte values in code page 500, so the command can be
  // recognised only after the conversion into 16-bit characters.
  core_test::Message m(core_test::toCodePage("00000000FLUSH   2TRG    ", 500), 500, 546,
                       u"SYSTMGMT");
  m.bind();
  EXPECT_EQ(state(0), SlotState::kFree);
}

// The length check also applies on the callback path, and its error leaves bind() instead of being
// swallowed there. The insert gives the 15 characters of the request.
TEST_F(MgmtTest, ShortRequestIsRejectedAtParseBuffer) {
  core_test::Message m("00000000FLUSHAL", 437, 546, u"SYSTMGMT");
  const auto e = core_test::raised([&] { m.bind(); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), 0xcfff0019u);
  EXPECT_THAT(e->inserts(), ElementsAre("15"));
}

}  // namespace
}  // namespace veskor
