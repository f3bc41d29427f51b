// Where acordhost finds the segments of a message: working-copy positions and byte offsets
// across compressed runs and control characters, segments cut off or ending inside a run, and
// the segment an exception's inserts name. Expectations are counted by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/split.h"

namespace {

using host::SegmentPlace;

constexpr size_t kNone = std::string::npos;

struct Expected {
  std::string code;
  size_t position;
  size_t byteOffset;
  size_t byteEnd;
  size_t nextOffset;
};

struct Case {
  const char* name;
  std::string message;
  std::vector<Expected> places;
};

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(SegmentWalkTest, PositionsAndOffsets) {
  const std::vector<Case> cases = {
      {"control characters between segments",
       "1MHG010abc\r\n3MTG010xyz",
       {{"1MHG", 0, 0, 10, 12}, {"3MTG", 12, 12, 22, 22}}},
      // The run FA 05 'x' is four bytes for five characters: 15 characters in 14 bytes.
      {"a run inside a segment",
       "1MHG015\xFA" "05xabc3MTG010xyz",
       {{"1MHG", 0, 0, 14, 14}, {"3MTG", 15, 14, 24, 24}}},
      // The 1MHG ends after three of the run's six characters; the next header would be
      // "yyy3MTG", whose length field is no number: the walk stops.
      {"a segment ending inside a run", "1MHG010\xFA" "06y3MTG010xyz",
       {{"1MHG", 0, 0, kNone, kNone}, {"yyy3", 10, 7, kNone, kNone}}},
      {"a segment cut off by the end", "1MHG020abc", {{"1MHG", 0, 0, kNone, kNone}}},
      {"control characters before the first segment", "\n\r1MHG010abc",
       {{"1MHG", 2, 2, 12, 12}}},
      // A segment that begins with a run (FA 01 '3': its code's first character) is given
      // the run's first byte. The 1MHG's run of 13 'x' makes the message's runs add 9 - 3
      // characters, so it is expanded; the 3MTG ends with the 24 bytes.
      {"a segment starting inside a run", "1MHG020\xFA" "0Dx\xFA" "013MTG010xyz",
       {{"1MHG", 0, 0, 11, 11}, {"3MTG", 20, 11, 24, 24}}},
      // A message whose runs add nothing is read as it stands, run bytes included: FA 01 '3'
      // is four ordinary characters, and "\xFA" "013MTG" is no header.
      {"runs that add nothing are not expanded", "1MHG010abc\xFA" "013MTG010xyz",
       {{"1MHG", 0, 0, 10, 10}, {"\xFA" "013", 10, 10, kNone, kNone}}},
      {"a length field that is no length", "1MHG 5 abc", {{"1MHG", 0, 0, kNone, kNone}}},
      {"a header cut off by the end", "1MHG010abc3MT", {{"1MHG", 0, 0, 10, 10}}},
      // 'z' is digit 0x5A - 0x37 = 35 in the 8-bit arithmetic: (35 * 16 + 35) mod 256 = 83
      // copies of 'q', so the 1MHG ends inside the run and the walk stops there.
      {"a run whose digits are not hexadecimal counts as the parser counts it",
       "1MHG010\xFAzzqabc3MTG010xyz",
       {{"1MHG", 0, 0, kNone, kNone}, {"qqqq", 10, 7, kNone, kNone}}},
      {"nothing", "", {}},
  };
  const host::ByteTable table = host::asciiByteTable();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SegmentPlace> places = host::segmentPlaces(bytesOf(c.message), table);
    ASSERT_EQ(places.size(), c.places.size());
    for (size_t i = 0; i < places.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(places[i].index, i);
      EXPECT_EQ(places[i].code, c.places[i].code);
      EXPECT_EQ(places[i].position, c.places[i].position);
      EXPECT_EQ(places[i].byteOffset, c.places[i].byteOffset);
      EXPECT_EQ(places[i].byteEnd, c.places[i].byteEnd);
      EXPECT_EQ(places[i].nextOffset, c.places[i].nextOffset);
    }
  }
}

TEST(SegmentWalkTest, TheSegmentAnExceptionNames) {
  const host::ByteTable table = host::asciiByteTable();
  const std::string message = "1MHG010abc\r\n2TRG010def3MTG010xyz";
  const std::vector<SegmentPlace> places = host::segmentPlaces(bytesOf(message), table);
  ASSERT_EQ(places.size(), 3u);
  struct Lookup {
    std::vector<std::string> inserts;
    long index;  // -1: none
  };
  const std::vector<Lookup> lookups = {
      {{"2TRG", "12"}, 1},
      {{"010", "120", "3MTG", "22"}, 2},
      {{"0", "1MHG"}, 0},
      // A position alone, or a code at another segment's position, names no segment.
      {{"12"}, -1},
      {{"3MTG", "12"}, -1},
      {{"2TRG", "13"}, -1},
      {{"2TRG", "+12"}, -1},
      {{"2TRG", "12 "}, -1},
      {{"2TRG", "99999999999999999999999"}, -1},
      {{}, -1},
  };
  for (const Lookup& lookup : lookups) {
    std::string shown;
    for (const std::string& insert : lookup.inserts) shown += "\"" + insert + "\" ";
    SCOPED_TRACE(shown);
    std::optional<SegmentPlace> place = host::rejectedSegment(places, lookup.inserts);
    if (lookup.index < 0) {
      EXPECT_FALSE(place.has_value());
    } else {
      ASSERT_TRUE(place.has_value());
      EXPECT_EQ(place->index, static_cast<size_t>(lookup.index));
    }
  }
}

}  // namespace
