/*
 * Walks a message as the characters it has once compressed runs are expanded, while tracking the
 * byte each character comes from. segmentPlaces() moves a Walk from header to header and records
 * both positions for each segment; headerLength() looks ahead on a copy, so the main walk stays at
 * the segment start. rejectedSegment() then looks up the numbers an exception carries among those
 * positions, which relies on their ascending order.
 */
#include "host/cli/segment_walk.h"

#include <algorithm>
#include <charconv>

namespace acordhost {

namespace {

constexpr uint8_t kRunByte = 0xFA;
constexpr size_t kRunBytes = 4;
constexpr size_t kCodeLength = 4;
constexpr size_t kHeaderLength = 7;
constexpr size_t kMinSegmentLength = 10;

// The message as characters, with the working-copy position and the byte each one came from.
class Walk {
 public:
  Walk(std::span<const uint8_t> data, const host::ByteTable& table) : data_(data), table_(table) {}

  bool atEnd() {
    normalize();
    return runLeft_ == 0 && pos_ >= data_.size();
  }
  uint8_t current() {
    normalize();
    return runLeft_ > 0 ? runByte_ : data_[pos_];
  }
  // The byte the current character comes from: a run's first byte inside a run.
  size_t byteOffset() {
    normalize();
    return runLeft_ > 0 ? runStart_ : pos_;
  }
  size_t position() const { return position_; }
  // The offset of the next byte when no run is under way (the last step ended on a byte
  // boundary), else npos.
  size_t boundary() const { return runLeft_ == 0 ? pos_ : std::string::npos; }
  void advance(size_t n) {
    // n is tested before atEnd(), which would step into a run that follows. After the last
    // character the walk thus rests on the byte boundary that boundary() reports. If the message
    // ends first, fewer than n characters are taken and position() shows how many.
    while (n > 0 && !atEnd()) {
      if (runLeft_ > 0) {
        size_t k = std::min(runLeft_, n);
        runLeft_ -= k;
        n -= k;
        position_ += k;
      } else {
        ++pos_;
        --n;
        ++position_;
      }
    }
  }
  char16_t character(uint8_t byte) const { return byte == 0 ? u' ' : table_[byte]; }

 private:
  // Reads the two characters as a hexadecimal number: 1 and F give 1 * 16 + 15 = 31. If either is
  // no hex digit the count is 0.
  size_t runCount(uint8_t high, uint8_t low) const {
    size_t count = 0;
    for (uint8_t byte : {high, low}) {
      char16_t c = character(byte);
      size_t digit = 0;
      if (c >= u'0' && c <= u'9') {
        digit = static_cast<size_t>(c - u'0');
      } else if ((c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')) {
        // Clearing 0x20 folds lower case to upper case, and 0x37 is the code of A less 10: a
        // (0x61) becomes 0x41 and then 10.
        digit = static_cast<size_t>((c & ~0x20) - 0x37);
      } else {
        return 0;
      }
      count = count * 16 + digit;
    }
    return count;
  }
  // Enters the next run when none is under way. A run with count 0 adds no character, so the loop
  // passes its four bytes and looks again. A run byte with fewer than three bytes after it is
  // taken as an ordinary character.
  void normalize() {
    while (runLeft_ == 0 && pos_ + kRunBytes <= data_.size() && data_[pos_] == kRunByte) {
      runStart_ = pos_;
      runLeft_ = runCount(data_[pos_ + 1], data_[pos_ + 2]);
      runByte_ = data_[pos_ + 3];
      pos_ += kRunBytes;
    }
  }

  std::span<const uint8_t> data_;
  const host::ByteTable& table_;
  size_t pos_ = 0;
  size_t runLeft_ = 0;
  size_t runStart_ = 0;
  uint8_t runByte_ = 0;
  size_t position_ = 0;
};

// The length field as the parser reads it (blanks, a sign, digits); 0 when it is no length.
size_t headerLength(Walk walk, std::string& code) {
  std::string bytes;
  for (size_t i = 0; i < kHeaderLength && !walk.atEnd(); ++i) {
    bytes += static_cast<char>(walk.current());
    walk.advance(1);
  }
  if (bytes.size() < kHeaderLength) return 0;
  code = bytes.substr(0, kCodeLength);
  std::u16string text;
  for (char byte : bytes) text += walk.character(static_cast<uint8_t>(byte));
  size_t i = kCodeLength;
  while (i < kHeaderLength && text[i] == u' ') ++i;
  bool negative = false;
  if (i < kHeaderLength && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  size_t length = 0;
  while (i < kHeaderLength && text[i] >= u'0' && text[i] <= u'9') {
    // The field has three characters at most, so the sum cannot overflow.
    length = length * 10 + static_cast<size_t>(text[i++] - u'0');
  }
  // A blank followed by 27 gives 27, and so does +27; -27, 009 and a field without digits give 0,
  // which ends the walk.
  return negative || length < kMinSegmentLength ? 0 : length;
}

}  // namespace

std::vector<SegmentPlace> segmentPlaces(std::span<const uint8_t> message,
                                        const host::ByteTable& table) {
  std::vector<SegmentPlace> places;
  Walk walk(message, table);
  auto skipControl = [&] {
    while (!walk.atEnd() && walk.character(walk.current()) < 0x20) walk.advance(1);
  };
  // Control characters before the first segment are skipped as those between segments are.
  skipControl();
  while (!walk.atEnd()) {
    SegmentPlace place;
    place.index = places.size();
    place.position = walk.position();
    place.byteOffset = walk.byteOffset();
    size_t length = headerLength(walk, place.code);
    if (length == 0) break;
    const size_t before = walk.position();
    walk.advance(length);
    // A segment cut off by the end of the message is still recorded, only without byteEnd and
    // nextOffset.
    const bool whole = walk.position() - before == length;
    // Read before skipControl(), which moves the walk on and may enter the next run.
    place.byteEnd = whole ? walk.boundary() : std::string::npos;
    skipControl();
    place.nextOffset = place.byteEnd == std::string::npos
                           ? std::string::npos
                           : (walk.atEnd() ? message.size() : walk.byteOffset());
    places.push_back(std::move(place));
  }
  return places;
}

std::optional<SegmentPlace> rejectedSegment(const std::vector<SegmentPlace>& places,
                                            const std::vector<std::string>& inserts) {
  for (const std::string& insert : inserts) {
    size_t value = 0;
    auto [end, error] = std::from_chars(insert.data(), insert.data() + insert.size(), value);
    // The whole insert must be a decimal number: 120 is tried, while 12a or 120 with a blank after
    // it is passed over.
    if (insert.empty() || error != std::errc() || end != insert.data() + insert.size()) continue;
    // Positions grow from segment to segment, so a binary search finds the exact start; a number
    // that falls inside a segment does not match.
    auto it = std::lower_bound(places.begin(), places.end(), value,
                               [](const SegmentPlace& p, size_t v) { return p.position < v; });
    if (it == places.end() || it->position != value) continue;
    if (std::find(inserts.begin(), inserts.end(), it->code) != inserts.end()) return *it;
  }
  return std::nullopt;
}

}  // namespace acordhost
