// The splitter fed an input in pieces (StreamSplitter) against the splitter over the whole
// input (splitMessages): for every way of cutting the input into windows the messages and the
// padding must be the same, on generated and hand-made files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/split.h"
#include "split_files.h"

namespace host {
namespace {

using namespace std::string_literals;

using Spans = std::vector<std::pair<size_t, size_t>>;
using namespace split_files;

struct Split {
  Spans spans;
  size_t padding = 0;
  bool operator==(const Split&) const = default;
};

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

Split whole(const std::string& data, const ByteTable& table) {
  Split split;
  for (const ByteSpan& span : splitMessages(bytesOf(data), table, &split.padding)) {
    split.spans.emplace_back(span.begin, span.end);
  }
  return split;
}

// The input held in a window that grows by step bytes each time the splitter asks for more.
// A message said to be the rest of the input must come out running to its end.
Split streamed(const std::string& data, const ByteTable& table, size_t step) {
  const std::span<const uint8_t> all = bytesOf(data);
  StreamSplitter splitter(table);
  Split split;
  size_t begin = 0;
  size_t held = std::min(step, all.size());
  std::optional<size_t> rest;
  for (;;) {
    size_t length = 0;
    const bool final = held == all.size();
    const StreamSplitter::Step answer =
        splitter.next(all.subspan(begin, held - begin), final, length);
    if (answer == StreamSplitter::Step::kEnd) {
      split.padding = splitter.padding();
      break;
    }
    if (answer == StreamSplitter::Step::kMessage) {
      EXPECT_LE(begin + length, held);
      if (rest) {
        EXPECT_EQ(*rest, begin) << "a message after the rest of the input";
        EXPECT_EQ(begin + length, all.size()) << "the rest of the input cut short";
      }
      split.spans.emplace_back(begin, begin + length);
      begin += length;
      continue;
    }
    // A wait for more, or the rest of the input: never at its end.
    EXPECT_FALSE(final);
    if (final) break;
    if (answer == StreamSplitter::Step::kRest) rest = begin;
    held = std::min(all.size(), held + step);
  }
  return split;
}

void expectSameSplit(const std::string& data, const ByteTable& table, const std::string& name) {
  const Split expected = whole(data, table);
  for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, data.size() + 1}) {
    EXPECT_EQ(streamed(data, table, step), expected) << name << ", window step " << step;
  }
}

TEST(StreamSplitTest, GeneratedFilesSplitAsWhole) {
  const ByteTable ascii = asciiByteTable();
  const ByteTable cp437 = codePageTable(437);
  const ByteTable cp500 = codePageTable(500);
  Generator generator(20270103);
  for (int n = 0; n < 1500; ++n) {
    const std::string data = generator.file();
    expectSameSplit(data, ascii, "ascii file " + std::to_string(n));
    expectSameSplit(data, cp437, "code page 437 file " + std::to_string(n));
    expectSameSplit(encoded(data, 500), cp500, "code page 500 file " + std::to_string(n));
    if (HasFailure()) break;  // one file's report is enough to go on
  }
}

TEST(StreamSplitTest, HandMadeFilesSplitAsWhole) {
  const std::string straddling = segment("1MHG", 20) + segment("2TRG", 15) + "3MTG012x" +
                                 "\xFA"
                                 "08y";
  const std::string cut = segment("1MHG", 20) + segment("2TRG", 15) + "3MTG012xx" +
                          "\xFA"
                          "08";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"one message", kMessage},
      {"two messages", kMessage + kMessage},
      {"CR LF after segments", segment("1MHG", 20) + "\r\n" + segment("2TRG", 15) + "\r\n" +
                                   segment("3MTG", 10) + "\r\n" + kMessage + "\r\n"},
      // A run that ends the trailer, and one whose last byte starts the next message.
      {"run ending the trailer", straddling + kMessage},
      {"marker among the trailer's last bytes", cut + "y" + kMessage},
      {"marker among the file's last bytes", kMessage + "\xFA"
                                                        "1"},
      {"marker as the last byte", kMessage + kMessage + "\xFA"},
      {"compressed header segment",
       "1MHG030xxx\xFA"
       "14 "s +
           segment("2TRG", 15) + segment("3MTG", 10) + kMessage},
      {"runs that add nothing",
       "1MHG014abc\xFA"
       "00y"
       "3MTG010xyz"s +
           kMessage},
      {"balanced runs",
       "1MHG014abc\xFA"
       "00y"
       "2TRG014abc\xFA"
       "08z"
       "3MTG010xyz"s +
           kMessage},
      {"only runs",
       "\xFA"
       "2\x8E"
       "5"},
      {"broken length", kMessage + "1MHG0x9" + kMessage},
      {"length below ten", kMessage + segment("1MHG", 20).replace(4, 3, "009") + kMessage},
      {"cut-off header", kMessage + "1MH"},
      {"segment past the end", kMessage + segment("1MHG", 20).substr(0, 12)},
      {"no trailer", segment("1MHG", 20) + segment("2TRG", 15)},
      {"padding", kMessage + " \0\r\n\x1A\n "s},
      {"padding then a letter", kMessage + "   x"},
      {"blanks before the first message", "   " + kMessage},
      {"blanks between messages", kMessage + "  " + kMessage},
      {"only blanks", "   "},
  };
  for (const auto& [name, data] : cases) expectSameSplit(data, asciiByteTable(), name);
  const ByteTable cp500 = codePageTable(500);
  for (const auto& [name, data] : cases) {
    expectSameSplit(encoded(data, 500), cp500, "code page 500, " + name);
  }
}

// A message stopped by a header read as ordinary bytes keeps the rest of the input, however
// long: the splitter says so at once instead of asking for more.
TEST(StreamSplitTest, AStuckWalkKeepsTheRestOfTheInput) {
  const ByteTable table = asciiByteTable();
  const std::string data = kMessage + "1MHG0x9" + std::string(100, 'y');
  StreamSplitter splitter(table);
  size_t length = 0;
  ASSERT_EQ(splitter.next(bytesOf(data).first(50), false, length), StreamSplitter::Step::kMessage);
  EXPECT_EQ(length, kMessage.size());
  // The broken header and a run's bytes after it are enough.
  EXPECT_EQ(splitter.next(bytesOf(data).subspan(length, 11), false, length),
            StreamSplitter::Step::kRest);
  // A run marker before the header leaves the choice of readings open: more is asked for.
  const std::string marked =
      "\xFA"
      "1MHG0x9" +
      std::string(100, 'y');
  StreamSplitter other(table);
  EXPECT_EQ(other.next(bytesOf(marked).first(20), false, length), StreamSplitter::Step::kMore);
  // At the input's end the rest is a message like any other.
  EXPECT_EQ(other.next(bytesOf(marked), true, length), StreamSplitter::Step::kMessage);
  EXPECT_EQ(length, marked.size());
  // Read expanded, this message's 1MHG takes 2TRG's code and the walk stops on a broken
  // header; read plain it is a whole message whose runs add nothing, which the splitter
  // takes without looking at the rest of the input.
  const std::string balanced =
      "1MHG014abc\xFA"
      "00y"
      "2TRG014abc\xFA"
      "08z"
      "3MTG010xyz"s;
  const std::string both = balanced + kMessage;
  StreamSplitter third(table);
  EXPECT_EQ(third.next(bytesOf(both).first(balanced.size() + 5), false, length),
            StreamSplitter::Step::kMessage);
  EXPECT_EQ(length, balanced.size());
}

}  // namespace
}  // namespace host
