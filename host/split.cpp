#include "split.h"

#include <algorithm>

namespace host {

namespace {

constexpr uint8_t kRunByte = 0xFA;
constexpr size_t kRunBytes = 4;
constexpr size_t kCodeLength = 4;
constexpr size_t kHeaderLength = 7;  // code and length field
constexpr int kMinSegmentLength = 10;

// The message bytes read as characters (bytes, with runs expanded).
class Cursor {
 public:
  Cursor(std::span<const uint8_t> data, const ByteTable& table) : data_(data), table_(table) {}

  bool atEnd() {
    normalize();
    return runLeft_ == 0 && pos_ >= data_.size();
  }

  // The current byte; call only when not atEnd().
  uint8_t current() {
    normalize();
    return runLeft_ > 0 ? runByte_ : data_[pos_];
  }

  // Moves on by up to n characters.
  void advance(size_t n) {
    while (n > 0 && !atEnd()) {
      if (runLeft_ > 0) {
        size_t k = std::min(runLeft_, n);
        runLeft_ -= k;
        n -= k;
      } else {
        ++pos_;
        --n;
      }
    }
  }

  void skipControlCharacters() {
    while (!atEnd() && isControl(current())) advance(1);
  }

  // Offset of the next byte not consumed; inside a run, the end of the run.
  size_t offset() const { return pos_; }

  // Drops what is left of the current run, which stays with the bytes before a split.
  void finishRun() { runLeft_ = 0; }

  char16_t character(uint8_t byte) const { return byte == 0 ? u' ' : table_[byte]; }

 private:
  bool isControl(uint8_t byte) const { return character(byte) < 0x20; }

  // Repeat count of a run: two hexadecimal digits, letters in either case. A run whose digits
  // are not hexadecimal counts as nothing.
  size_t runCount(uint8_t high, uint8_t low) const {
    size_t count = 0;
    for (uint8_t byte : {high, low}) {
      char16_t c = character(byte);
      size_t digit = 0;
      if (c >= u'0' && c <= u'9') {
        digit = c - u'0';
      } else if ((c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')) {
        digit = static_cast<size_t>((c & ~0x20) - 0x37);
      } else {
        return 0;
      }
      count = count * 16 + digit;
    }
    return count;
  }

  // Steps into a run that starts at pos_; a run cut off by the end of the data is read as
  // ordinary bytes.
  void normalize() {
    while (runLeft_ == 0 && pos_ + kRunBytes <= data_.size() && data_[pos_] == kRunByte) {
      runLeft_ = runCount(data_[pos_ + 1], data_[pos_ + 2]);
      runByte_ = data_[pos_ + 3];
      pos_ += kRunBytes;
    }
  }

  std::span<const uint8_t> data_;
  const ByteTable& table_;
  size_t pos_ = 0;
  size_t runLeft_ = 0;
  uint8_t runByte_ = 0;
};

struct Header {
  bool valid = false;
  bool trailer = false;
  size_t length = 0;
  std::string code;  // bytes
};

// Reads the code and length field at the cursor without moving it. The length field is read as
// the parser reads it: leading blanks and a sign, digits up to the first non-digit.
Header readHeader(Cursor cursor) {
  Header header;
  std::string bytes;
  for (size_t i = 0; i < kHeaderLength && !cursor.atEnd(); ++i) {
    bytes += static_cast<char>(cursor.current());
    cursor.advance(1);
  }
  if (bytes.size() < kHeaderLength) return header;
  header.code = bytes.substr(0, kCodeLength);
  std::u16string text;
  for (char byte : bytes) text += cursor.character(static_cast<uint8_t>(byte));
  size_t i = kCodeLength;
  while (i < kHeaderLength && text[i] == u' ') ++i;
  bool negative = false;
  if (i < kHeaderLength && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int length = 0;
  while (i < kHeaderLength && text[i] >= u'0' && text[i] <= u'9') {
    length = length * 10 + (text[i++] - u'0');
  }
  if (negative || length < kMinSegmentLength) return header;
  header.valid = true;
  header.length = static_cast<size_t>(length);
  header.trailer = text.substr(0, kCodeLength) == u"3MTG";
  return header;
}

}  // namespace

ByteTable asciiByteTable() {
  ByteTable table;
  for (size_t b = 0; b < table.size(); ++b) {
    table[b] = b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD';
  }
  return table;
}

std::vector<ByteSpan> splitMessages(std::span<const uint8_t> data, const ByteTable& table) {
  std::vector<ByteSpan> messages;
  if (data.empty()) {
    messages.push_back(ByteSpan{});
    return messages;
  }
  Cursor cursor(data, table);
  size_t begin = 0;
  while (!cursor.atEnd()) {
    while (!cursor.atEnd()) {
      Header header = readHeader(cursor);
      if (!header.valid) {
        cursor.advance(SIZE_MAX);
        break;
      }
      cursor.advance(header.length);
      cursor.skipControlCharacters();
      if (header.trailer) break;
    }
    size_t end = cursor.atEnd() ? data.size() : cursor.offset();
    cursor.finishRun();
    messages.push_back(ByteSpan{begin, end});
    begin = end;
  }
  // Runs that stand for nothing can leave bytes that no walk reached: they stay with the last
  // message, or are one of their own.
  if (begin < data.size()) {
    if (messages.empty()) {
      messages.push_back(ByteSpan{begin, data.size()});
    } else {
      messages.back().end = data.size();
    }
  }
  return messages;
}

std::vector<std::string> messageSegments(std::span<const uint8_t> message,
                                         const ByteTable& table) {
  std::vector<std::string> segments;
  Cursor cursor(message, table);
  while (!cursor.atEnd()) {
    Header header = readHeader(cursor);
    if (!header.valid) break;
    std::string segment;
    for (size_t i = 0; i < header.length && !cursor.atEnd(); ++i) {
      segment += static_cast<char>(cursor.current());
      cursor.advance(1);
    }
    segments.push_back(std::move(segment));
    cursor.skipControlCharacters();
  }
  return segments;
}

}  // namespace host
