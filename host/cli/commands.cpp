/*
 * Carries out the subcommands: each opens a Session on the plug-in, passes messages or trees
 * through it, reports failures on err and returns an exit code. parse is a pipeline of three
 * stages joined by two BatchQueues: a reading thread splits files into items, the calling thread
 * has a worker pool parse and render them, and a writing thread prints the results in input order.
 * A rejected message becomes text in its result, so the others go on. The guards in runParse stop
 * and join both threads before the state they share goes away.
 */
#include "host/cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/codepage.h"
#include "host/csv.h"
#include "host/render.h"
#include "host/cli/inputs.h"
#include "host/cli/pool.h"

namespace acordhost {

namespace {

// Both the limit that checkManagementRequest enforces and the width that padded() fills; the two
// have to agree.
constexpr size_t kFieldWidth = 8;
// The eight characters that managementBody puts before the command.
constexpr const char* kManagementNumbers = "00000000";
// A batch of messages is parsed and rendered in parallel, then printed in order, while the
// reading thread prepares the next.
constexpr size_t kBatchBytes = 1u << 20;
// Scaled by --jobs: 4 jobs make batches of up to 128 items.
constexpr size_t kBatchMessagesPerJob = 32;
// Of several files, those up to this size are read, split and parsed by one worker each; larger
// ones, and a file given alone, are read and split by the reading thread so that their
// messages spread over the workers.
constexpr uintmax_t kWorkerReadBytes = 16 * 1024;

// Needs text of at most 8 characters, since the unsigned subtraction would wrap for a longer one;
// checkManagementRequest ensures that. "STATS" gets three blanks.
std::string padded(const std::string& text) {
  return text + std::string(kFieldWidth - text.size(), ' ');
}

// Returns false and leaves format as it was for a name other than xml and json. TreePrinter takes
// that answer to mean rows.
bool toFormat(const std::string& name, host::TreeFormat& format) {
  if (name == "xml") {
    format = host::TreeFormat::kXml;
  } else if (name == "json") {
    format = host::TreeFormat::kJson;
  } else {
    return false;
  }
  return true;
}

// Prints trees as XML, JSON or CSV rows.
class TreePrinter {
 public:
  // writer_ is set for XML and JSON and stays null for CSV; the other methods branch on that. The
  // CSV header goes out here, so it appears even when no message follows.
  TreePrinter(std::ostream& out, const std::string& format, bool list) : out_(out) {
    host::TreeFormat treeFormat = host::TreeFormat::kJson;
    if (toFormat(format, treeFormat)) {
      writer_ = std::make_unique<host::TreeListWriter>(out, treeFormat, list);
    } else {
      host::writeCsvHeader(out);
    }
  }

  // Only CSV rows use the segment codes, so runParse gets them from the session only when this is
  // true.
  bool wantsCodes() const { return writer_ == nullptr; }

  void add(const host::Node& root, const std::string& file, size_t index,
           const std::vector<std::string>& codes) {
    print(render(root, file, index, codes));
  }

  // The text of one message, independent of what was printed before: safe on any thread.
  std::string render(const host::Node& root, const std::string& file, size_t index,
                     const std::vector<std::string>& codes) const {
    if (writer_) return writer_->render(root);
    std::ostringstream rows;
    host::writeCsvRows(rows, file, index, root, codes);
    return std::move(rows).str();
  }

  // Prints what render() gave, in the order of the messages.
  void print(const std::string& text) {
    if (writer_) {
      writer_->addRendered(text);
    } else {
      out_ << text;
    }
  }

  // To be called once, after the last print() or add().
  void finish() {
    if (writer_) writer_->finish();
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::unique_ptr<host::TreeListWriter> writer_;
};

// The progress line of a long parse, on a terminal only.
class Progress {
 public:
  Progress(std::ostream& err, bool enabled, size_t files)
      : err_(err), enabled_(enabled), files_(files), start_(std::chrono::steady_clock::now()) {}

  // Redraws at most every 100 ms unless force is set, so that the terminal does not slow the run.
  // The rate is the average since the start, not the current speed: 30,000,000 bytes after 2 s
  // show as 15.0 MB/s.
  void update(size_t filesDone, size_t messages, uint64_t bytes, size_t errors, bool force) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
    char line[160];
    // The carriage return overwrites the previous line in place, and the closing erase sequence
    // removes its tail when the new one is shorter.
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

// For ASCII text only: each char is widened to one UTF-16 unit and yields one byte, which is why
// the result has the length of the text. Management bodies meet this, as their words are checked
// for printable ASCII first.
std::vector<uint8_t> toCodePage(const std::string& ascii, int32_t ccsid) {
  std::u16string wide(ascii.begin(), ascii.end());
  std::vector<uint8_t> bytes(wide.size());
  host::utf16ToBytes(ccsid, wide.data(), bytes.data(), static_cast<int32_t>(wide.size()));
  return bytes;
}

// Gives the byte in hex and, where it can be shown, its character in the code page: 0xC1 reads
// "0xC1 'A'" when the table maps it to A. Control characters, DEL and the replacement character
// appear as hex alone.
std::string describeByte(const host::ByteTable& table, unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  char16_t c = table[byte];
  std::string shown = c < 0x20 || c == 0x7F || c == 0xFFFD
                          ? std::string()
                          : " '" + host::escapeText(std::u16string_view(&c, 1),
                                                    host::EscapeContext::kJson) + "'";
  return hex + shown;
}

// The code is the first four bytes of the segment, decoded through the table; a shorter segment
// gives what it has. index counts from 0.
std::string segmentLabel(const host::ByteTable& table, const std::string& segment, size_t index) {
  std::u16string code;
  for (size_t i = 0; i < 4 && i < segment.size(); ++i) code += table[static_cast<uint8_t>(segment[i])];
  return "segment " + std::to_string(index) + " (" + printable(toUtf8(code)) + ")";
}

// The first difference between the segments read and those written, empty when none.
std::string firstDifference(const host::ByteTable& table, const std::vector<std::string>& input,
                            const std::vector<std::string>& output) {
  // Segments are compared pairwise as far as both lists reach; a difference in their number
  // matters only if all these pairs are equal.
  for (size_t s = 0; s < std::min(input.size(), output.size()); ++s) {
    const std::string& a = input[s];
    const std::string& b = output[s];
    if (a == b) continue;
    // Columns count from 0: "5DRVAB" against "5DRVAC" differs at column 5. If one segment is the
    // beginning of the other, column stops at the shorter one's length, and that side is reported
    // as "end of segment".
    size_t column = 0;
    while (column < a.size() && column < b.size() && a[column] == b[column]) ++column;
    std::string label = segmentLabel(table, a, s) + " column " + std::to_string(column) + ": ";
    std::string inputText = column < a.size() ? describeByte(table, a[column]) : "end of segment";
    std::string outputText = column < b.size() ? describeByte(table, b[column]) : "end of segment";
    return label + "input " + inputText + ", output " + outputText;
  }
  if (input.size() != output.size()) {
    const auto& longer = input.size() > output.size() ? input : output;
    // The shorter list's size is the index of the first segment without a partner: with 5 segments
    // read and 4 written, it is segment 4 of the input.
    size_t s = std::min(input.size(), output.size());
    return "input has " + std::to_string(input.size()) + " segments, output " +
           std::to_string(output.size()) + "; first unmatched: " + segmentLabel(table, longer[s], s);
  }
  return std::string();
}

// Used for the input side only. runRoundtrip takes the written side unaltered, so a NUL byte in
// the output still shows as a difference.
std::vector<std::string> inputSegments(std::span<const uint8_t> message,
                                       const host::ByteTable& table) {
  std::vector<std::string> segments = host::messageSegments(message, table);
  // The parser reads a NUL byte as a blank; compare what it read.
  for (std::string& segment : segments) std::replace(segment.begin(), segment.end(), '\0', ' ');
  return segments;
}

}  // namespace

// Splits COMMAND[:OPERAND,...] at the first colon and then at each comma, and checks the result.
// "FLUSH" has no operands, "FLUSH:" has one empty operand, and "X:a,,b" has three with the middle
// one empty.
bool parseManagementOption(const std::string& option, ManagementRequest& request,
                           std::string& reason) {
  request = ManagementRequest{};
  size_t colon = option.find(':');
  request.command = option.substr(0, colon);
  if (colon != std::string::npos) {
    std::string rest = option.substr(colon + 1);
    size_t start = 0;
    for (;;) {
      size_t comma = rest.find(',', start);
      // Without a further comma the length is npos minus start, which substr cuts at the end of
      // the text, so the last operand needs no case of its own.
      request.operands.push_back(rest.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return checkManagementRequest(request, reason);
}

// Establishes what padded() and toCodePage() rely on: words of at most 8 characters, all printable
// ASCII. An empty command is refused, while an empty operand passes and becomes eight blanks in
// the body. reason is set only on failure.
bool checkManagementRequest(const ManagementRequest& request, std::string& reason) {
  if (request.command.empty()) {
    reason = "a management command is empty";
    return false;
  }
  auto fits = [&](const std::string& text, const char* what) {
    if (text.size() > kFieldWidth) {
      reason = std::string(what) + " \"" + text + "\" is longer than 8 characters";
      return false;
    }
    // Read as unsigned char, so that bytes from 0x80 up compare as greater than 0x7E instead of as
    // negative numbers.
    for (unsigned char c : text) {
      if (c < 0x20 || c > 0x7E) {
        reason = std::string(what) + " \"" + printable(text) + "\" holds a character outside printable ASCII";
        return false;
      }
    }
    return true;
  };
  if (!fits(request.command, "command")) return false;
  for (const std::string& operand : request.operands) {
    if (!fits(operand, "operand")) return false;
  }
  return true;
}

// Needs a request that passed checkManagementRequest. STATS without operands gives the 16
// characters "00000000STATS   ", and each operand adds 8.
std::string managementBody(const ManagementRequest& request) {
  std::string body = kManagementNumbers + padded(request.command);
  for (const std::string& operand : request.operands) body += padded(operand);
  return body;
}

namespace {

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
  // Index into the list of input files, used for names in messages and output.
  size_t file = 0;
  // Tells the writing thread to count the file as done once this item is printed.
  bool lastOfFile = false;
  // When set, buffer, bytes, index and offset stay unused: the worker keeps the file in a local
  // buffer and numbers the messages itself.
  bool readByWorker = false;
  // Empty means no error, so whoever sets it must supply some text.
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
  // Counts only batches waiting in the queue, not the one being filled or the one being worked on.
  static constexpr size_t kAhead = 2;

  // False when the consumer has gone (cancel): stop producing.
  bool push(ParseBatch batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A producer that is ahead sleeps here. The wait also ends on cancel(), as otherwise a
    // producer facing a full queue could never be joined; its batch is then dropped.
    space_.wait(lock, [&] { return cancelled_ || batches_.size() < kAhead; });
    if (cancelled_) return false;
    batches_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
  }
  // False when the producer closed the queue and everything was taken.
  bool pop(ParseBatch& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Batches left at close() are still handed out, and false comes only once the queue is empty.
    // The wait ignores cancelled_, so cancel() is a call for the consuming side, not a way to wake
    // it.
    ready_.wait(lock, [&] { return closed_ || !batches_.empty(); });
    if (batches_.empty()) return false;
    batch = std::move(batches_.front());
    batches_.pop_front();
    space_.notify_one();
    return true;
  }
  // Called by the producing side after its last push.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // Called by the consuming side when it will take no more batches.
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

// Checks the management options, opens the session, runs the pipeline over the files and finally
// sends the management requests. Failures in single files or messages do not end the run; worse()
// combines them into the exit code.
ExitCode runParse(const ParseOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<ManagementRequest> requests;
  for (const std::string& option : options.management) {
    ManagementRequest request;
    std::string reason;
    // A malformed --mgmt is reported before any file is read, not after a long parse.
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
  // Missing inputs are remembered in the exit code, and the files that were found are still
  // parsed.
  ExitCode code = inputs.missing > 0 ? ExitCode::kLoad : ExitCode::kSuccess;
  ExitCode openCode = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, openCode);
  if (!session) return worse(code, openCode);
  const host::MessageProperties properties = session->properties();
  const host::ByteTable& table = session->byteTable();

  // One message of one file named as such prints alone; anything else prints a list.
  std::vector<uint8_t> firstBytes;
  bool firstRead = false;
  bool list = true;
  // A directory holding a single file fails the name comparison and keeps the list form, as does a
  // run with --mgmt, whose reply adds another tree.
  if (inputs.files.size() == 1 && options.inputs.size() == 1 &&
      inputs.files[0] == options.inputs[0] && requests.empty()) {
    std::string reason;
    // The whole file is one message here, so it need not be read to know that.
    if (options.whole) {
      list = false;
    } else if (readFile(inputs.files[0], firstBytes, reason)) {
      // The bytes are kept for the reading thread, which then does not read the file again. If
      // reading failed, list stays true and the reading thread tries again and reports the error.
      firstRead = true;
      list = host::splitMessages(firstBytes, table).size() != 1;
    }
  }

  TreePrinter printer(out, options.format, list);
  Progress progress(err, options.progress && inputs.files.size() > 1, inputs.files.size());
  const size_t batchMessages = kBatchMessagesPerJob * std::max(1u, options.jobs);
  const bool wantsCodes = printer.wantsCodes();

  // With --whole one span covers the entire buffer, even an empty one.
  auto messagesOf = [&](const std::vector<uint8_t>& buffer) {
    if (options.whole) return std::vector<host::ByteSpan>{host::ByteSpan{0, buffer.size()}};
    return host::splitMessages(buffer, table);
  };
  // Runs on the worker threads, several at a time, and changes nothing they share: all it produces
  // goes into its own result. Any exception becomes the result's error text, so one rejected
  // message stops neither its batch nor its file.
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
  // Set before queue.close(), so the parsing loop cannot see the queue end before this has its
  // value. The loop leaves early only after a print failure, and that one is rethrown first.
  std::exception_ptr readFailure;
  std::thread reader([&] {
    try {
      ParseBatch batch;
      size_t batchBytes = 0;
      // Hands the batch over and starts an empty one, as a moved-from vector should not be relied
      // on to be empty. False means that the parsing side is gone and reading should stop.
      auto flush = [&] {
        bool taken = queue.push(std::move(batch));
        batch = ParseBatch();
        batchBytes = 0;
        return taken;
      };
      for (size_t f = 0; f < inputs.files.size(); ++f) {
        if (!(f == 0 && firstRead)) {
          std::error_code error;
          uintmax_t size = std::filesystem::file_size(inputs.files[f], error);
          // Where the size cannot be determined, the file is read here. A file of 16,384 bytes
          // still goes to a worker; one of 16,385 does not.
          if (!error && size <= kWorkerReadBytes && inputs.files.size() > 1) {
            ParseItem item;
            item.file = f;
            item.lastOfFile = true;
            item.readByWorker = true;
            batchBytes += static_cast<size_t>(size);
            batch.push_back(std::move(item));
            // A batch goes out on reaching 1 MiB or the item limit, whichever comes first. A small
            // file counts as one item, however many messages it holds.
            if ((batchBytes >= kBatchBytes || batch.size() >= batchMessages) && !flush()) return;
            continue;
          }
        }
        // Shared by all the items cut from this file. They may land in different batches, and the
        // bytes are freed when the last of these items is gone.
        auto buffer = std::make_shared<std::vector<uint8_t>>();
        std::string reason;
        if (f == 0 && firstRead) {
          *buffer = std::move(firstBytes);
        } else if (!readFile(inputs.files[f], *buffer, reason)) {
          // The error travels as an item, so it is reported at the file's place in the order and
          // only by the writing thread.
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
      // The last, partly filled batch; nothing is left to stop, so the answer does not matter.
      if (!batch.empty()) flush();
    } catch (...) {
      // An exception must not leave a thread function, so it is carried to the main thread, which
      // rethrows it after the batches are done.
      readFailure = std::current_exception();
    }
    // Reached after an exception too, since the parsing loop would otherwise wait in pop() for
    // good. The early returns above skip it, but they happen only after cancel(), when nobody pops
    // any more.
    queue.close();
  });
  // Whatever happens below, the reader is stopped and joined before its captures go.
  struct ReaderGuard {
    BatchQueue& queue;
    std::thread& reader;
    ~ReaderGuard() {
      // The order matters: the reader may be asleep in push() on a full queue, and a join without
      // cancel() would then never return.
      queue.cancel();
      reader.join();
    }
  } readerGuard{queue, reader};

  // Printing runs on a thread of its own too, so that a batch is printed while the next is
  // parsed; it alone writes to out and err until the batches are done.
  size_t filesDone = 0;
  // These counters, and code while batches run, belong to the writing thread. The main thread uses
  // them again only after joining it, so they need no lock.
  size_t messages = 0;
  size_t errors = 0;
  uint64_t bytesDone = 0;
  // Parsed batches on their way to the printer. Its limit also holds back parsing when printing is
  // slow, which bounds the rendered text kept in memory.
  BatchQueue parsed;
  std::exception_ptr printFailure;
  std::thread writer([&] {
    try {
      ParseBatch items;
      while (parsed.pop(items)) {
        for (ParseItem& item : items) {
          // Items arrive in the order in which the reading thread made them, so errors and trees
          // follow the order of the input files.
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
            } else {
              // The progress line is erased first, so that the error does not land in the middle
              // of it.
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
    } catch (...) {
      printFailure = std::current_exception();
      // The parsing loop may be waiting for space in this queue; cancelling makes its push()
      // return false.
      parsed.cancel();
    }
  });
  struct WriterGuard {
    BatchQueue& parsed;
    std::thread& writer;
    ~WriterGuard() {
      // Closing lets the writer print what is still queued and then end, so this join waits for
      // the output. It also runs when the parsing loop throws.
      parsed.close();
      writer.join();
    }
  };
  // The workers outlive the batches: the management requests below then get an instance of
  // the main thread's own, as the parse runs left theirs busy in their threads' pools.
  WorkerPool pool(options.jobs);
  {
    // The block ends before the failures are examined, so printFailure is final and the counters
    // are at rest by then.
    WriterGuard writerGuard{parsed, writer};
    ParseBatch items;
    while (queue.pop(items)) {
      // Each worker parses and renders whole messages; only the printing is in order.
      pool.run(items.size(), [&](size_t i) {
        // Each index goes to a different item, so the workers can fill in results without a lock.
        ParseItem& item = items[i];
        if (item.readByWorker) {
          // Local to this call: the spans into it are needed only until parseMessage returns, and
          // the results keep text, not bytes.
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
      // False only after printing has failed; parsing the remaining files would then be wasted
      // work.
      if (!parsed.push(std::move(items))) break;
      items = ParseBatch();
    }
  }
  if (printFailure) std::rethrow_exception(printFailure);
  if (readFailure) std::rethrow_exception(readFailure);
  progress.update(filesDone, messages, bytesDone, errors, true);
  progress.clear();

  // Sent from this thread after the last file is done and printed. A rejected request is reported
  // and the next one is still sent.
  for (size_t r = 0; r < requests.size(); ++r) {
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
  return code;
}

// The text is parsed completely before the plug-in is loaded, so malformed input is reported
// without it. All the output is collected in memory and goes out only when each tree has been
// written.
ExitCode runWrite(const WriteOptions& options, std::ostream& out, std::ostream& err) {
  std::string text;
  if (options.tree == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readFile(options.tree, bytes, reason)) {
      err << "acordhost: cannot read " << options.tree << ": " << reason << '\n';
      return ExitCode::kLoad;
    }
    text.assign(bytes.begin(), bytes.end());
  }
  std::vector<host::Node> trees;
  try {
    trees = host::parseTrees(text, host::detectFormat(text));
  } catch (const host::RenderError& error) {
    err << "acordhost: " << options.tree << ": " << error.what() << '\n';
    return ExitCode::kRejected;
  }
  ExitCode code = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, code);
  if (!session) return code;
  std::vector<uint8_t> output;
  // The loop goes on after a failure, so that one run reports all the trees that cannot be
  // written.
  for (size_t i = 0; i < trees.size(); ++i) {
    try {
      std::vector<uint8_t> bytes = session->writeFromNode(trees[i]);
      output.insert(output.end(), bytes.begin(), bytes.end());
    } catch (...) {
      err << "acordhost: " << options.tree << ": tree " << i << ": "
          << describeCurrentException() << '\n';
      code = ExitCode::kRejected;
    }
  }
  // Half a set of messages is worse than none: nothing is written after a failure.
  if (code != ExitCode::kSuccess) return code;
  if (options.output.empty()) {
    out.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
    // Flushed before the stream is tested, since a failed write may show only when the buffer is
    // emptied.
    out.flush();
    return out ? ExitCode::kSuccess : ExitCode::kLoad;
  }
  // Truncates an existing file, which is why it is opened only now: a rejected tree has returned
  // above and left the old contents in place.
  std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
  // Closing writes out what is still buffered, so the stream's state is conclusive only
  // afterwards.
  file.close();
  if (!file) {
    err << "acordhost: cannot write " << options.output << '\n';
    return ExitCode::kLoad;
  }
  return ExitCode::kSuccess;
}

// Parses each message to a tree, writes the tree back and compares the segments of both. Each
// message gets one line on out, or an error on err if it was rejected, and the exit code is the
// worst outcome met.
ExitCode runRoundtrip(const RoundtripOptions& options, std::ostream& out, std::ostream& err) {
  InputList inputs = collectInputs(options.inputs, err);
  ExitCode code = inputs.missing > 0 ? ExitCode::kLoad : ExitCode::kSuccess;
  ExitCode openCode = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, openCode);
  if (!session) return worse(code, openCode);
  const host::ByteTable& table = session->byteTable();
  for (const std::string& file : inputs.files) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readFile(file, bytes, reason)) {
      err << "acordhost: cannot read " << file << ": " << reason << '\n';
      code = worse(code, ExitCode::kLoad);
      continue;
    }
    std::vector<host::ByteSpan> spans = host::splitMessages(bytes, table);
    for (size_t m = 0; m < spans.size(); ++m) {
      std::span<const uint8_t> message =
          std::span<const uint8_t>(bytes).subspan(spans[m].begin, spans[m].end - spans[m].begin);
      std::vector<uint8_t> written;
      try {
        written = session->writeFromNode(session->parseToNode(message, session->properties()));
      } catch (...) {
        err << "acordhost: " << file << ": message " << m << " at byte offset " << spans[m].begin
            << ": " << describeCurrentException() << '\n';
        code = worse(code, ExitCode::kRejected);
        // Without written bytes there is nothing to compare; the next message of the file follows.
        continue;
      }
      std::vector<std::string> input = inputSegments(message, table);
      std::vector<std::string> output = host::messageSegments(written, table);
      std::string difference = firstDifference(table, input, output);
      out << file << ": message " << m << ": ";
      if (difference.empty()) {
        out << "identical, " << input.size() << " segments\n";
      } else {
        out << "differs: " << difference << '\n';
        code = worse(code, ExitCode::kDifference);
      }
    }
  }
  return code;
}

// Expects a request that has passed checkManagementRequest, as its body is built without a further
// check.
ExitCode runManagement(const ManagementOptions& options, std::ostream& out, std::ostream& err) {
  ExitCode code = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, code);
  if (!session) return code;
  std::vector<uint8_t> body = toCodePage(managementBody(options.request), session->ccsid());
  host::Node reply;
  try {
    reply = session->parseToNode(body, session->managementProperties());
  } catch (...) {
    err << "acordhost: mgmt " << options.request.command << ": " << describeCurrentException()
        << '\n';
    return ExitCode::kRejected;
  }
  // Created only once the reply is there: for CSV the constructor prints the header, and a
  // rejected request should leave out empty.
  TreePrinter printer(out, options.format, false);
  printer.add(reply, "mgmt " + options.request.command, 0, {});
  printer.finish();
  return ExitCode::kSuccess;
}

// Reads and splits all files up front, then runs each requested number of threads over the same
// messages for the given time and prints one line for each.
ExitCode runBench(const BenchOptions& options, std::ostream& out, std::ostream& err) {
  InputList inputs = collectInputs(options.inputs, err);
  if (inputs.missing > 0) return ExitCode::kLoad;
  ExitCode code = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, code);
  if (!session) return code;
  // Sized once and not grown later, because the spans in messages point into these vectors.
  std::vector<std::vector<uint8_t>> buffers(inputs.files.size());
  std::vector<std::span<const uint8_t>> messages;
  for (size_t f = 0; f < inputs.files.size(); ++f) {
    std::string reason;
    if (!readFile(inputs.files[f], buffers[f], reason)) {
      err << "acordhost: cannot read " << inputs.files[f] << ": " << reason << '\n';
      return ExitCode::kLoad;
    }
    for (const host::ByteSpan& span : host::splitMessages(buffers[f], session->byteTable())) {
      messages.push_back(
          std::span<const uint8_t>(buffers[f]).subspan(span.begin, span.end - span.begin));
    }
  }
  if (messages.empty()) {
    err << "acordhost: bench needs at least one message\n";
    return ExitCode::kUsage;
  }
  const host::MessageProperties properties = session->properties();
  for (unsigned threads : options.threads) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> errors{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        // Starting at t and stepping by the thread count spreads the list: with 4 threads and 6
        // messages, thread 1 takes 1, 5, 3 and then 1 again.
        for (size_t i = t; !stop.load(std::memory_order_relaxed); i += threads) {
          std::span<const uint8_t> message = messages[i % messages.size()];
          try {
            // The timed work includes building the host::Node tree, which --write then passes back
            // to the plug-in.
            host::Node root = session->parseToNode(message, properties);
            if (options.write) session->writeFromNode(root);
          } catch (...) {
            // A rejected message adds to errors and also to the message and byte totals below.
            errors.fetch_add(1, std::memory_order_relaxed);
          }
          count.fetch_add(1, std::memory_order_relaxed);
          bytes.fetch_add(message.size(), std::memory_order_relaxed);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    stop.store(true);
    // The counters are read after this, when no thread changes them any more. The clock is read
    // after it as well, so messages finished after the stop are matched by the time they took.
    for (std::thread& worker : workers) worker.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[200];
    std::snprintf(line, sizeof line,
                  "threads %u: %llu messages in %.2f s, %.1f messages/s, %.2f MB/s, errors %llu\n",
                  threads, static_cast<unsigned long long>(count.load()), seconds,
                  static_cast<double>(count.load()) / seconds,
                  static_cast<double>(bytes.load()) / 1e6 / seconds,
                  static_cast<unsigned long long>(errors.load()));
    out << line << std::flush;
    // One error at any thread count makes the whole run end with kRejected, though the later
    // counts are still measured.
    if (errors.load() > 0) code = ExitCode::kRejected;
  }
  return code;
}

}  // namespace acordhost
