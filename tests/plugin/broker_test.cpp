// The broker doorway's own logic: the fast code page 437 narrowing against the host's
// conversion, and the name-value element made by one call or by the three standard calls.
#include "plugin/broker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/plugin/veskor_test_util.h"

namespace {

using core_test::Message;

TEST(NarrowPrintable, CutsEveryCharacterAndTellsWhetherAllWerePrintable) {
  // Every length the vector paths split differently, with one character just outside the
  // range (or none) at each position in turn; the characters around stay printable.
  for (int32_t n = 0; n <= 20; ++n) {
    for (int32_t at = -1; at < n; ++at) {
      for (char16_t odd : {u'\u001f', u'\u007f', u'\u0141', u'\u2020'}) {
        std::u16string text;
        std::string expected;
        for (int32_t i = 0; i < n; ++i) {
          const char16_t c = i == at ? odd : static_cast<char16_t>(u' ' + (i * 7) % 95);
          text += c;
          expected += static_cast<char>(c & 0xFF);
        }
        std::string out(static_cast<size_t>(n) + 2, '#');
        const bool all = veskor::broker::narrowPrintable(text.data(), out.data(), n);
        EXPECT_EQ(all, at < 0) << n << " " << at;
        EXPECT_EQ(out, expected + "##") << n << " " << at;  // nothing past the count
      }
    }
  }
}

TEST(ToMbsFast, AgreesWithTheHostsConversionAroundThePrintableRange) {
  // Texts all printable, and texts with one character just outside the range at the end.
  const std::vector<std::u16string> texts = {
      u" ",
      u"~",
      u"ABC 123 ~!",
      u"abc\u001f",
      u"abc\u007f",
      u"abc\u00e9",
      u"abc\u2500",
      u"\u0000abc",
      std::u16string(70, u'x') + u"\u00e9",
      std::u16string(70, u'x'),
  };
  for (const std::u16string& t : texts) {
    const auto n = static_cast<int32_t>(t.size());
    std::string fast(t.size(), '?');
    std::string slow(t.size(), '?');
    int fastRc = -1;
    int slowRc = -1;
    veskor::broker::toMbsFast(fastRc, t.data(), fast.data(), n, veskor::kCodePage437);
    veskor::broker::toMbs(slowRc, t.data(), slow.data(), n, veskor::kCodePage437);
    EXPECT_EQ(fastRc, slowRc) << t.size();
    if (slowRc == 0) {
      EXPECT_EQ(fast, slow) << t.size();
    }
  }
}

TEST(AddNameValueChild, MakesACompleteElementWithItsValueAsLastChildEitherWay) {
  using veskor::broker::ElementCalls;
  for (ElementCalls calls : {ElementCalls::kStandard, ElementCalls::kOnePerElement}) {
    veskor::broker::useElementCallsForTesting(calls);
    Message m("");
    int rc = 0;
    const std::u16string value = u"VALUE";
    CciElement* a =
        veskor::broker::addNameValueChild(rc, m.parser(), m.root(), u"First", value.data(), 5);
    CciElement* b =
        veskor::broker::addNameValueChild(rc, m.parser(), m.root(), u"Empty", nullptr, 0);
    veskor::broker::useElementCallsForTesting(veskor::broker::ElementCalls::kRuns);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(core_test::childNames(m.root()), (std::vector<std::string>{"First", "Empty"}));
    EXPECT_EQ(a->type, CPI_ELEMENT_TYPE_NAME_VALUE);
    EXPECT_TRUE(a->completePrevious && a->completeNext);
    EXPECT_EQ(core_test::textOf(a), "VALUE");
    EXPECT_EQ(b->valueKind, host::ValueKind::kNone) << "no value is set for an empty field";
  }
}

}  // namespace
