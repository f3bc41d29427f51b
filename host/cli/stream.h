// A plain input read as a stream: its messages found in a window that fills in chunks and
// drops what it has handed out, so that a file of any size is read in memory bounded by the
// messages in flight.
#ifndef ACORD_HOST_CLI_STREAM_H_
#define ACORD_HOST_CLI_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/cli/session.h"
#include "host/split.h"

namespace acordhost {

// One message of a stream: its bytes, held by keep for as long as a holder needs them.
struct StreamMessage {
  std::shared_ptr<const uint8_t[]> keep;
  std::span<const uint8_t> bytes;
  size_t index = 0;     // in its file
  uint64_t offset = 0;  // of its first byte in the file
};

class MessageStream {
 public:
  struct Sizes {
    size_t chunk = size_t{1} << 20;   // the most one read asks for
    size_t message = kMaxInputBytes;  // the longest message taken
    size_t head = kHintHeadBytes;     // read by open(), for head()
  };
  // whole: the input is one message from its first segment to its end, not split (--whole).
  // table must outlive the stream.
  MessageStream(const host::ByteTable& table, bool whole, Sizes sizes);
  MessageStream(const host::ByteTable& table, bool whole) : MessageStream(table, whole, Sizes{}) {}

  // Opens path (openInput's rules) and reads its first bytes. False with a reason.
  bool open(const std::string& path, std::string& reason);
  // The first bytes of the input, Sizes::head of them unless it is shorter: enough to tell
  // an archive (host::containerKind) and to give a rejection's hint.
  std::span<const uint8_t> head() const { return head_; }
  bool regular() const { return input_.regular; }
  uint64_t size() const { return input_.size; }  // of a regular file, when it was opened
  uint64_t bytesRead() const { return bytesRead_; }

  // The whole input, its head included, for an archive: at most limit bytes, else false with
  // a reason. Call right after open() and nothing else after it.
  bool readWhole(std::vector<uint8_t>& bytes, std::string& reason, size_t limit);

  enum class Result {
    kMessage,  // message holds the next one
    kEnd,      // every message has been given (padding() says what was passed over)
    kFailed,   // reason says why; the rest of the input is not read
  };
  // The next message, as splitting the whole input gives it (acordhost::fileMessages): what
  // comes before the first segment is passed over, and so is the padding after the last
  // message. A message longer than Sizes::message fails, naming its index and offset.
  Result next(StreamMessage& message, std::string& reason);
  // The padding passed over after the last message: known once next() has returned kEnd.
  uint64_t padding() const { return padding_; }

 private:
  // Reads until the window holds `want` bytes from start_ on, or the input ends.
  bool fill(size_t want, std::string& reason);
  std::span<const uint8_t> held() const { return {window_.data() + start_, end_ - start_}; }
  bool passNoise(std::string& reason);
  Result fail(std::string text, std::string& reason);
  Result tooLong(uint64_t offset, std::string& reason);
  Result passLongPadding(std::string& reason);
  void give(size_t length, StreamMessage& message);

  const host::ByteTable& table_;
  const bool whole_;
  const Sizes sizes_;
  OpenedInput input_;
  std::vector<uint8_t> head_;
  host::StreamSplitter splitter_;
  std::vector<uint8_t> window_;
  size_t start_ = 0;   // the first byte not yet handed out
  size_t end_ = 0;     // after the last byte read
  uint64_t base_ = 0;  // the offset in the input of window_[0]
  uint64_t bytesRead_ = 0;
  bool ended_ = false;  // the input has been read to its end
  bool noisePassed_ = false;
  bool failed_ = false;
  std::string failure_;
  bool done_ = false;  // every message has been given
  size_t index_ = 0;
  uint64_t padding_ = 0;
  // Messages' bytes are copied into blocks that their holders share.
  std::shared_ptr<uint8_t[]> block_;
  size_t blockSize_ = 0;
  size_t blockUsed_ = 0;
};

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_STREAM_H_
