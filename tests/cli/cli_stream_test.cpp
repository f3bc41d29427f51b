// A plain input read as a stream (MessageStream) against the same file split whole
// (fileMessages): the same messages at the same offsets, the same padding, for every chunk
// size; and the limit of one message, which ends the reading of a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/stream.h"
#include "split_files.h"

namespace acordhost {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using host::split_files::Generator;
using host::split_files::kMessage;
using host::split_files::segment;

struct Found {
  std::vector<std::tuple<size_t, uint64_t, std::string>> messages;  // index, offset, bytes
  uint64_t padding = 0;
  std::string failure;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& found) {
  for (const auto& [index, offset, bytes] : found.messages) {
    out << "[" << index << " at " << offset << ": " << bytes.size() << " bytes] ";
  }
  return out << "padding " << found.padding << ", failure '" << found.failure << "'";
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/acordhost_stream_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& data) {
    const fs::path path = dir_ / "in.acd";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    return path;
  }

  // What the whole file gives.
  static Found whole(const std::string& data, const host::ByteTable& table, bool asOne = false) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()),
                                         data.size());
    Found found;
    size_t padding = 0;
    size_t index = 0;
    for (const host::ByteSpan& span : fileMessages(bytes, table, asOne, &padding)) {
      found.messages.emplace_back(index++, span.begin,
                                  data.substr(span.begin, span.end - span.begin));
    }
    found.padding = padding;
    return found;
  }

  // What the stream gives, to its end or its failure; bytesRead gets how much it read.
  static Found streamed(const fs::path& path, const host::ByteTable& table,
                        MessageStream::Sizes sizes, bool asOne = false,
                        uint64_t* bytesRead = nullptr) {
    MessageStream stream(table, asOne, sizes);
    Found found;
    std::string reason;
    if (!stream.open(path.string(), reason)) {
      found.failure = "open: " + reason;
      return found;
    }
    std::vector<StreamMessage> held;  // kept to the end: their bytes must stay valid
    for (;;) {
      StreamMessage message;
      const MessageStream::Result result = stream.next(message, reason);
      if (result == MessageStream::Result::kEnd) {
        found.padding = stream.padding();
        break;
      }
      if (result == MessageStream::Result::kFailed) {
        found.failure = reason;
        // It stays failed.
        EXPECT_EQ(stream.next(message, reason), MessageStream::Result::kFailed);
        break;
      }
      held.push_back(message);
    }
    for (const StreamMessage& message : held) {
      found.messages.emplace_back(message.index, message.offset,
                                  std::string(message.bytes.begin(), message.bytes.end()));
    }
    if (bytesRead != nullptr) *bytesRead = stream.bytesRead();
    return found;
  }

  void expectSame(const std::string& data, const host::ByteTable& table, const std::string& name) {
    const fs::path path = file(data);
    const Found expected = whole(data, table);
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{1} << 20}) {
      // A head of one byte, so that the rest comes chunk by chunk.
      EXPECT_EQ(streamed(path, table, {chunk, kMaxInputBytes, 1}), expected)
          << name << ", chunks of " << chunk;
    }
  }

  fs::path dir_;
};

TEST_F(StreamTest, GeneratedFilesGiveTheMessagesOfTheWholeFile) {
  const host::ByteTable ascii = host::asciiByteTable();
  const host::ByteTable cp500 = host::split_files::codePageTable(500);
  Generator generator(3010);
  for (int n = 0; n < 300 && !HasFailure(); ++n) {
    const std::string data = generator.file();
    expectSame(data, ascii, "file " + std::to_string(n));
    expectSame(host::split_files::encoded(data, 500), cp500,
               "code page 500 file " + std::to_string(n));
  }
}

TEST_F(StreamTest, NoiseBeforeTheFirstSegmentAndPadding) {
  const host::ByteTable table = host::asciiByteTable();
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"only blanks", "    "},
      {"only a byte order mark", bom},
      {"byte order mark, blanks", bom + " \r\n\t" + kMessage},
      {"byte order mark after blanks is no noise", "  " + bom + kMessage},
      {"a part of a byte order mark", "\xEF\xBB" + kMessage},
      {"long noise", std::string(5000, ' ') + "\r\n" + kMessage + kMessage},
      {"padding", kMessage + " \0\r\n\x1A "s},
      {"long padding", kMessage + std::string(5000, '\0')},
      {"padding then a letter", kMessage + std::string(300, ' ') + "x"},
      {"messages over several windows",
       [] {
         std::string data;
         for (int m = 0; m < 300; ++m) data += kMessage + "\r\n";
         return data;
       }()},
  };
  for (const auto& [name, data] : cases) expectSame(data, table, name);
}

TEST_F(StreamTest, WholeIsOneMessageFromTheFirstSegment) {
  const host::ByteTable table = host::asciiByteTable();
  const std::string data = "  " + kMessage + kMessage + "  ";
  const fs::path path = file(data);
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    EXPECT_EQ(streamed(path, table, {chunk, kMaxInputBytes, 1}, true), whole(data, table, true));
  }
  // One message is still within the limit.
  const Found limited = streamed(path, table, {7, 50, 1}, true);
  EXPECT_TRUE(limited.messages.empty());
  EXPECT_EQ(limited.failure, "message 0 at byte offset 2 is longer than the limit of 50 bytes");
}

TEST_F(StreamTest, AMessageOverTheLimitEndsTheFile) {
  const host::ByteTable table = host::asciiByteTable();
  const std::string big = segment("1MHG", 90) + segment("2TRG", 50) + segment("3MTG", 10);
  struct Case {
    std::string name;
    std::string data;
    size_t given;         // messages given before the failure
    std::string failure;  // empty: none
    uint64_t padding;
  };
  const std::vector<Case> cases = {
      {"a message of 150 bytes", kMessage + big + kMessage, 1,
       "message 1 at byte offset 45 is longer than the limit of 100 bytes", 0},
      {"one of 100 is within it",
       kMessage + segment("1MHG", 45) + segment("2TRG", 45) + segment("3MTG", 10) + kMessage, 3, "",
       0},
      // Padding is no message: however long it is, it is passed over, and none of it need be
      // held; but where a letter follows, it starts a message that is too long.
      {"padding longer than a message", kMessage + std::string(300, ' '), 1, "", 300},
      {"a letter after it", kMessage + std::string(300, ' ') + "x", 1,
       "message 1 at byte offset 45 is longer than the limit of 100 bytes", 0},
      // Noise before the first segment is not held either.
      {"noise longer than a message", std::string(300, ' ') + kMessage, 1, "", 0},
      // A length field that is no length: the rest of the file is that message.
      {"a broken length", kMessage + "1MHG0x9" + std::string(200, 'y'), 1,
       "message 1 at byte offset 45 is longer than the limit of 100 bytes", 0},
  };
  for (const Case& c : cases) {
    const fs::path path = file(c.data);
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}}) {
      SCOPED_TRACE(c.name + ", chunks of " + std::to_string(chunk));
      const Found found = streamed(path, table, {chunk, 100, 1});
      EXPECT_EQ(found.failure, c.failure);
      EXPECT_EQ(found.padding, c.padding);
      const Found expected = whole(c.data, table);
      ASSERT_LE(c.given, expected.messages.size());
      EXPECT_EQ(found.messages,
                std::vector(expected.messages.begin(), expected.messages.begin() + c.given));
    }
  }
}

TEST_F(StreamTest, ReadingStopsAtAMessageOverTheLimit) {
  const host::ByteTable table = host::asciiByteTable();
  const std::string data = kMessage + "1MHG0x9" + std::string(100000, 'y');
  const std::string failure = "message 1 at byte offset 45 is longer than the limit of 1000 bytes";
  // A regular file: its size tells at once, once the broken header is seen.
  uint64_t read = 0;
  const fs::path path = file(data);
  EXPECT_EQ(streamed(path, table, {64, 1000, 1}, false, &read).failure, failure);
  EXPECT_LT(read, 1000u);
  // A stream is read up to the limit and no further.
  ::signal(SIGPIPE, SIG_IGN);  // the writer may find the reader gone
  const fs::path fifo = dir_ / "f";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (size_t done = 0; done < data.size();) {
      const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  const Found found = streamed(fifo, table, {64, 1000, 1}, false, &read);
  writer.join();
  EXPECT_EQ(found.failure, failure);
  ASSERT_EQ(found.messages.size(), 1u);
  EXPECT_LE(read, 45u + 1000u + 64u);
}

TEST_F(StreamTest, AFifoWhoseWriterWaitsFirstIsReadWhole) {
  // Opening a FIFO a second time (once to look, once to read) loses a writer that was
  // already waiting: it meets the first opening as its reader, writes into a pipe without a
  // reader once that is closed, and the reader then reads nothing, or waits for a writer
  // that is gone. Whether the writer is lost depends on how the two threads meet (it was seen
  // under the thread sanitizer); a reader that opens once never loses it.
  const host::ByteTable table = host::asciiByteTable();
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path fifo = dir_ / "once";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (size_t done = 0; done < kMessage.size();) {
      const ssize_t n = ::write(fd, kMessage.data() + done, kMessage.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  // The read runs on a thread of its own, so that a reader left waiting shows as a failure;
  // it is let go at the end either way.
  std::promise<Found> result;
  std::future<Found> done = result.get_future();
  std::thread reader([&] { result.set_value(streamed(fifo, table, {64, 1000, 64})); });
  const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  reader.join();
  writer.join();
  ASSERT_TRUE(finished) << "the reader waited for a writer that had come and gone";
  const Found found = done.get();
  EXPECT_EQ(found.failure, "");
  ASSERT_EQ(found.messages.size(), 1u);
  EXPECT_EQ(std::get<2>(found.messages[0]), kMessage);
}

TEST_F(StreamTest, HeadIsTheFilesFirstBytes) {
  const host::ByteTable table = host::asciiByteTable();
  std::string reason;
  const std::string small = "%PDF-1.4";
  MessageStream shortFile(table, false, {3, kMaxInputBytes, kHintHeadBytes});
  ASSERT_TRUE(shortFile.open(file(small).string(), reason)) << reason;
  EXPECT_EQ(std::string(shortFile.head().begin(), shortFile.head().end()), small);
  std::string large(10000, 'a');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
  MessageStream longFile(table, false, {7, kMaxInputBytes, kHintHeadBytes});
  ASSERT_TRUE(longFile.open(file(large).string(), reason)) << reason;
  EXPECT_EQ(std::string(longFile.head().begin(), longFile.head().end()),
            large.substr(0, kHintHeadBytes));
  MessageStream missing(table, false);
  EXPECT_FALSE(missing.open((dir_ / "none").string(), reason));
  EXPECT_EQ(reason, "No such file or directory");
}

}  // namespace
}  // namespace acordhost
