#include "split.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "al3/runs.h"
#include "al3/segment.h"
#include "host/codepage.h"

namespace host {

namespace {

constexpr size_t kRunBytes = static_cast<size_t>(al3::kRunSize);
constexpr size_t kCodeLength = al3::kCodeLength;
constexpr size_t kHeaderLength = al3::kCodeAndLengthLength;

// A byte of the messages' code page as the plug-in reads it: NUL as a blank.
char16_t characterOf(const ByteTable& table, uint8_t byte) {
  return byte == 0 ? u' ' : table[byte];
}

// The byte of code page 437 for a character; false when there is none. Printable ASCII keeps
// its value there; control characters need not (the IBM table swaps a few of them), so they
// are converted as the plug-in converts them.
bool to437(char16_t c, uint8_t& out) {
  if (c == u'\uFFFD') return false;
  if (c >= 0x20 && c <= 0x7E) {
    out = static_cast<uint8_t>(c);
    return true;
  }
  return utf16ToBytes(437, &c, &out, 1);
}

// The repeat count of the run whose digit bytes are at p, as the plug-in counts it for the
// message's expansion: 0 when the digits cannot be converted.
int32_t countedRun(const ByteTable& table, const uint8_t* p) {
  uint8_t high = 0;
  uint8_t low = 0;
  if (!to437(characterOf(table, p[0]), high) || !to437(characterOf(table, p[1]), low)) return 0;
  return al3::runCount(high, low);
}

// The characters the plug-in writes for that run: none when its character cannot be
// converted either.
size_t writtenRun(const ByteTable& table, const uint8_t* p) {
  uint8_t c = 0;
  if (!to437(characterOf(table, p[2]), c)) return 0;
  return static_cast<size_t>(countedRun(table, p));
}

// Whether the plug-in expands the runs of these message bytes.
bool expandsRuns(std::span<const uint8_t> message, const ByteTable& table) {
  const int64_t expansion = al3::scanRuns(
      message.data(), static_cast<int64_t>(message.size()), [](const uint8_t*, int64_t) {},
      [&](const uint8_t* p) { return countedRun(table, p); });
  return al3::expands(expansion);
}

// The message bytes read as characters: with runs expanded, or (expand false) as they are.
class Cursor {
 public:
  Cursor(std::span<const uint8_t> data, const ByteTable& table, bool expand)
      : data_(data), table_(table), expand_(expand) {}

  bool atEnd() {
    normalize();
    return runLeft_ == 0 && pos_ >= data_.size();
  }

  // The current byte; call only when not atEnd().
  uint8_t current() {
    normalize();
    return runLeft_ > 0 ? runByte_ : data_[pos_];
  }

  // Moves on by up to n characters: through a run at once, and through ordinary bytes up to
  // the next run marker at once, so that a segment is passed over without a step per byte.
  void advance(size_t n) {
    while (n > 0 && !atEnd()) {
      if (runLeft_ > 0) {
        size_t k = std::min(runLeft_, n);
        runLeft_ -= k;
        n -= k;
        position_ += k;
        continue;
      }
      size_t stop = std::min(data_.size(), pos_ + n);
      if (expand_) {
        const void* marker = std::memchr(data_.data() + pos_, al3::kRunMarker, stop - pos_);
        if (marker != nullptr) stop = static_cast<const uint8_t*>(marker) - data_.data();
        // A marker that starts no run (among the last bytes) is an ordinary byte.
        if (stop == pos_) stop = pos_ + 1;
      }
      const size_t k = stop - pos_;
      pos_ += k;
      n -= k;
      position_ += k;
    }
  }

  // The next n characters copied to out when they are n ordinary bytes of the data (no run
  // under way or among them): the common case, read without a step per byte. False, with the
  // cursor where it was, otherwise.
  bool peekPlain(uint8_t* out, size_t n) {
    normalize();
    if (runLeft_ > 0 || data_.size() - pos_ < n) return false;
    const uint8_t* p = data_.data() + pos_;
    if (expand_ && std::memchr(p, al3::kRunMarker, n) != nullptr) return false;
    std::memcpy(out, p, n);
    return true;
  }

  // Characters read so far: the position in the parser's working copy.
  size_t position() const { return position_; }
  // The byte the current character comes from: inside a run, the run's first byte.
  size_t byteOffset() {
    normalize();
    return runLeft_ > 0 ? runStart_ : pos_;
  }
  // The offset of the next byte when no run is under way, else npos.
  size_t boundary() const { return runLeft_ == 0 ? pos_ : std::string::npos; }

  void skipControlCharacters() {
    while (!atEnd() && isControl(current())) advance(1);
  }

  // Offset of the next byte not consumed; inside a run, the end of the run.
  size_t offset() const { return pos_; }

  char16_t character(uint8_t byte) const { return characterOf(table_, byte); }

 private:
  bool isControl(uint8_t byte) const { return character(byte) < 0x20; }

  // Steps into a run that starts at pos_; a run cut off by the end of the data is read as
  // ordinary bytes.
  void normalize() {
    while (expand_ && runLeft_ == 0 &&
           al3::runAt(data_.data(), static_cast<int64_t>(pos_),
                      static_cast<int64_t>(data_.size()))) {
      runStart_ = pos_;
      runLeft_ = writtenRun(table_, data_.data() + pos_ + 1);
      runByte_ = data_[pos_ + 3];
      pos_ += kRunBytes;
    }
  }

  std::span<const uint8_t> data_;
  const ByteTable& table_;
  bool expand_;
  size_t pos_ = 0;
  size_t runLeft_ = 0;
  size_t runStart_ = 0;
  uint8_t runByte_ = 0;
  size_t position_ = 0;
};

struct Header {
  bool valid = false;
  bool trailer = false;
  bool complete = false;  // its code and length field were all there
  size_t after = 0;       // the offset after their bytes (inside a run, the run's end)
  size_t length = 0;
  std::array<char, kCodeLength> code{};        // bytes
  std::array<char16_t, kCodeLength> text{};    // the code as characters

  std::u16string_view codeText() const { return {text.data(), text.size()}; }
  std::string codeBytes() const { return complete ? std::string(code.data(), code.size()) : ""; }
};

// Reads the code and length field at the cursor without moving it. The length field is read as
// the parser reads it: leading blanks and a sign, digits up to the first non-digit.
// Called once a segment: it reads into fixed room, and straight from the data unless a run
// lies in those bytes.
Header readHeader(Cursor cursor) {
  Header header;
  uint8_t bytes[kHeaderLength];
  if (cursor.peekPlain(bytes, kHeaderLength)) {
    header.after = cursor.offset() + kHeaderLength;
  } else {
    size_t n = 0;
    for (; n < kHeaderLength && !cursor.atEnd(); ++n) {
      bytes[n] = cursor.current();
      cursor.advance(1);
    }
    if (n < kHeaderLength) return header;
    header.after = cursor.offset();
  }
  header.complete = true;
  char16_t text[kHeaderLength];
  for (size_t i = 0; i < kHeaderLength; ++i) text[i] = cursor.character(bytes[i]);
  for (size_t i = 0; i < kCodeLength; ++i) {
    header.code[i] = static_cast<char>(bytes[i]);
    header.text[i] = text[i];
  }
  size_t i = al3::kLengthOffset;
  while (i < kHeaderLength && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < kHeaderLength && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int length = 0;
  while (i < kHeaderLength && text[i] >= u'0' && text[i] <= u'9') {
    length = length * 10 + (text[i++] - u'0');
  }
  if (negative || length < al3::kMinSegmentLength) return header;
  header.valid = true;
  header.length = static_cast<size_t>(length);
  header.trailer = header.codeText() == al3::kMessageTrailer.text16();
  return header;
}

// Where a walk over the message at the start of data ended.
struct Walk {
  // The bytes of the message read that way: its segments up to and including the first 3MTG
  // and the control characters after it; data.size() when the walk cannot go on (a length
  // field that is not a number of at least 10, a header cut off by the end of the data): the
  // rest of the data then stays with the message.
  size_t end = 0;
  // The walk stopped on a whole header whose length field is no length, and more than a run's
  // bytes follow it: the offset after that header, 0 otherwise. Such a walk, and a framing
  // check of its piece, stop there whatever follows.
  size_t stuckAfter = 0;
  // The walk ended on a 3MTG and its first segments were 1MHG and 2TRG: where no run marker
  // lies in what it read, this is framedAlone of its piece read that way, known without a
  // second walk (with runs, a run at the piece's end may read otherwise on the piece alone).
  bool framed = false;
};

Walk walkMessage(std::span<const uint8_t> data, const ByteTable& table, bool expand) {
  Cursor cursor(data, table, expand);
  bool framed = true;
  for (int index = 0; !cursor.atEnd(); ++index) {
    Header header = readHeader(cursor);
    if (!header.valid) {
      Walk walk{data.size(), 0};
      if (header.complete && data.size() - header.after >= kRunBytes) {
        walk.stuckAfter = header.after;
      }
      return walk;
    }
    if (index == 0 && header.codeText() != al3::kMessageHeader.text16()) framed = false;
    if (index == 1 && header.codeText() != al3::kTransactionHeader.text16()) framed = false;
    cursor.advance(header.length);
    cursor.skipControlCharacters();
    if (header.trailer) return Walk{cursor.atEnd() ? data.size() : cursor.offset(), 0, framed};
  }
  return Walk{data.size(), 0};
}

// Whether the plug-in's framing accepts data as a whole message read that way: 1MHG, then
// 2TRG, segments up to the first 3MTG, and nothing after it but control characters.
bool framedAlone(std::span<const uint8_t> data, const ByteTable& table, bool expand) {
  Cursor cursor(data, table, expand);
  for (int index = 0; !cursor.atEnd(); ++index) {
    Header header = readHeader(cursor);
    if (!header.valid) return false;
    if (index == 0 && header.codeText() != al3::kMessageHeader.text16()) return false;
    if (index == 1 && header.codeText() != al3::kTransactionHeader.text16()) return false;
    if (index == 1 && header.trailer) return false;
    cursor.advance(header.length);
    cursor.skipControlCharacters();
    if (header.trailer) return cursor.atEnd();
  }
  return false;
}

}  // namespace

bool isPadding(const ByteTable& table, uint8_t byte) {
  const char16_t c = characterOf(table, byte);
  return byte == 0x1A || c == u' ' || c == u'\r' || c == u'\n' || c == u'\x1A';
}

uint8_t blankByte(const ByteTable& table) {
  for (size_t b = 1; b < table.size(); ++b) {
    if (table[b] == u' ') return static_cast<uint8_t>(b);
  }
  return 0x20;
}

ByteTable asciiByteTable() {
  ByteTable table;
  for (size_t b = 0; b < table.size(); ++b) {
    table[b] = b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD';
  }
  return table;
}

StreamSplitter::Step StreamSplitter::next(std::span<const uint8_t> data, bool final,
                                          size_t& length) {
  length = 0;
  if (ended_) return Step::kEnd;
  if (!given_ && data.empty()) {
    if (!final) return Step::kMore;
    // Empty data is one empty message.
    given_ = true;
    return Step::kMessage;
  }
  if (given_) {
    // Padding ends the data only when nothing else follows; the scan stops at the first
    // other byte, which is the next message's first one in a file of several.
    size_t end = 0;
    while (end < data.size() && isPadding(table_, data[end])) ++end;
    if (end == data.size()) {
      if (!final) return Step::kMore;
      padding_ = end;
      ended_ = true;
      return Step::kEnd;
    }
  }
  // Past data's end the input may go on: an answer that looked at a byte there, or that
  // would have seen a run start among the last bytes (a marker starts a run only when the
  // run's three bytes follow it), waits for more.
  auto unsure = [&](size_t end) { return !final && data.size() - end < kRunBytes; };
  // The message is read expanded or not by what its own runs add (the plug-in's rule), and
  // where it ends depends on how it is read: a reading counts only when the piece it finds
  // is read that way. Of the readings that count, one whose piece the plug-in would frame
  // as a whole message comes first, then the expanded one; when neither counts, the
  // shorter piece is taken.
  // Each reading is walked only when the choice needs it, in the order of the choice: a
  // well-framed compressed message is settled by its expanded reading alone, a plain one by
  // its plain reading once the expanded one has been seen not to count. A reading that
  // cannot go on keeps the rest of the data, so looking at it for every message would scan
  // the rest of the file each time.
  const Walk expandedWalk = walkMessage(data, table_, true);
  const size_t expanded = expandedWalk.end;
  const bool stuck = !final && expandedWalk.stuckAfter > 0;
  if (stuck && std::memchr(data.data(), al3::kRunMarker, expandedWalk.stuckAfter) == nullptr) {
    // Stopped by a header read as ordinary bytes, with no run before it: both readings stop
    // there whatever follows, and the message keeps the rest of the input.
    return Step::kRest;
  }
  if (stuck) {
    // The expanded reading keeps the rest of the input and its piece is no whole message;
    // whether it counts depends on all of the rest. The plain reading settles the choice
    // alone when it counts and its piece is a whole message.
    const size_t plain = walkMessage(data, table_, false).end;
    if (unsure(plain) || expandsRuns(data.first(plain), table_) ||
        !framedAlone(data.first(plain), table_, false)) {
      return Step::kMore;
    }
    length = plain;
    given_ = true;
    return Step::kMessage;
  }
  if (unsure(expanded)) return Step::kMore;
  // Without a run marker in what the expanded walk read (its piece and the byte after it,
  // where it looked for a run), that walk took the plain reading's steps, and its piece holds
  // no run: the plain walk would find the same piece, and neither reading expands it.
  const size_t looked = std::min(data.size(), expanded + 1);
  const bool markers = std::memchr(data.data(), al3::kRunMarker, looked) != nullptr;
  const bool expandedCounts = markers && expandsRuns(data.first(expanded), table_);
  if (expandedCounts && framedAlone(data.first(expanded), table_, true)) {
    length = expanded;
  } else {
    const size_t plain = markers ? walkMessage(data, table_, false).end : expanded;
    if (unsure(plain)) return Step::kMore;
    const bool plainCounts = !markers || !expandsRuns(data.first(plain), table_);
    // Without markers the expanded walk took the plain one's steps and judged its framing.
    const bool plainFramed =
        markers ? framedAlone(data.first(plain), table_, false) : expandedWalk.framed;
    if (plainCounts && plainFramed) {
      length = plain;
    } else if (expandedCounts) {
      length = expanded;
    } else if (plainCounts) {
      length = plain;
    } else {
      length = std::min(expanded, plain);
    }
  }
  if (length == 0) length = data.size();
  given_ = true;
  return Step::kMessage;
}

bool MessageSplitter::next(ByteSpan& message) {
  size_t length = 0;
  // With the data's end known the answer is a message or the end, never a wait.
  if (splitter_.next(data_.subspan(begin_), true, length) != StreamSplitter::Step::kMessage) {
    return false;
  }
  message = ByteSpan{begin_, begin_ + length};
  begin_ += length;
  return true;
}

std::vector<ByteSpan> splitMessages(std::span<const uint8_t> data, const ByteTable& table,
                                    size_t* padding) {
  std::vector<ByteSpan> messages;
  MessageSplitter splitter(data, table);
  for (ByteSpan message; splitter.next(message);) messages.push_back(message);
  if (padding != nullptr) *padding = splitter.padding();
  return messages;
}

namespace {

// Walks the segments of a message as messageSegments cuts them: for each, `start` with its
// header, then `byte` with each of its bytes (the run expanded) and their index in it.
template <typename Start, typename Byte>
void walkSegments(std::span<const uint8_t> message, const ByteTable& table, Start start,
                  Byte byte) {
  Cursor cursor(message, table, expandsRuns(message, table));
  while (!cursor.atEnd()) {
    Header header = readHeader(cursor);
    if (!header.valid) break;
    start(header);
    for (size_t i = 0; i < header.length && !cursor.atEnd(); ++i) {
      byte(i, static_cast<uint8_t>(cursor.current()));
      cursor.advance(1);
    }
    cursor.skipControlCharacters();
  }
}

}  // namespace

std::vector<std::string> messageSegments(std::span<const uint8_t> message,
                                         const ByteTable& table) {
  std::vector<std::string> segments;
  walkSegments(
      message, table, [&](const Header&) { segments.emplace_back(); },
      [&](size_t, uint8_t b) { segments.back() += static_cast<char>(b); });
  return segments;
}

std::vector<std::u16string> segmentHeads(std::span<const uint8_t> message,
                                         const ByteTable& table, size_t count) {
  // Only the first bytes of each segment are read and kept; the cursor passes over the rest
  // at once, as the walk of the splitter does (a step per byte made this a second splitting
  // of every message).
  std::vector<std::u16string> heads;
  Cursor cursor(message, table, expandsRuns(message, table));
  uint8_t plain[al3::kLongHeaderLength];
  while (!cursor.atEnd()) {
    const Header header = readHeader(cursor);
    if (!header.valid) break;
    std::u16string& head = heads.emplace_back();
    const size_t keep = std::min(count, header.length);
    head.resize(keep);
    size_t taken = 0;
    if (keep <= sizeof plain && cursor.peekPlain(plain, keep)) {
      for (; taken < keep; ++taken) head[taken] = table[plain[taken]];
      cursor.advance(keep);
    } else {
      for (; taken < keep && !cursor.atEnd(); ++taken) {
        head[taken] = table[cursor.current()];
        cursor.advance(1);
      }
      head.resize(taken);
    }
    if (taken == keep) cursor.advance(header.length - keep);
    cursor.skipControlCharacters();
  }
  return heads;
}

std::vector<std::u16string> segmentCodes(std::span<const uint8_t> message,
                                         const ByteTable& table) {
  return segmentHeads(message, table, kCodeLength);
}

std::vector<SegmentPlace> segmentPlaces(std::span<const uint8_t> message,
                                        const ByteTable& table) {
  std::vector<SegmentPlace> places;
  Cursor cursor(message, table, expandsRuns(message, table));
  // Control characters before the first segment are passed over as those between segments are.
  cursor.skipControlCharacters();
  while (!cursor.atEnd()) {
    SegmentPlace place;
    place.index = places.size();
    place.position = cursor.position();
    place.byteOffset = cursor.byteOffset();
    Header header = readHeader(cursor);
    place.code = header.codeBytes();
    if (!header.valid) {
      // A segment whose length field is no length ends the walk, but it is a segment the
      // parser rejects by name: it stays, with no end.
      if (!place.code.empty()) places.push_back(std::move(place));
      break;
    }
    const size_t before = cursor.position();
    cursor.advance(header.length);
    const bool whole = cursor.position() - before == header.length;
    place.byteEnd = whole ? cursor.boundary() : std::string::npos;
    cursor.skipControlCharacters();
    place.nextOffset = place.byteEnd == std::string::npos
                           ? std::string::npos
                           : (cursor.atEnd() ? message.size() : cursor.byteOffset());
    places.push_back(std::move(place));
  }
  return places;
}

std::optional<SegmentPlace> rejectedSegment(const std::vector<SegmentPlace>& places,
                                            const std::vector<std::string>& inserts) {
  for (const std::string& insert : inserts) {
    size_t value = 0;
    auto [end, error] = std::from_chars(insert.data(), insert.data() + insert.size(), value);
    if (insert.empty() || error != std::errc() || end != insert.data() + insert.size()) continue;
    auto it = std::lower_bound(places.begin(), places.end(), value,
                               [](const SegmentPlace& p, size_t v) { return p.position < v; });
    if (it == places.end() || it->position != value) continue;
    if (std::find(inserts.begin(), inserts.end(), it->code) != inserts.end()) return *it;
  }
  return std::nullopt;
}

}  // namespace host
