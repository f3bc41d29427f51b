// Messages built from the input, concatenated, split by the host's splitter and parsed piece
// by piece by the real plug-in: every piece must parse as the message it came from parses
// alone. When every message is accepted alone, the pieces must be exactly the messages;
// otherwise the pieces must still cover the data, and parsing them must be safe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "host/exception.h"
#include "host/render.h"
#include "host/split.h"
#include "tests/e2e/e2e_support.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ >= end_; }
  uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// One segment of `length` characters: the standard image with bytes of the input laid over
// its body, and now and then a stretch of it written as a run (whose digits may also be
// anything the input gives).
std::string segment(Reader& in, const std::string& code, int32_t length) {
  std::string text = e2e::seg(code, length);
  const uint8_t fill = in.byte();
  for (int32_t i = 10; i < length && fill != 0; ++i) {
    if (fill & 1) text[static_cast<size_t>(i)] = static_cast<char>(in.byte());
  }
  const uint8_t mode = in.byte() % 4;
  if (mode == 0 || length < 20) return text;
  const size_t at = 10 + in.byte() % 5;
  size_t count = 4 + in.byte() % (static_cast<size_t>(length) - at - 4);
  const char c = static_cast<char>(in.byte());
  static const char kHex[] = "0123456789ABCDEF";
  std::string run = "\xFA";
  if (mode == 3) {
    // Digits from the input: what they count is the parser's business.
    run += static_cast<char>(in.byte());
    run += static_cast<char>(in.byte());
  } else {
    run += kHex[count / 16];
    run += kHex[count % 16];
  }
  run += c;
  if (at + count > text.size()) count = text.size() - at;
  return text.substr(0, at) + run + text.substr(at + count);
}

std::string message(Reader& in) {
  static const struct {
    const char* code;
    int32_t length;
  } kBody[] = {{"5DRV", 40}, {"5PIN", 60}, {"2TCG", 140}, {"2TRG", 120}, {"9ZZZ", 30}};
  std::string text = segment(in, "1MHG", 120);
  const std::string between = (in.byte() & 1) ? "\r\n" : "";
  text += between + segment(in, "2TRG", 120) + between;
  for (size_t n = in.byte() % 4; n > 0; --n) {
    const auto& s = kBody[in.byte() % 5];
    text += segment(in, s.code, s.length) + between;
  }
  // The trailer as the plug-in expects it, so that its end is where the message ends.
  text += e2e::seg("3MTG", 20) + between;
  return text;
}

// The tree of a message parsed alone, as XML; nothing when it is rejected.
std::optional<std::string> parsed(const std::string& bytes) {
  try {
    auto m = e2e::parse(bytes);
    return host::renderXml(m->materialize());
  } catch (const host::ParseException&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  std::vector<std::string> messages;
  std::string all;
  while (!in.done() && messages.size() < 4) {
    messages.push_back(message(in));
    all += messages.back();
  }
  if (messages.empty()) return 0;
  bool accepted = true;
  std::vector<std::optional<std::string>> alone;
  for (const std::string& m : messages) {
    alone.push_back(parsed(m));
    accepted = accepted && alone.back().has_value();
  }
  // Code page 437 as the host's sessions read it.
  static const host::ByteTable table = [] {
    host::ByteTable t;
    for (size_t b = 0; b < t.size(); ++b) {
      uint8_t byte = static_cast<uint8_t>(b);
      if (!host::bytesToUtf16(437, &byte, &t[b], 1)) t[b] = u'\uFFFD';
    }
    return t;
  }();
  std::vector<host::ByteSpan> pieces = host::splitMessages(e2e::bytesOf(all), table);
  size_t next = 0;
  for (const host::ByteSpan& p : pieces) {
    if (p.begin != next || p.end <= p.begin || p.end > all.size()) std::abort();
    next = p.end;
  }
  if (next != all.size()) std::abort();
  if (accepted) {
    if (pieces.size() != messages.size()) std::abort();
    size_t begin = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
      if (pieces[i].begin != begin || pieces[i].end != begin + messages[i].size()) std::abort();
      begin = pieces[i].end;
      if (parsed(all.substr(pieces[i].begin, pieces[i].end - pieces[i].begin)) != alone[i]) {
        std::abort();
      }
    }
  } else {
    for (const host::ByteSpan& p : pieces) (void)parsed(all.substr(p.begin, p.end - p.begin));
  }
  return 0;
}
