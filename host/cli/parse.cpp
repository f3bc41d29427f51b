#include "host/cli/commands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "host/cli/inputs.h"
#include "host/cli/pool.h"
#include "host/cli/printer.h"

namespace acordhost {

namespace {

// A batch of messages is parsed and rendered in parallel, then printed in order, while the
// reading thread prepares the next.
constexpr size_t kBatchBytes = 1u << 20;
constexpr size_t kBatchMessagesPerJob = 32;
// Of several files, those up to this size are read, split and parsed by one worker each; larger
// ones, and a file given alone, are read and split by the reading thread so that their
// messages spread over the workers.
constexpr uintmax_t kWorkerReadBytes = 16 * 1024;

// The progress line of a long parse, on a terminal only.
class Progress {
 public:
  Progress(std::ostream& err, bool enabled, size_t files)
      : err_(err), enabled_(enabled), files_(files), start_(std::chrono::steady_clock::now()) {}

  void update(size_t filesDone, size_t messages, uint64_t bytes, size_t errors, bool force) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
    char line[160];
    std::snprintf(line, sizeof line, "\racordhost: files %zu/%zu, messages %zu, %.1f MB/s, errors %zu\x1b[K",
                  filesDone, files_, messages, rate, errors);
    err_ << line << std::flush;
    shown_ = true;
  }

  // Takes the line away before anything else goes to the terminal.
  void clear() {
    if (!shown_) return;
    err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  size_t files_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

// Thrown on the printing thread when standard output stops taking what is printed.
struct OutputLost {};

// What became of one message: its rendered tree, or the exception that rejected it.
struct MessageResult {
  size_t index = 0;   // in its file
  size_t offset = 0;  // of its first byte in the file
  size_t size = 0;
  bool ok = false;
  std::string text;   // the rendered tree when ok
  std::string error;  // the exception when not
};

// One unit of work of a parse run: a message the reading thread has read and split off, or a
// small file that the worker reads and splits itself (so that reading many small files does
// not wait on one thread). results hold the file's messages in order; readError is set for a
// file that could not be read.
struct ParseItem {
  size_t file = 0;
  bool lastOfFile = false;
  bool readByWorker = false;
  std::string readError;
  std::shared_ptr<const std::vector<uint8_t>> buffer;  // the file; keeps bytes valid
  std::span<const uint8_t> bytes;                      // the message, unless readByWorker
  size_t index = 0;
  size_t offset = 0;
  std::vector<MessageResult> results;
};
using ParseBatch = std::vector<ParseItem>;

// Batches handed from the reading thread to the parsing one, at most kAhead waiting, so that
// the next files are read and split while a batch is parsed without reading far ahead.
class BatchQueue {
 public:
  static constexpr size_t kAhead = 2;

  // False when the consumer has gone (cancel): stop producing.
  bool push(ParseBatch batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [&] { return cancelled_ || batches_.size() < kAhead; });
    if (cancelled_) return false;
    batches_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
  }
  // False when the producer closed the queue and everything was taken.
  bool pop(ParseBatch& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !batches_.empty(); });
    if (batches_.empty()) return false;
    batch = std::move(batches_.front());
    batches_.pop_front();
    space_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  void cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    space_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<ParseBatch> batches_;  // guarded by mutex_
  bool closed_ = false;             // guarded by mutex_
  bool cancelled_ = false;          // guarded by mutex_
};

}  // namespace

ExitCode runParse(const ParseOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<ManagementRequest> requests;
  for (const std::string& option : options.management) {
    ManagementRequest request;
    std::string reason;
    if (!parseManagementOption(option, request, reason)) {
      err << "acordhost: --mgmt " << option << ": " << reason << '\n';
      return ExitCode::kUsage;
    }
    requests.push_back(request);
  }
  if (options.inputs.empty() && requests.empty()) {
    err << "acordhost: parse needs a FILE or --mgmt\n";
    return ExitCode::kUsage;
  }
  InputList inputs = collectInputs(options.inputs, err);
  ExitCode code = inputs.missing > 0 ? ExitCode::kLoad : ExitCode::kSuccess;
  ExitCode openCode = ExitCode::kSuccess;
  // Management requests alone read no metadata.
  std::unique_ptr<Session> session =
      Session::open(options.common, err, openCode, !options.inputs.empty());
  if (!session) return worse(code, openCode);
  const host::MessageProperties properties = session->properties();
  const host::ByteTable& table = session->byteTable();

  // One message of one file named as such prints alone; anything else prints a list.
  // That file is read once, here (standard input cannot be read twice).
  std::vector<uint8_t> firstBytes;
  bool firstRead = false;
  std::string firstError;
  bool list = true;
  if (inputs.files.size() == 1 && options.inputs.size() == 1 &&
      inputs.files[0] == options.inputs[0] && requests.empty()) {
    firstRead = readFile(inputs.files[0], firstBytes, firstError);
    if (!firstRead && firstError.empty()) firstError = "read error";
    if (options.whole) {
      list = false;
    } else if (firstRead) {
      list = host::splitMessages(firstBytes, table).size() != 1;
    }
  }

  TreePrinter printer(out, options.format, list);
  Progress progress(err, options.progress && inputs.files.size() > 1, inputs.files.size());
  const size_t batchMessages = kBatchMessagesPerJob * std::max(1u, options.jobs);
  const bool wantsCodes = printer.wantsCodes();

  auto messagesOf = [&](const std::vector<uint8_t>& buffer) {
    if (options.whole) return std::vector<host::ByteSpan>{host::ByteSpan{0, buffer.size()}};
    return host::splitMessages(buffer, table);
  };
  auto parseMessage = [&](size_t file, size_t index, size_t offset,
                          std::span<const uint8_t> bytes) {
    MessageResult result;
    result.index = index;
    result.offset = offset;
    result.size = bytes.size();
    try {
      host::Node root = session->parseToNode(bytes, properties);
      std::vector<std::string> codes;
      if (wantsCodes) codes = session->segmentCodes(bytes);
      result.text = printer.render(root, inputs.files[file], index, codes);
      result.ok = true;
    } catch (...) {
      result.error = describeCurrentException();
    }
    return result;
  };

  // Reading and splitting run on their own thread, a batch or two ahead of the parsing.
  BatchQueue queue;
  std::exception_ptr readFailure;
  std::thread reader([&] {
    try {
      ParseBatch batch;
      size_t batchBytes = 0;
      auto flush = [&] {
        bool taken = queue.push(std::move(batch));
        batch = ParseBatch();
        batchBytes = 0;
        return taken;
      };
      for (size_t f = 0; f < inputs.files.size(); ++f) {
        if (f == 0 && !firstError.empty()) {
          ParseItem item;
          item.file = f;
          item.lastOfFile = true;
          item.readError = firstError;
          batch.push_back(std::move(item));
          continue;
        }
        if (!(f == 0 && firstRead) && inputs.files[f] != kStandardInput) {
          std::error_code error;
          uintmax_t size = std::filesystem::file_size(inputs.files[f], error);
          if (!error && size <= kWorkerReadBytes && inputs.files.size() > 1) {
            ParseItem item;
            item.file = f;
            item.lastOfFile = true;
            item.readByWorker = true;
            batchBytes += static_cast<size_t>(size);
            batch.push_back(std::move(item));
            if ((batchBytes >= kBatchBytes || batch.size() >= batchMessages) && !flush()) return;
            continue;
          }
        }
        auto buffer = std::make_shared<std::vector<uint8_t>>();
        std::string reason;
        if (f == 0 && firstRead) {
          *buffer = std::move(firstBytes);
        } else if (!readFile(inputs.files[f], *buffer, reason)) {
          ParseItem item;
          item.file = f;
          item.lastOfFile = true;
          item.readError = reason.empty() ? "read error" : reason;
          batch.push_back(std::move(item));
          continue;
        }
        std::vector<host::ByteSpan> spans = messagesOf(*buffer);
        for (size_t m = 0; m < spans.size(); ++m) {
          ParseItem item;
          item.file = f;
          item.index = m;
          item.offset = spans[m].begin;
          item.lastOfFile = m + 1 == spans.size();
          item.buffer = buffer;
          item.bytes = std::span<const uint8_t>(*buffer).subspan(spans[m].begin,
                                                                  spans[m].end - spans[m].begin);
          batchBytes += item.bytes.size();
          batch.push_back(std::move(item));
          if ((batchBytes >= kBatchBytes || batch.size() >= batchMessages) && !flush()) return;
        }
      }
      if (!batch.empty()) flush();
    } catch (...) {
      readFailure = std::current_exception();
    }
    queue.close();
  });
  // Whatever happens below, the reader is stopped and joined before its captures go.
  struct ReaderGuard {
    BatchQueue& queue;
    std::thread& reader;
    ~ReaderGuard() {
      queue.cancel();
      reader.join();
    }
  } readerGuard{queue, reader};

  // Printing runs on a thread of its own too, so that a batch is printed while the next is
  // parsed; it alone writes to out and err until the batches are done.
  size_t filesDone = 0;
  size_t messages = 0;
  size_t errors = 0;
  uint64_t bytesDone = 0;
  BatchQueue parsed;
  std::exception_ptr printFailure;
  std::thread writer([&] {
    try {
      ParseBatch items;
      while (parsed.pop(items)) {
        for (ParseItem& item : items) {
          if (!item.readError.empty()) {
            progress.clear();
            err << "acordhost: cannot read " << inputs.files[item.file] << ": "
                << item.readError << '\n';
            code = worse(code, ExitCode::kLoad);
          }
          for (const MessageResult& result : item.results) {
            ++messages;
            bytesDone += result.size;
            if (result.ok) {
              printer.print(result.text);
              // Output that is lost ends the run: parsing on would print nothing.
              if (printer.failed()) throw OutputLost();
            } else {
              progress.clear();
              err << "acordhost: " << inputs.files[item.file] << ": message " << result.index
                  << " at byte offset " << result.offset << ": " << result.error << '\n';
              ++errors;
              code = worse(code, ExitCode::kRejected);
            }
          }
          if (item.lastOfFile) ++filesDone;
          progress.update(filesDone, messages, bytesDone, errors, false);
        }
        items = ParseBatch();  // its texts and file buffers go now
      }
    } catch (const OutputLost&) {
      parsed.cancel();
    } catch (...) {
      printFailure = std::current_exception();
      parsed.cancel();
    }
  });
  struct WriterGuard {
    BatchQueue& parsed;
    std::thread& writer;
    ~WriterGuard() {
      parsed.close();
      writer.join();
    }
  };
  // The workers outlive the batches: the management requests below then get an instance of
  // the main thread's own, as the parse runs left theirs busy in their threads' pools.
  WorkerPool pool(options.jobs);
  {
    WriterGuard writerGuard{parsed, writer};
    ParseBatch items;
    while (queue.pop(items)) {
      // Each worker parses and renders whole messages; only the printing is in order.
      pool.run(items.size(), [&](size_t i) {
        ParseItem& item = items[i];
        if (item.readByWorker) {
          std::vector<uint8_t> buffer;
          std::string reason;
          if (!readFile(inputs.files[item.file], buffer, reason)) {
            item.readError = reason.empty() ? "read error" : reason;
            return;
          }
          std::vector<host::ByteSpan> spans = messagesOf(buffer);
          item.results.reserve(spans.size());
          for (size_t m = 0; m < spans.size(); ++m) {
            item.results.push_back(parseMessage(
                item.file, m, spans[m].begin,
                std::span<const uint8_t>(buffer).subspan(spans[m].begin,
                                                         spans[m].end - spans[m].begin)));
          }
        } else if (item.readError.empty()) {
          item.results.push_back(parseMessage(item.file, item.index, item.offset, item.bytes));
        }
      });
      if (!parsed.push(std::move(items))) break;
      items = ParseBatch();
    }
  }
  if (printFailure) std::rethrow_exception(printFailure);
  if (readFailure) std::rethrow_exception(readFailure);
  progress.update(filesDone, messages, bytesDone, errors, true);
  progress.clear();

  for (size_t r = 0; r < requests.size() && !printer.failed(); ++r) {
    std::vector<uint8_t> body = toCodePage(managementBody(requests[r]), session->ccsid());
    try {
      host::Node reply = session->parseToNode(body, session->managementProperties());
      printer.add(reply, "mgmt " + requests[r].command, r, {});
    } catch (...) {
      err << "acordhost: --mgmt " << options.management[r] << ": " << describeCurrentException()
          << '\n';
      code = worse(code, ExitCode::kRejected);
    }
  }
  printer.finish();
  if (!printer.finishOutput(err)) code = worse(code, ExitCode::kLoad);
  return code;
}

}  // namespace acordhost
