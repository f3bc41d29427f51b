// Registration, the context lifecycle and the on-demand parse protocol of the callbacks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/support.h"
#include "plugin/Veskor.h"
#include "plugin/acordsub.h"
#include "plugin/broker.h"
#include "plugin/metadata.h"
#include "plugin/mgmtmsg.h"
#include "tests/plugin/veskor_test_util.h"

namespace {

using core_test::children;
using core_test::childNames;
using core_test::Counters;
using core_test::field;
using core_test::Message;
using core_test::MetadataDir;
using core_test::standardImage;

// Records what the export registers; refuses the factory when asked to.
class Sink : public host::RegistrationSink {
 public:
  // A true refuse makes createFactory fail, so one class serves both the accepted and the refused
  // registration.
  explicit Sink(bool refuse) : refuse_(refuse) {}
  int createFactory(std::u16string_view name, CciParserFactory** factory) override {
    // The name is stored before the refusal is decided, so a test can check it even when no
    // factory is handed out.
    factoryName = name;
    if (refuse_) return CCI_RC_REFUSED;
    *factory = reinterpret_cast<CciParserFactory*>(&token_);
    return CCI_RC_SUCCESS;
  }
  // Copies the name and the table into the sink, so they can be checked after the export has
  // returned. The class counter shows whether this was called at all.
  int defineClass(CciParserFactory* factory, std::u16string_view name,
                  const ParserCallbackTable& t) override {
    definedFor = factory;
    className = name;
    table = t;
    ++classes;
    return CCI_RC_SUCCESS;
  }
  std::u16string factoryName, className;
  CciParserFactory* definedFor = nullptr;
  ParserCallbackTable table{};
  int classes = 0;

 private:
  bool refuse_;
  // Only its address matters: it serves as a non-null factory handle that is unique to this sink
  // and is not dereferenced here.
  int token_ = 0;
};

TEST(Export, RegistersTheFactoryAndTheClassWithTheTable) {
  Sink sink(false);
  // The sink lives on this test's stack, so the previous one is put back right after the export
  // call and before any check can leave the function.
  host::RegistrationSink* old = host::setRegistrationSink(&sink);
  // Read before the export runs, which makes it a lower bound for the load time. The check below
  // allows equality because the clock need not advance between the two readings.
  uint64_t before = veskor::systemTime();
  CciParserFactory* f = qelGetParserFactory();
  host::setRegistrationSink(old);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(sink.factoryName, u"AcordParserFactory");
  EXPECT_EQ(sink.className, u"ACORD");
  EXPECT_EQ(sink.definedFor, f);
  EXPECT_GE(static_cast<uint64_t>(veskor::statistics().loadTime.load()), before);
  const ParserCallbackTable& t = sink.table;
  EXPECT_EQ(t.createContext, &veskor::createContext);
  EXPECT_EQ(t.deleteContext, &veskor::deleteContext);
  EXPECT_EQ(t.parseBuffer, &veskor::parseBuffer);
  EXPECT_EQ(t.parseFirstChild, &veskor::parseFirstChild);
  EXPECT_EQ(t.parseLastChild, &veskor::parseLastChild);
  EXPECT_EQ(t.parsePreviousSibling, &veskor::parsePreviousSibling);
  EXPECT_EQ(t.parseNextSibling, &veskor::parseNextSibling);
  EXPECT_EQ(t.writeBuffer, &veskor::writeBuffer);
  // The callbacks the parser does not implement must be registered as null, not left with leftover
  // values.
  for (CpiUnusedFn unused : {t.unused9, t.unused10, t.unused11, t.unused12, t.unused13,
                             t.unused14}) {
    EXPECT_EQ(unused, nullptr);
  }
  // This has to stop the test on failure, because the next line calls through the pointer.
  ASSERT_NE(t.alwaysTrue, nullptr);
  EXPECT_EQ(t.alwaysTrue(nullptr, nullptr), 1);
}

// When the host refuses the factory, the export must return null and stop there: the factory name
// was offered, but defineClass was not reached.
TEST(Export, RefusedFactoryDefinesNoClass) {
  Sink sink(true);
  host::RegistrationSink* old = host::setRegistrationSink(&sink);
  CciParserFactory* f = qelGetParserFactory();
  host::setRegistrationSink(old);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(sink.factoryName, u"AcordParserFactory");
  EXPECT_EQ(sink.classes, 0);
}

TEST(Lifecycle, LastDeletedContextWritesTheStatisticsFile) {
  metadata_test::TempDir dir;
  std::string path = dir.file("stats.bin");
  setenv("ACORD_STAT_FILE", path.c_str(), 1);
  // The count is shared by the whole process. A context left over from another test would keep the
  // third deletion below from being the last one, and no file would be written.
  ASSERT_EQ(veskor::liveContextCount(), 0);
  std::vector<void*> contexts;
  for (int i = 0; i < 3; ++i) contexts.push_back(veskor::createContext(nullptr));
  EXPECT_EQ(veskor::liveContextCount(), 3);
  veskor::deleteContext(nullptr, contexts[0]);
  veskor::deleteContext(nullptr, contexts[1]);
  // Two of three contexts are gone and one is live, so the file must not exist yet. Only the step
  // from 1 to 0 writes it.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(veskor::liveContextCount(), 1);
  veskor::deleteContext(nullptr, contexts[2]);
  EXPECT_EQ(veskor::liveContextCount(), 0);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 112u);
  // Removed again so that contexts deleted by later tests do not find this path, whose directory
  // belongs to this test.
  unsetenv("ACORD_STAT_FILE");
}

TEST(Lifecycle, ParseBufferClaimsTheRestOfTheBufferAndParsesNothing) {
  // Six bytes of prefix and a ten-byte segment give a buffer of 16. Binding at offset 6 leaves 16
  // - 6 = 10 bytes, which is both the return value and the message length.
  std::string bytes = "PREFIX" + standardImage("1MHG", 10);
  Message m(bytes);
  Counters before = Counters::now();
  EXPECT_EQ(m.bind(6), 10);
  const veskor::ParserContext& ctx = m.ctx();
  EXPECT_EQ(ctx.bufferSize, 16);
  EXPECT_EQ(ctx.messageLength, 10);
  EXPECT_EQ(ctx.workingLength, 10);
  EXPECT_EQ(ctx.position, 0);
  // No working copy exists yet, because preparing the message is left to the first navigation
  // call. That is also why the message counter has not moved.
  EXPECT_EQ(ctx.workingCopy, nullptr);
  EXPECT_EQ(ctx.rootElement, m.root());
  EXPECT_EQ(ctx.currentElement, m.root());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx.messageStart), 4), "1MHG");
  EXPECT_EQ(ctx.codedCharSetId, 437);
  EXPECT_EQ(ctx.encoding, 546);
  EXPECT_EQ(ctx.isManagementMessage, 0);
  EXPECT_EQ(Counters::now().messageCount, before.messageCount);
}

TEST(Lifecycle, SecondParseBufferFoldsThePreviousMessage) {
  // A working copy of 70,000 characters (framing fails, the copy stays) is folded into the
  // message size maxima when the context is bound again.
  ASSERT_LT(veskor::statistics().maxMessageSize.load(), 70000);
  Message m(std::string(70000, 'x'));
  m.bind();
  EXPECT_THROW(veskor::parseFirstChild(m.parser(), m.context(), m.root()),
               host::ParseException);
  // The copy must survive the failed parse, since its length is what the next bind folds into the
  // statistics.
  ASSERT_NE(m.ctx().workingCopy, nullptr);
  m.bind();
  EXPECT_EQ(m.ctx().workingCopy, nullptr);
  // Exact equality works only because the maximum was below 70000 at the start. It is a
  // process-wide value, so a longer message in an earlier test would hide the effect.
  EXPECT_EQ(veskor::statistics().maxMessageSize.load(), 70000);
}

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.addSegment("1MHG", "MessageHeader", 120);
    dir_.addSegment("2TRG", "TransactionHeader", 120);
    dir_.addSegment("5AAA", "Item", 30, {field("Name", 10, 10)});
    dir_.addSegment("3MTG", "MessageTrailer", 10);
    // The segments start at offsets 0, 120, 240, 270 and 300, and the message ends at 310. There
    // are five segments but four different codes, which the cache counts further down depend on.
    text_ = standardImage("1MHG", 120) + standardImage("2TRG", 120) + standardImage("5AAA", 30) +
            standardImage("5AAA", 30) + standardImage("3MTG", 10);
  }
  MetadataDir dir_;
  std::string text_;
};

TEST_F(Navigation, FirstChildOfTheRootParsesOnlyTheFirstSegment) {
  Message m(text_);
  m.bind();
  // Taken after bind, so the differences show what navigation alone did. The counters run on
  // across tests, so only differences are meaningful.
  Counters before = Counters::now();
  veskor::parseFirstChild(m.parser(), m.context(), m.root());
  EXPECT_EQ(Counters::now().segmentCount - before.segmentCount, 1);
  EXPECT_EQ(Counters::now().messageCount - before.messageCount, 1);
  EXPECT_EQ(childNames(m.root()), (std::vector<std::string>{"MessageHeader"}));
  // The position is the start of the next unparsed segment, here the 2TRG, where the following
  // call resumes.
  EXPECT_EQ(m.ctx().position, 120);
}

TEST_F(Navigation, NextSiblingParsesUntilTheElementHasOne) {
  Message m(text_);
  m.bind();
  veskor::parseFirstChild(m.parser(), m.context(), m.root());
  CciElement* header = children(m.root())[0];
  Counters before = Counters::now();
  // The header's next sibling is the Tran, opened by the 2TRG segment.
  veskor::parseNextSibling(m.parser(), m.context(), header);
  // One segment is enough for two elements: the 2TRG opens the Tran and also becomes its first
  // child, TransactionHeader.
  EXPECT_EQ(Counters::now().segmentCount - before.segmentCount, 1);
  CciElement* tran = children(m.root())[1];
  CciElement* trg = children(tran)[0];
  // The 2TRG's next sibling needs the first 5AAA.
  veskor::parseNextSibling(m.parser(), m.context(), trg);
  // Still measured from the snapshot after the first segment: the 2TRG and the first 5AAA make
  // two. The second 5AAA stays unparsed.
  EXPECT_EQ(Counters::now().segmentCount - before.segmentCount, 2);
  EXPECT_EQ(childNames(tran), (std::vector<std::string>{"TransactionHeader", "Item"}));
}

TEST_F(Navigation, LastChildOfTheRootParsesTheWholeMessage) {
  Message m(text_);
  m.bind();
  Counters before = Counters::now();
  veskor::parseLastChild(m.parser(), m.context(), m.root());
  // The last child is known only once the trailer has been read, so all five segments are parsed
  // and the root is marked complete.
  EXPECT_EQ(Counters::now().segmentCount - before.segmentCount, 5);
  EXPECT_EQ(m.ctx().position, m.ctx().workingLength);
  EXPECT_TRUE(m.root()->completeNext);
}

TEST_F(Navigation, CallWhoseStopConditionHoldsParsesNothingButPreparesFirst) {
  Message m(text_);
  m.bind();
  Counters before = Counters::now();
  // The root's previous sibling is the properties folder: nothing to parse, but the
  // message is prepared on this first call.
  veskor::parsePreviousSibling(m.parser(), m.context(), m.root());
  EXPECT_EQ(Counters::now().segmentCount, before.segmentCount);
  EXPECT_EQ(Counters::now().messageCount - before.messageCount, 1);
  EXPECT_NE(m.ctx().workingCopy, nullptr);
  // Preparing fills the working copy but does not move the position, so parsing still begins at
  // the first segment.
  EXPECT_EQ(m.ctx().position, 0);
  veskor::parseLastChild(m.parser(), m.context(), m.root());
  Counters parsed = Counters::now();
  // Every flag is set now: each call returns at once.
  CciElement* first = children(m.root())[0];
  veskor::parseFirstChild(m.parser(), m.context(), m.root());
  veskor::parseLastChild(m.parser(), m.context(), m.root());
  veskor::parseNextSibling(m.parser(), m.context(), first);
  veskor::parsePreviousSibling(m.parser(), m.context(), first);
  EXPECT_EQ(Counters::now().segmentCount, parsed.segmentCount);
}

TEST_F(Navigation, ExceptionsPassThroughTheCallbacks) {
  // The fixture has no metadata for 9ZZZ. The segment starts at 120 + 120 = 240, and the position
  // must still point there after the exception.
  Message m(standardImage("1MHG", 120) + standardImage("2TRG", 120) + standardImage("9ZZZ", 20) +
            standardImage("3MTG", 10));
  m.bind();
  // The first segment parses without error, so the rejection surfaces only in the callback that
  // reaches the 9ZZZ.
  veskor::parseFirstChild(m.parser(), m.context(), m.root());
  try {
    veskor::parseLastChild(m.parser(), m.context(), m.root());
    FAIL() << "no exception";
  } catch (const host::ParseException& e) {
    EXPECT_EQ(e.messageNumber(), veskor::kErrNoMetadata);
  }
  // The context keeps its fields.
  EXPECT_EQ(m.ctx().position, 240);
  // The working copy is kept after an exception, so the context can still be queried, bound again
  // or deleted.
  EXPECT_NE(m.ctx().workingCopy, nullptr);
}

// Adds up the use counts of all cache slots, so it gives the number of holds, not of slots in use.
// Zero means that no metadata is held anywhere.
int heldSlots() {
  int n = 0;
  for (int s = 0; s < veskor::kCacheSlots; ++s) n += veskor::slotDebugForTesting(s).useCount;
  return n;
}

TEST_F(Navigation, NoHoldOutlivesItsCallbackAndEverySegmentCountsAsOneAcquisition) {
  Message m(text_);
  m.bind();
  veskor::parseFirstChild(m.parser(), m.context(), m.root());
  EXPECT_EQ(heldSlots(), 0);
  // The rest in one callback: the two 5AAA segments share one hold, but count twice.
  veskor::parseLastChild(m.parser(), m.context(), m.root());
  EXPECT_EQ(heldSlots(), 0);
  // One acquisition from the first callback and four from the second make 5, while each of the
  // four codes has its file opened once. These are absolute values, so the cache counters must
  // start at zero for this test.
  EXPECT_EQ(veskor::cacheCounters().useCounter, 5);
  EXPECT_EQ(veskor::cacheCounters().filesOpened, 4);
}

TEST_F(Navigation, AnExceptionGivesBackTheHoldsOfItsCallback) {
  Message m(standardImage("1MHG", 120) + standardImage("2TRG", 120) + standardImage("5AAA", 30) +
            standardImage("9ZZZ", 20) + standardImage("3MTG", 10));
  m.bind();
  Counters before = Counters::now();
  EXPECT_TRUE(core_test::raised([&] {
                veskor::parseLastChild(m.parser(), m.context(), m.root());
              }).has_value());
  EXPECT_EQ(heldSlots(), 0);
  // The segments taken before the rejection are counted, the rejected one included.
  EXPECT_EQ(Counters::now().segmentCount - before.segmentCount, 4);
  // Only 1MHG, 2TRG and 5AAA were acquired. The 9ZZZ had been counted as a segment before its
  // lookup failed, hence 4 segments but 3 acquisitions.
  EXPECT_EQ(veskor::cacheCounters().useCounter, 3);
}

TEST_F(Navigation, EveryWayOfAddingElementsBuildsTheSameTree) {
  using veskor::broker::ElementCalls;
  auto build = [&](ElementCalls calls) {
    // This setting outlives the message, so it is put back to kRuns as soon as the parse is done;
    // otherwise later tests would run with the last choice.
    veskor::broker::useElementCallsForTesting(calls);
    Message m(text_);
    m.bind();
    veskor::parseLastChild(m.parser(), m.context(), m.root());
    veskor::broker::useElementCallsForTesting(veskor::broker::ElementCalls::kRuns);
    std::vector<std::string> out;
    // Walks the tree level by level, taking from the front and appending children at the back. The
    // resulting list is then in a fixed order and can be compared directly.
    std::vector<CciElement*> todo = children(m.root());
    while (!todo.empty()) {
      CciElement* e = todo.front();
      todo.erase(todo.begin());
      // The completion flags are part of each entry, so two trees with the same names and values
      // still differ if one leaves an element incomplete.
      out.push_back(core_test::narrowName(e) + "=" + core_test::textOf(e) +
                    (e->completePrevious ? "p" : "") + (e->completeNext ? "n" : ""));
      for (CciElement* c : children(e)) todo.push_back(c);
    }
    return out;
  };
  // The tree built through the standard calls is the reference for the other three ways.
  const std::vector<std::string> standard = build(ElementCalls::kStandard);
  EXPECT_EQ(build(ElementCalls::kOnePerElement), standard);
  EXPECT_EQ(build(ElementCalls::kStepRuns), standard);
  EXPECT_EQ(build(ElementCalls::kRuns), standard);
  // Guards against four equal but nearly empty lists, which would make the comparisons above pass
  // without showing anything.
  EXPECT_GT(standard.size(), 20u);
}

}  // namespace

namespace {

TEST(ManagementMessage, IsAnsweredAtNavigationAndNeverParsed) {
  Message m("00000000TRACSTAT", 437, 546, u"SYSTMGMT");
  m.bind();
  EXPECT_EQ(m.ctx().isManagementMessage, 1);
  // The request is held as it stands.
  ASSERT_NE(m.ctx().workingCopy, nullptr);
  // The length is given explicitly, so the comparison covers exactly the 16 characters of the
  // request and does not rely on a terminator.
  EXPECT_EQ(std::u16string(m.ctx().workingCopy, 16), u"00000000TRACSTAT");
  Counters before = Counters::now();
  // The answer is built here, not in bind, and takes the place of parsed segments. The root is
  // complete in both directions afterwards, so nothing more is asked for.
  veskor::parseFirstChild(m.parser(), m.context(), m.root());
  EXPECT_EQ(childNames(m.root()), (std::vector<std::string>{"TraceStatus"}));
  EXPECT_TRUE(m.root()->completePrevious);
  EXPECT_TRUE(m.root()->completeNext);
  Counters after = Counters::now();
  EXPECT_EQ(after.messageCount, before.messageCount);
  EXPECT_EQ(after.segmentCount, before.segmentCount);
}

TEST(ManagementMessage, TooShortIsRejectedByParseBuffer) {
  // Fifteen characters, one fewer than the request in the test above. The exception comes from
  // bind itself, before any navigation, and carries the length 15 as its insert.
  Message m("00000000TRACSTA", 437, 546, u"SYSTMGMT");
  auto e = core_test::raised([&] { m.bind(); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->messageNumber(), 0xcfff0019u);
  EXPECT_EQ(e->inserts(), (std::vector<std::string>{"15"}));
}

}  // namespace

namespace {

// Counts the element itself as well, so a root without children gives 1. Comparing two counts
// shows whether a call added anything to the tree.
size_t countElements(const CciElement* e) {
  size_t n = 1;
  for (CciElement* c = e->firstChild; c != nullptr; c = c->next) n += countElements(c);
  return n;
}

// Every navigation after a rejection raises the same exception again and does nothing else:
// no preparing, no parsing, nothing counted, nothing added to the tree.
TEST_F(Navigation, RejectedMessageRaisesTheSameRejectionAgainAndNothingElse) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t number;
    int invalid;   // invalidMsgCount of the rejection
    int prepared;  // messageCount of the rejection
  };
  // A framing failure counts an invalid message and no prepared one; a segment refused later is
  // the reverse, since framing had already passed. The last two cases fail on length: a 1MHG of 40
  // and a 2TRG of 130, where the metadata says 120 for both.
  const Case cases[] = {
      {"framing: no trailer", standardImage("1MHG", 120) + standardImage("2TRG", 120) +
                                  standardImage("5AAA", 30),
       veskor::kErrNoTrailerGroup, 1, 0},
      {"first segment without metadata",
       standardImage("1MHG", 40) + standardImage("2TRG", 120) + standardImage("3MTG", 10),
       veskor::kErrMetadataLength, 0, 1},
      // The second transaction's 2TRG opens its Tran before its length is refused.
      {"second 2TRG refused",
       standardImage("1MHG", 120) + standardImage("2TRG", 120) + standardImage("5AAA", 30) +
           standardImage("2TRG", 130) + standardImage("3MTG", 10),
       veskor::kErrMetadataLength, 0, 1},
  };
  for (const Case& c : cases) {
    Message m(c.text);
    m.bind();
    Counters before = Counters::now();
    auto first = core_test::raised([&] {
      veskor::parseLastChild(m.parser(), m.context(), m.root());
    });
    ASSERT_TRUE(first.has_value()) << c.what;
    EXPECT_EQ(first->messageNumber(), c.number) << c.what;
    // Second snapshot, taken after the first rejection. The differences up to here belong to that
    // rejection, and from here on no counter may move.
    Counters once = Counters::now();
    EXPECT_EQ(once.invalidMsgCount - before.invalidMsgCount, c.invalid) << c.what;
    EXPECT_EQ(once.messageCount - before.messageCount, c.prepared) << c.what;
    const size_t elements = countElements(m.root());
    const int32_t position = m.ctx().position;
    // Each round enters through a different callback, so the stored rejection must be raised
    // whichever one the host calls.
    for (int i = 0; i < 3; ++i) {
      auto again = core_test::raised([&] {
        if (i == 0) veskor::parseFirstChild(m.parser(), m.context(), m.root());
        if (i == 1) veskor::parseNextSibling(m.parser(), m.context(), m.root());
        if (i == 2) veskor::parseLastChild(m.parser(), m.context(), m.root());
      });
      ASSERT_TRUE(again.has_value()) << c.what << " call " << i;
      // Number, line, function, trace text and inserts are all compared, because a new exception
      // raised from another place could share the number alone.
      EXPECT_EQ(again->messageNumber(), first->messageNumber()) << c.what;
      EXPECT_EQ(again->line(), first->line()) << c.what;
      EXPECT_EQ(again->function(), first->function()) << c.what;
      EXPECT_EQ(again->traceText(), first->traceText()) << c.what;
      EXPECT_EQ(again->inserts(), first->inserts()) << c.what;
    }
    Counters after = Counters::now();
    EXPECT_EQ(after.invalidMsgCount, once.invalidMsgCount) << c.what;
    EXPECT_EQ(after.messageCount, once.messageCount) << c.what;
    EXPECT_EQ(after.compressedMessages, once.compressedMessages) << c.what;
    EXPECT_EQ(after.messageSizeTotal, once.messageSizeTotal) << c.what;
    EXPECT_EQ(after.segmentCount, once.segmentCount) << c.what;
    // In the last case the tree already holds a second Tran from the failed parse. It must neither
    // be removed nor be added again by the repeated calls.
    EXPECT_EQ(countElements(m.root()), elements) << c.what;
    EXPECT_EQ(m.ctx().position, position) << c.what;
  }
}

TEST_F(Navigation, ANewMessageOnTheContextForgetsTheRejection) {
  // Bound first at a stray byte before the message: no header group.
  std::string bad = "X";
  Message m(bad + text_);
  m.bind();
  EXPECT_TRUE(core_test::raised([&] {
                veskor::parseLastChild(m.parser(), m.context(), m.root());
              }).has_value());
  ASSERT_NE(m.ctx().rejection, nullptr);
  // Bound again at the well-formed message behind the bad one.
  m.bind(static_cast<int32_t>(bad.size()));
  // The bind alone must clear the stored rejection; otherwise the next navigation would raise the
  // old exception for the new message.
  EXPECT_EQ(m.ctx().rejection, nullptr);
  Counters before = Counters::now();
  veskor::parseLastChild(m.parser(), m.context(), m.root());
  // The message is prepared afresh and counted once, and parsing then reaches its end, so nothing
  // of the failed attempt is carried over.
  EXPECT_EQ(Counters::now().messageCount - before.messageCount, 1);
  EXPECT_EQ(m.ctx().position, m.ctx().workingLength);
}

}  // namespace
