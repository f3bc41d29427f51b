#include "host/cli/stream.h"

#include <algorithm>
#include <cstring>

#include "al3/runs.h"
#include "host/intake.h"

namespace acordhost {

namespace {

// Messages are copied into blocks of this size (a longer message gets one of its own): the
// block goes when the last batch that holds one of its messages is done.
constexpr size_t kBlockBytes = size_t{1} << 20;
// How far past a message's end the splitter may look to tell where it ends.
constexpr size_t kLookAhead = static_cast<size_t>(al3::kRunSize);

std::string limitOf(size_t limit) { return "the limit of " + std::to_string(limit) + " bytes"; }

}  // namespace

MessageStream::MessageStream(const host::ByteTable& table, bool whole, Sizes sizes)
    : table_(table), whole_(whole), sizes_(sizes), splitter_(table) {}

bool MessageStream::open(const std::string& path, std::string& reason) {
  if (!openInput(path, input_, reason) || !fill(sizes_.head, reason)) return false;
  const std::span<const uint8_t> first = held();
  head_.assign(first.begin(), first.begin() + std::min(first.size(), sizes_.head));
  return true;
}

bool MessageStream::fill(size_t want, std::string& reason) {
  while (!ended_ && end_ - start_ < want) {
    if (end_ == window_.size()) {
      const size_t kept = end_ - start_;
      if (start_ > 0 && start_ >= kept) {
        // What was handed out goes; the bytes kept are moved to the front, at most as many
        // as were freed.
        std::memmove(window_.data(), window_.data() + start_, kept);
        base_ += start_;
        end_ = kept;
        start_ = 0;
      } else {
        // The window doubles, up to what is wanted and one read more.
        const size_t cap = start_ + want + sizes_.chunk;
        window_.resize(std::max(window_.size() + 1,
                                std::min(std::max(window_.size() * 2, sizes_.chunk), cap)));
      }
      continue;
    }
    const size_t count = std::min(sizes_.chunk, window_.size() - end_);
    const ssize_t n = readSome(input_.fd, window_.data() + end_, count, reason);
    if (n < 0) return false;
    if (n == 0) ended_ = true;
    end_ += static_cast<size_t>(n);
    bytesRead_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool MessageStream::readWhole(std::vector<uint8_t>& bytes, std::string& reason, size_t limit) {
  bytes.clear();
  if (input_.regular && input_.size > limit) {
    reason = input_.what + " is larger than " + limitOf(limit);
    return false;
  }
  // A regular file is read into a window of its size and one byte more, where a read of
  // nothing tells its end.
  if (input_.regular)
    window_.resize(std::max(window_.size(), static_cast<size_t>(input_.size) + 1));
  if (!fill(limit + 1, reason)) return false;
  if (end_ - start_ > limit) {
    reason = input_.what + " is larger than " + limitOf(limit);
    window_ = std::vector<uint8_t>();
    return false;
  }
  window_.resize(end_);
  window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(start_));
  bytes = std::move(window_);
  window_ = std::vector<uint8_t>();
  base_ += end_;
  start_ = end_ = 0;
  return true;
}

bool MessageStream::passNoise(std::string& reason) {
  // The noise before the first segment is never part of a message: it is dropped as it is
  // read, however long. A byte order mark is told by the first three bytes.
  if (!fill(3, reason)) return false;
  bool fileStart = true;
  for (;;) {
    start_ += host::leadingNoise(held(), table_, fileStart);
    if (start_ < end_ || ended_) return true;
    fileStart = false;
    if (!fill(sizes_.chunk, reason)) return false;
  }
}

MessageStream::Result MessageStream::fail(std::string text, std::string& reason) {
  failed_ = true;
  failure_ = std::move(text);
  reason = failure_;
  window_ = std::vector<uint8_t>();
  start_ = end_ = 0;
  return Result::kFailed;
}

MessageStream::Result MessageStream::tooLong(uint64_t offset, std::string& reason) {
  return fail("message " + std::to_string(index_) + " at byte offset " + std::to_string(offset) +
                  " is longer than " + limitOf(sizes_.message),
              reason);
}

MessageStream::Result MessageStream::passLongPadding(std::string& reason) {
  // More padding than a message may hold: it either ends the input or starts a message that
  // is too long, and either way its bytes need not be kept.
  const uint64_t from = base_ + start_;
  uint64_t count = 0;
  for (;;) {
    const std::span<const uint8_t> data = held();
    size_t n = 0;
    while (n < data.size() && host::isPadding(table_, data[n])) ++n;
    count += n;
    start_ += n;
    if (start_ < end_) return tooLong(from, reason);
    if (ended_) {
      padding_ = count;
      done_ = true;
      return Result::kEnd;
    }
    std::string error;
    if (!fill(sizes_.chunk, error)) return fail(error, reason);
  }
}

void MessageStream::give(size_t length, StreamMessage& message) {
  if (!block_ || blockSize_ - blockUsed_ < length) {
    blockSize_ = std::max(kBlockBytes, length);
    block_.reset(new uint8_t[blockSize_]);
    blockUsed_ = 0;
  }
  if (length > 0) std::memcpy(block_.get() + blockUsed_, window_.data() + start_, length);
  message.keep = block_;
  message.bytes = std::span<const uint8_t>(block_.get() + blockUsed_, length);
  message.index = index_++;
  message.offset = base_ + start_;
  blockUsed_ += length;
  start_ += length;
}

MessageStream::Result MessageStream::next(StreamMessage& message, std::string& reason) {
  if (failed_) {
    reason = failure_;
    return Result::kFailed;
  }
  if (done_) return Result::kEnd;
  std::string error;
  if (!noisePassed_) {
    if (!passNoise(error)) return fail(error, reason);
    noisePassed_ = true;
  }
  if (whole_) {
    // One message from the first segment to the end.
    if (index_ > 0) {
      done_ = true;
      return Result::kEnd;
    }
    if (!fill(sizes_.message + 1, error)) return fail(error, reason);
    if (end_ - start_ > sizes_.message) return tooLong(base_ + start_, reason);
    give(end_ - start_, message);
    return Result::kMessage;
  }
  for (;;) {
    const std::span<const uint8_t> data = held();
    const uint64_t offset = base_ + start_;
    size_t length = 0;
    switch (splitter_.next(data, ended_, length)) {
      case host::StreamSplitter::Step::kMessage:
        if (length > sizes_.message) return tooLong(offset, reason);
        give(length, message);
        return Result::kMessage;
      case host::StreamSplitter::Step::kEnd:
        padding_ = splitter_.padding();
        done_ = true;
        return Result::kEnd;
      case host::StreamSplitter::Step::kRest:
        // The rest of the input is this message: a regular file tells at once whether it is
        // too long; a stream is read on up to the limit.
        if (input_.regular && input_.size > offset && input_.size - offset > sizes_.message) {
          return tooLong(offset, reason);
        }
        if (!fill(sizes_.message + 1, error)) return fail(error, reason);
        if (!ended_) return tooLong(offset, reason);
        break;  // decided again, with the input's end known
      case host::StreamSplitter::Step::kMore:
        // A message the limit allows is told with a run's bytes after it at most.
        if (data.size() > sizes_.message + kLookAhead) {
          const bool padding = std::all_of(data.begin(), data.end(),
                                           [&](uint8_t b) { return host::isPadding(table_, b); });
          if (splitter_.given() && padding) return passLongPadding(reason);
          return tooLong(offset, reason);
        }
        // Twice what is held, so that a long message is walked a few times, not once a read.
        if (!fill(
                std::min(sizes_.message + kLookAhead + 1, std::max(data.size() * 2, sizes_.chunk)),
                error)) {
          return fail(error, reason);
        }
        break;
    }
  }
}

}  // namespace acordhost
