// Parsing through the host with the real plug-in: the tree by the rules, the lazy protocol,
// code page twins, statistics and rejections as a consumer sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::Environment;
using e2e::joined;
using e2e::parse;
using e2e::sampleSegments;
using e2e::seg;

// Children of an element as the tree stands, without navigating (no parsing).
size_t childCount(const CciElement* e) {
  size_t n = 0;
  for (const CciElement* c = e->firstChild; c != nullptr; c = c->next) ++n;
  return n;
}

TEST(Parse, TreeFollowsTheRulesElementByElement) {
  auto m = parse(joined(sampleSegments(), "\r\n"));
  host::Node got = m->materialize();
  EXPECT_EQ(e2e::difference(got, e2e::sampleTree()), "");
  // A few values spelled out: the second coverage of the policy, the first driver.
  const host::Node& policy = got.children[1].children[2];
  EXPECT_EQ(policy.name, u"PolicyInfo3");
  EXPECT_EQ(policy.children[3].name, u"Coverage");
  EXPECT_EQ(std::get<std::u16string>(policy.children[4].children[1].value), u"00250");
  EXPECT_EQ(std::get<std::u16string>(got.children[1].children[3].children[1].value),
            u"JANE DOE            ");
}

TEST(Parse, CodePage500TwinParsesToTheSameTree) {
  std::string text = joined(sampleSegments(), "\r\n");
  auto m437 = parse(text);
  auto m500 = parse(e2e::toCodePage(text, 500), 500);
  EXPECT_EQ(e2e::difference(m500->materialize(), m437->materialize()), "");
}

TEST(Parse, SegmentsAreParsedOnlyAsTheConsumerNavigates) {
  host::Host& host = Environment::get().host();
  std::atomic<int> navigations{0};
  host.setObserver([&](const host::CallbackEvent& e) {
    if (e.callback == host::Callback::kParseFirstChild ||
        e.callback == host::Callback::kParseLastChild ||
        e.callback == host::Callback::kParseNextSibling ||
        e.callback == host::Callback::kParsePreviousSibling) {
      ++navigations;
    }
  });
  auto m = parse(joined(sampleSegments(), "\r\n"));
  CciElement* root = m->root();
  EXPECT_EQ(childCount(root), 0u);
  EXPECT_EQ(navigations.load(), 0);

  // After the first firstChild of the root only the first segment exists.
  CciElement* header = m->firstChild(root);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(host::Message::name(header), u"MessageHeader");
  EXPECT_EQ(navigations.load(), 1);
  EXPECT_EQ(childCount(root), 1u);

  // Each nextSibling parses one more segment.
  CciElement* tran = m->nextSibling(header);
  ASSERT_NE(tran, nullptr);
  EXPECT_EQ(host::Message::name(tran), u"Tran");
  EXPECT_EQ(childCount(tran), 1u);
  EXPECT_EQ(navigations.load(), 2);
  // The Tran is complete-previous once its 2TRG is in: no callback.
  CciElement* e = m->firstChild(tran);
  EXPECT_EQ(host::Message::name(e), u"TransactionHeaderA");
  EXPECT_EQ(navigations.load(), 2);
  const char16_t* names[] = {u"_2TCG", u"PolicyInfo3", u"Driver", u"Driver"};
  for (size_t i = 0; i < 4; ++i) {
    e = m->nextSibling(e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(host::Message::name(e), names[i]);
    EXPECT_EQ(childCount(tran), i + 2);
    EXPECT_EQ(navigations.load(), static_cast<int>(i) + 3);
  }
  // Navigations whose flags are set parse nothing and call nothing: a segment element is
  // complete in both directions once built.
  int before = navigations.load();
  EXPECT_NE(m->firstChild(header), nullptr);
  EXPECT_NE(m->lastChild(header), nullptr);
  EXPECT_NE(m->firstChild(root), nullptr);
  EXPECT_EQ(navigations.load(), before);
  // The last driver of the first transaction: its next sibling needs the second 2TRG,
  // which closes this Tran, so there is none.
  EXPECT_EQ(m->nextSibling(e), nullptr);
  EXPECT_EQ(navigations.load(), before + 1);
  EXPECT_EQ(childCount(root), 3u);
  // The rest of the message at once.
  CciElement* last = m->lastChild(root);
  EXPECT_EQ(host::Message::name(last), u"MessageTrailer");
  EXPECT_EQ(childCount(root), 4u);
  host.setObserver(nullptr);
}

TEST(Parse, StatisticsCountMessagesSegmentsAndRejections) {
  auto before = e2e::statistics();
  {
    auto m = parse(joined(sampleSegments(), "\r\n"));
    m->materialize();
  }
  auto afterOne = e2e::statistics();
  EXPECT_EQ(afterOne["messageCount"] - before["messageCount"], 1);
  EXPECT_EQ(afterOne["segmentCount"] - before["segmentCount"], 9);
  EXPECT_EQ(afterOne["compressedMessages"], before["compressedMessages"]);

  // A compressed message: 16 X in the driver's name travel as four bytes.
  std::vector<std::string> s = sampleSegments();
  s[4] = seg("5DRV", 40).substr(0, 10) + "\xFA" "10X" + std::string(4, ' ') + "19800101  ";
  {
    auto m = parse(joined(s, ""));
    host::Node tree = m->materialize();
    EXPECT_EQ(std::get<std::u16string>(tree.children[1].children[3].children[1].value),
              std::u16string(16, u'X') + u"    ");
  }
  // A message with a blank after its trailer is rejected when first navigated.
  {
    auto m = parse(joined(sampleSegments(), "") + " ");
    try {
      m->materialize();
      ADD_FAILURE() << "no exception";
    } catch (const host::ParseException& e) {
      EXPECT_EQ(e.messageNumber(), 0xcfff0015u);
      EXPECT_EQ(e.function(), "checkMessageFormat");
    }
  }
  auto after = e2e::statistics();
  EXPECT_EQ(after["messageCount"] - afterOne["messageCount"], 1);
  EXPECT_EQ(after["compressedMessages"] - afterOne["compressedMessages"], 1);
  EXPECT_EQ(after["invalidMsgCount"] - afterOne["invalidMsgCount"], 1);
  EXPECT_GE(after["maxMessageSize"], static_cast<int64_t>(joined(sampleSegments(), "").size()));
}

TEST(Parse, MissingMetadataSurfacesAsTheBrokerException) {
  std::vector<std::string> s = sampleSegments();
  s.insert(s.begin() + 4, seg("5ZZZ", 20));
  auto m = parse(joined(s, ""));
  try {
    m->materialize();
    FAIL() << "no exception";
  } catch (const host::ParseException& e) {
    EXPECT_EQ(e.messageNumber(), 0xcfff0017u);
    EXPECT_EQ(e.sourceFile(), "acordsub");
    EXPECT_EQ(e.line(), 2357);
    EXPECT_EQ(e.catalog(), u"acorderr");
    EXPECT_EQ(e.inserts(), (std::vector<std::string>{"5ZZZ", std::to_string(120 + 120 + 140 + 60)}));
  }
}

TEST(Parse, ThreadsParseDifferentMessagesAtOnce) {
  const std::string text = joined(sampleSegments(), "\r\n");
  const host::Node want = e2e::sampleTree();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::string mine = t % 2 ? e2e::toCodePage(text, 500) : text;
      for (int i = 0; i < 25; ++i) {
        auto m = parse(mine, t % 2 ? 500 : 437);
        if (!e2e::difference(m->materialize(), want).empty()) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace {

TEST(Parse, RejectedMessageNavigatedAgainCountsOnceAndAddsNothing) {
  // The second transaction's 2TRG says 130 characters where its metadata says 120: a Tran is
  // opened for it, then the segment is refused. A consumer that asks again gets the same
  // exception and the tree and the statistics do not move.
  std::vector<std::string> s = sampleSegments();
  s[6] = seg("2TRG", 130);
  auto m = parse(joined(s, ""));
  auto before = e2e::statistics();
  size_t elements = 0;
  for (int i = 0; i < 3; ++i) {
    try {
      m->materialize();
      ADD_FAILURE() << "no exception";
    } catch (const host::ParseException& e) {
      EXPECT_EQ(e.messageNumber(), 0xcfff0018u);
      EXPECT_EQ(e.inserts(), (std::vector<std::string>{"130", "120", "2TRG",
                                                       std::to_string(120 + 120 + 140 + 60 + 80)}));
      if (i == 0) elements = m->elementCount();
      EXPECT_EQ(m->elementCount(), elements) << "call " << i;
    }
  }
  auto after = e2e::statistics();
  EXPECT_EQ(after["messageCount"] - before["messageCount"], 1);
  EXPECT_EQ(after["segmentCount"] - before["segmentCount"], 7);
  EXPECT_EQ(after["invalidMsgCount"], before["invalidMsgCount"]);

  // A framing rejection counts once in invalidMsgCount, however often it is navigated.
  auto bad = parse(joined(sampleSegments(), "") + " ");
  for (int i = 0; i < 3; ++i) {
    try {
      bad->materialize();
      ADD_FAILURE() << "no exception";
    } catch (const host::ParseException& e) {
      EXPECT_EQ(e.messageNumber(), 0xcfff0015u);
    }
  }
  auto last = e2e::statistics();
  EXPECT_EQ(last["invalidMsgCount"] - after["invalidMsgCount"], 1);
  EXPECT_EQ(last["messageCount"], after["messageCount"]);
}

}  // namespace
