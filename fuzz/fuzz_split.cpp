// Message files through the splitter and the segment walk: the messages must cover the data in
// order without gap or overlap (but for padding after the last one), and no segment may be
// longer than its length field allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "host/split.h"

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
  return 0;
}
