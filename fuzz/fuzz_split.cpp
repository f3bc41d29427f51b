// Message files through the splitter and the segment walk: the messages must cover the data in
// order without gap or overlap (but for padding after the last one), and no segment may be
// longer than its length field allows. The splitter fed the data in windows that grow by a
// step the input chooses must find the same messages and padding as over the whole data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "host/split.h"

namespace {

// The messages found with the data held in a window that grows by step bytes whenever the
// splitter asks for more; a message said to be the rest of the data must run to its end.
std::vector<host::ByteSpan> streamed(std::span<const uint8_t> data, const host::ByteTable& table,
                                     size_t step, size_t& padding) {
  std::vector<host::ByteSpan> messages;
  host::StreamSplitter splitter(table);
  size_t begin = 0;
  size_t held = std::min(step, data.size());
  bool rest = false;
  for (;;) {
    size_t length = 0;
    const bool final = held == data.size();
    switch (splitter.next(data.subspan(begin, held - begin), final, length)) {
      case host::StreamSplitter::Step::kEnd:
        padding = splitter.padding();
        return messages;
      case host::StreamSplitter::Step::kMessage:
        if (begin + length > held || (rest && begin + length != data.size())) std::abort();
        messages.push_back(host::ByteSpan{begin, begin + length});
        begin += length;
        break;
      case host::StreamSplitter::Step::kRest:
        rest = true;
        [[fallthrough]];
      case host::StreamSplitter::Step::kMore:
        if (final) std::abort();
        held = std::min(data.size(), held + step);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const host::ByteTable table = host::asciiByteTable();
  std::span<const uint8_t> bytes(data, size);
  size_t padding = 0;
  std::vector<host::ByteSpan> messages = host::splitMessages(bytes, table, &padding);
  size_t next = 0;
  for (const host::ByteSpan& message : messages) {
    if (message.begin != next || message.end < message.begin || message.end > size) std::abort();
    if (message.end == message.begin && size != 0) std::abort();
    next = message.end;
    for (const std::string& segment :
         host::messageSegments(bytes.subspan(message.begin, message.end - message.begin), table)) {
      if (segment.size() > 999) std::abort();
    }
  }
  // What follows the last message is passed over only when it is all padding.
  if (next + padding != size) std::abort();
  for (size_t i = next; i < size; ++i) {
    if (!host::isPadding(table, data[i])) std::abort();
  }
  // The window's step from the last byte (1 to 64), so that the rest of the data stays as the
  // corpus has it.
  const size_t step = size == 0 ? 1 : data[size - 1] % 64 + 1;
  size_t streamedPadding = 0;
  const std::vector<host::ByteSpan> pieces = streamed(bytes, table, step, streamedPadding);
  if (streamedPadding != padding || pieces.size() != messages.size()) std::abort();
  for (size_t m = 0; m < pieces.size(); ++m) {
    if (pieces[m].begin != messages[m].begin || pieces[m].end != messages[m].end) std::abort();
  }
  return 0;
}
