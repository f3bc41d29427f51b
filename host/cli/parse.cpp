#include "host/cli/commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/cli/inputs.h"
#include "host/cli/pool.h"
#include "host/cli/printer.h"
#include "host/cli/report.h"
#include "host/views.h"
#include "host/xlsx.h"
#include "mtd/file_io.h"

namespace acordhost {

namespace {

// A batch of messages is parsed and rendered in parallel, then printed in order, while the
// reading thread prepares the next.
constexpr size_t kBatchBytes = 1u << 20;
constexpr size_t kBatchMessagesPerJob = 32;
// However few the jobs, a batch holds this many messages (or kBatchBytes): each batch costs a
// hand-over to the parsing and to the printing thread, which wakes them, and with small batches
// those wake-ups took a seventh of a one-job run.
constexpr size_t kMinBatchMessages = 256;
// Of several files, those up to this size are read, split and parsed by one worker each; larger
// ones, and a file given alone, are read and split by the reading thread so that their
// messages spread over the workers. A plain file is read as a stream (MessageStream): its
// bytes are held only while its messages are in flight.
constexpr uintmax_t kWorkerReadBytes = 16 * 1024;

// A file given alone gets a progress line, by bytes, from this size on: one that fills more
// than a batch.
constexpr uint64_t kProgressBytes = kBatchBytes;

// The progress line of a long parse, on a terminal only: of several files, by files; of one
// file of kProgressBytes or more, by bytes.
class Progress {
 public:
  Progress(std::ostream& err, bool enabled, size_t files)
      : err_(err), enabled_(enabled), files_(files), start_(std::chrono::steady_clock::now()) {}

  // The bytes of the input read so far (archives' members as they expand), of any thread.
  void addInput(uint64_t bytes) { input_ += bytes; }

  void update(size_t filesDone, size_t messages, uint64_t bytes, size_t errors, bool force) {
    if (!enabled_) return;
    const uint64_t input = input_.load();
    if (files_ == 1 && input < kProgressBytes) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double rate = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
    char line[160];
    if (files_ == 1) {
      std::snprintf(line, sizeof line,
                    "\racordhost: %.1f/%.1f MB, messages %zu, %.1f MB/s, errors %zu\x1b[K",
                    static_cast<double>(bytes) / 1e6, static_cast<double>(input) / 1e6, messages,
                    rate, errors);
    } else {
      std::snprintf(line, sizeof line,
                    "\racordhost: files %zu/%zu, messages %zu, %.1f MB/s, errors %zu\x1b[K",
                    filesDone, files_, messages, rate, errors);
    }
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
  std::atomic<uint64_t> input_{0};
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

// Thrown on the printing thread when standard output stops taking what is printed.
struct OutputLost {};

// What became of one message: its rendered tree, or the exception that rejected it.
struct MessageResult {
  std::string file;   // as outputs name it: the file, or ARCHIVE:MEMBER
  size_t index = 0;   // in its file
  size_t offset = 0;  // of its first byte in the file
  size_t size = 0;
  bool ok = false;
  std::string text;   // the rendered tree or view when ok
  std::shared_ptr<const host::FieldsView> view;  // the view, when it goes into a workbook
  std::string error;  // the exception when not
  size_t tolerated = 0;  // segments parsed although their length is not their metadata's
  size_t kept = 0;       // segments without metadata kept as they came
  // For the run report and the quarantine: where it came from and why it was rejected.
  std::string path;
  std::string member;
  std::optional<Rejection> rejection;
  std::string quarantined;       // the file its bytes went to
  std::string quarantineError;   // why they could not go there
  std::string hint;              // what to do about the rejection, on a line of its own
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
  std::shared_ptr<const void> keep;                    // keeps bytes valid
  std::shared_ptr<const std::vector<uint8_t>> head;    // the file, or its head, for hints
  std::string name;                                    // the message's file, unless readByWorker
  std::string member;                                  // its archive member, unless readByWorker
  std::span<const uint8_t> bytes;                      // the message, unless readByWorker
  size_t index = 0;
  size_t offset = 0;
  size_t padding = 0;  // passed over after the last message of its file (or member)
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

bool checkParseOptions(ParseOptions& options, bool viewGiven, std::string& reason) {
  const bool xlsx = options.format == "xlsx";
  if (xlsx && !viewGiven) options.view = "fields";
  const bool fields = options.view == "fields";
  const bool nested = options.view == "nested";
  if (xlsx && !fields) {
    reason = "--format xlsx writes the fields view, not --view " + options.view;
  } else if (nested && options.format == "csv") {
    reason = "--view nested is a tree of segments: --format json or xml, not csv";
  } else if (xlsx && options.output.empty()) {
    reason = "--format xlsx needs --output FILE.xlsx";
  } else if (xlsx && options.output == kStandardInput) {
    reason = "--format xlsx writes a file, not standard output (--output -)";
  } else if (!xlsx && !options.output.empty()) {
    reason = "--output is for --format xlsx; the other forms go to standard output";
  } else if (options.labels && !fields && !nested) {
    reason = "--labels needs --view fields or nested: the tree's forms are lossless and have no "
             "place for labels";
  } else if ((fields || nested) && !options.management.empty()) {
    reason = "--mgmt prints the replies as trees; it does not go with --view " + options.view;
  } else if (options.compact && options.format != "json") {
    reason = "--compact is for --format json";
  } else if (options.bom && options.format != "csv") {
    reason = "--bom is for --format csv";
  } else {
    return true;
  }
  return false;
}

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
  InputList inputs = collectInputs(options.inputs, err, options.include, options.exclude);
  ExitCode code = inputs.missing > 0 ? ExitCode::kLoad : ExitCode::kSuccess;
  ExitCode openCode = ExitCode::kSuccess;
  // Management requests alone read no metadata.
  std::unique_ptr<Session> session =
      Session::open(options.common, err, openCode, !options.inputs.empty());
  if (!session) return worse(code, openCode);
  const host::MessageProperties properties = session->properties();
  const host::ByteTable& table = session->byteTable();
  RunReport report(options.report);
  const Quarantine quarantine(options.quarantine);
  if (ExitCode failed =
          prepareRunRecords("parse", options.report, report, quarantine, inputs.files, err);
      failed != ExitCode::kSuccess) {
    return worse(code, failed);
  }

  // The fields view, or the nested view made of it.
  const bool fieldsView = options.view != "tree";
  const bool nestedView = options.view == "nested";
  // Tolerated segments are told by the fields view's reading of the metadata.
  const bool tolerant = tolerantLengthsOn();
  const bool keeps = unknownSegmentsKept();
  const host::ViewOptions viewOptions{options.labels, options.compact, options.bom};
  std::unique_ptr<host::ViewMetadata> viewMetadata;
  if (fieldsView || tolerant) {
    viewMetadata = std::make_unique<host::ViewMetadata>(
        options.common.metadata.empty() ? host::ViewMetadata::directoryFromEnvironment()
                                        : options.common.metadata,
        options.labels);
  }
  std::unique_ptr<host::FieldsWorkbook> workbook;
  if (options.format == "xlsx") {
    // The workbook replaces a file only after every input was read; never one of the inputs.
    for (const std::string& file : inputs.files) {
      if (file != kStandardInput && mtd::sameFile(file, options.output)) {
        err << "acordhost: parse: --output " << printableName(options.output) << " is also an input\n";
        return ExitCode::kUsage;
      }
    }
    std::string reason;
    workbook = host::FieldsWorkbook::create(options.output, viewOptions, reason);
    if (!workbook) {
      err << "acordhost: " << reason << '\n';
      return worse(code, ExitCode::kLoad);
    }
  }

  // One message of one file named as such prints alone; anything else prints a list.
  // That file is opened once, here (standard input cannot be read twice), and for a plain
  // file its first two messages are taken to tell: the reading thread goes on from them.
  // An archive of several files prints a list too.
  ParseInput firstInput;
  bool firstRead = false;
  std::string firstError;
  struct Taken {
    MessageStream::Result result;
    StreamMessage message;
    std::string reason;
  };
  std::deque<Taken> firstTaken;
  bool list = true;
  if (inputs.files.size() == 1 && options.inputs.size() == 1 &&
      inputs.files[0] == options.inputs[0] && requests.empty()) {
    firstRead = openParseInput(inputs.files[0], table, options.whole, firstInput, firstError,
                               options.include, options.exclude);
    if (firstRead && firstInput.stream) {
      for (int t = 0; t < 2; ++t) {
        Taken taken;
        taken.result = firstInput.stream->next(taken.message, taken.reason);
        firstTaken.push_back(std::move(taken));
        if (firstTaken.back().result != MessageStream::Result::kMessage) break;
      }
      list = !(firstTaken.size() == 2 && firstTaken[1].result == MessageStream::Result::kEnd);
    } else if (firstRead && firstInput.members.size() == 1 && !options.whole) {
      // One message or more: finding the first two tells, without splitting the whole member.
      FileMessages first(firstInput.members[0].bytes, table, false);
      host::ByteSpan span;
      list = !(first.next(span) && !first.next(span));
    } else if (firstRead && firstInput.members.size() == 1) {
      list = false;
    } else if (!firstRead && options.whole) {
      list = false;
    }
  }

  // One printer for the view asked for; a workbook prints nothing on standard output.
  std::optional<TreePrinter> treePrinter;
  std::optional<FieldsPrinter> fieldsPrinter;
  if (!fieldsView) {
    treePrinter.emplace(out, options.format, list, options.compact, options.bom);
  } else if (!workbook) {
    fieldsPrinter.emplace(out, options.format, list, viewOptions, nestedView);
  }
  auto outputFailed = [&] {
    return treePrinter ? treePrinter->failed() : fieldsPrinter && fieldsPrinter->failed();
  };
  Progress progress(err, options.progress && !options.quiet && !inputs.files.empty(),
                    inputs.files.size());
  const auto start = std::chrono::steady_clock::now();
  const size_t batchMessages =
      std::max(kMinBatchMessages, kBatchMessagesPerJob * std::max(1u, options.jobs));
  const bool wantsCodes = fieldsView || treePrinter->wantsCodes();

  // file: as outputs name it (ARCHIVE:MEMBER); path and member: where it came from.
  auto parseMessage = [&](const std::string& file, const std::string& path,
                          const std::string& member, size_t index, size_t offset,
                          std::span<const uint8_t> bytes, std::span<const uint8_t> fileHead) {
    MessageResult result;
    result.file = file;
    result.index = index;
    result.offset = offset;
    result.size = bytes.size();
    result.path = path;
    result.member = member;
    try {
      std::unique_ptr<host::Message> message = session->parseMessage(bytes, properties);
      // The whole tree is parsed first; the renderers and the views then read its elements
      // where they are, with no copy of the tree.
      message->navigateAll();
      const CciElement& root = *message->root();
      if (keeps) result.kept = host::keptSegmentCount(root);
      std::vector<std::string> codes;
      std::vector<std::u16string> headers;
      if (fieldsView || tolerant) {
        headers = session->segmentHeaders(bytes, codes);
      } else if (wantsCodes) {
        codes = session->segmentCodes(bytes);
      }
      // Built over `view`: one per thread for what is rendered at once, reused from message to
      // message; a view of its own for the workbook, which takes it on the printing thread.
      auto viewOf = [&](host::FieldsView& view) -> const host::FieldsView& {
        host::ViewBuildOptions build;
        build.ccsid = session->ccsid();
        build.segmentCodes = codes;
        build.segmentHeaders = std::move(headers);
        build.centuryPivot = options.centuryPivot;
        build.source = host::MessageSource{path, member, index, offset};
        host::buildFieldsView(root, *viewMetadata, build, view);
        return view;
      };
      thread_local host::FieldsView reused;
      if (treePrinter) {
        if (tolerant) result.tolerated = toleratedSegments(viewOf(reused));
        result.text = treePrinter->render(root, file, index, codes);
      } else if (fieldsPrinter) {
        const host::FieldsView& view = viewOf(reused);
        if (tolerant) result.tolerated = toleratedSegments(view);
        result.text = fieldsPrinter->render(view);
      } else {
        auto view = std::make_shared<host::FieldsView>();
        viewOf(*view);
        if (tolerant) result.tolerated = toleratedSegments(*view);
        result.view = std::move(view);
      }
      result.ok = true;
    } catch (...) {
      result.error = describeCurrentException();
      std::string segment = session->rejectedSegment(bytes, offset);
      if (!segment.empty()) result.error += "; rejected " + segment;
      result.rejection = session->rejection(bytes, offset);
      result.hint = session->hint(fileHead, bytes, *result.rejection);
      if (quarantine.wanted()) {
        result.quarantined = quarantine.put(path, member, index, bytes, result.quarantineError);
      }
    }
    return result;
  };

  // Reading and splitting run on their own thread, a batch or two ahead of the parsing.
  BatchQueue queue;
  std::exception_ptr readFailure;
  std::thread reader([&] {
    try {
      ParseBatch batch;
      batch.reserve(batchMessages);
      size_t batchBytes = 0;
      auto flush = [&] {
        bool taken = queue.push(std::move(batch));
        batch = ParseBatch();
        batch.reserve(batchMessages);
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
        ParseInput input;
        std::string reason;
        if (f == 0 && firstRead) {
          input = std::move(firstInput);
        } else if (!openParseInput(inputs.files[f], table, options.whole, input, reason,
                                   options.include, options.exclude)) {
          ParseItem item;
          item.file = f;
          item.lastOfFile = true;
          item.readError = reason.empty() ? "read error" : reason;
          batch.push_back(std::move(item));
          continue;
        }
        if (input.stream) {
          MessageStream& stream = *input.stream;
          auto head = std::make_shared<const std::vector<uint8_t>>(stream.head().begin(),
                                                                   stream.head().end());
          // The progress line's total: a regular file's size, else what has come so far.
          uint64_t counted = stream.regular() ? stream.size() : 0;
          progress.addInput(counted);
          for (;;) {
            Taken taken;
            if (f == 0 && !firstTaken.empty()) {
              taken = std::move(firstTaken.front());
              firstTaken.pop_front();
            } else {
              taken.result = stream.next(taken.message, taken.reason);
            }
            if (!stream.regular()) {
              progress.addInput(stream.bytesRead() - counted);
              counted = stream.bytesRead();
            }
            ParseItem item;
            item.file = f;
            item.head = head;
            if (taken.result == MessageStream::Result::kMessage) {
              item.name = inputs.files[f];
              item.index = taken.message.index;
              item.offset = taken.message.offset;
              item.keep = std::move(taken.message.keep);
              item.bytes = taken.message.bytes;
              batchBytes += item.bytes.size();
              batch.push_back(std::move(item));
              if ((batchBytes >= kBatchBytes || batch.size() >= batchMessages) && !flush()) return;
              continue;
            }
            // The file is done: its padding, or why the rest of it could not be read.
            item.lastOfFile = true;
            if (taken.result == MessageStream::Result::kEnd) {
              item.padding = stream.padding();
            } else {
              item.readError = taken.reason.empty() ? "read error" : taken.reason;
            }
            batch.push_back(std::move(item));
            break;
          }
          continue;
        }
        std::vector<InputFile>& files = input.members;
        for (const InputFile& file : files) progress.addInput(file.bytes.size());
        if (files.empty()) {
          // An archive without files: nothing to parse, but the file is done.
          ParseItem item;
          item.file = f;
          item.lastOfFile = true;
          batch.push_back(std::move(item));
          continue;
        }
        for (size_t u = 0; u < files.size(); ++u) {
          auto buffer = std::make_shared<const std::vector<uint8_t>>(std::move(files[u].bytes));
          auto name = std::make_shared<const std::string>(std::move(files[u].name));
          // Messages are handed out as they are found: the jobs start on a large member's
          // first messages while the rest is still being split.
          FileMessages messages(*buffer, table, options.whole);
          host::ByteSpan span;
          host::ByteSpan following;
          bool more = messages.next(span);
          for (size_t m = 0; more; ++m, span = following) {
            more = messages.next(following);
            ParseItem item;
            item.file = f;
            item.name = *name;
            item.member = files[u].member;
            item.index = m;
            item.offset = span.begin;
            item.lastOfFile = u + 1 == files.size() && !more;
            if (!more) item.padding = messages.padding();
            item.keep = buffer;
            item.head = buffer;
            item.bytes =
                std::span<const uint8_t>(*buffer).subspan(span.begin, span.end - span.begin);
            batchBytes += item.bytes.size();
            batch.push_back(std::move(item));
            if ((batchBytes >= kBatchBytes || batch.size() >= batchMessages) && !flush()) return;
          }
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
  size_t filesRead = 0;  // each member of an archive counts
  size_t messages = 0;
  size_t errors = 0;
  size_t tolerated = 0;
  size_t kept = 0;
  uint64_t padding = 0;
  size_t quarantined = 0;
  uint64_t bytesDone = 0;
  BatchQueue parsed;
  // Printed batches are freed on a thread of their own: their texts were allocated by the
  // workers, and freeing them made the printing thread wait on the workers' allocator locks.
  BatchQueue spent;
  std::thread reaper([&] {
    ParseBatch batch;
    while (spent.pop(batch)) batch = ParseBatch();
  });
  struct ReaperGuard {
    BatchQueue& spent;
    std::thread& reaper;
    ~ReaperGuard() {
      spent.close();
      reaper.join();
    }
  } reaperGuard{spent, reaper};
  std::exception_ptr printFailure;
  std::thread writer([&] {
    try {
      ParseBatch items;
      while (parsed.pop(items)) {
        for (ParseItem& item : items) {
          if (!item.readError.empty()) {
            progress.clear();
            err << "acordhost: cannot read " << printableName(inputs.files[item.file]) << ": "
                << printableName(item.readError) << '\n';
            code = worse(code, ExitCode::kLoad);
            report.unreadable(inputs.files[item.file], item.readError);
          }
          for (const MessageResult& result : item.results) {
            // Every file read gives its message 0, an empty one at least.
            if (result.index == 0) ++filesRead;
            ++messages;
            bytesDone += result.size;
            tolerated += result.tolerated;
            kept += result.kept;
            if (report.wanted()) {
              report.message(ReportRecord{result.path, result.member, result.index,
                                          result.offset, result.size, result.rejection,
                                          result.kept, "", result.quarantined});
            }
            if (!result.quarantined.empty()) ++quarantined;
            if (!result.quarantineError.empty()) {
              progress.clear();
              err << "acordhost: --quarantine: " << result.quarantineError << '\n';
              code = worse(code, ExitCode::kLoad);
            }
            if (result.ok && workbook) {
              if (!workbook->add(*result.view)) {
                progress.clear();
                err << "acordhost: cannot write " << printableName(options.output) << ": "
                    << workbook->error() << '\n';
                code = worse(code, ExitCode::kLoad);
                workbook.reset();  // the earlier file stays as it was
                throw OutputLost();
              }
            } else if (result.ok) {
              if (treePrinter) {
                treePrinter->print(result.text);
              } else {
                fieldsPrinter->print(result.text);
              }
              // Output that is lost ends the run: parsing on would print nothing.
              if (outputFailed()) throw OutputLost();
            } else {
              progress.clear();
              err << "acordhost: " << printableName(result.file) << ": message " << result.index
                  << " at byte offset " << result.offset << ": " << result.error << '\n';
              if (!result.hint.empty()) err << "acordhost: hint: " << result.hint << '\n';
              ++errors;
              code = worse(code, ExitCode::kRejected);
            }
          }
          padding += item.padding;
          if (item.lastOfFile) ++filesDone;
          progress.update(filesDone, messages, bytesDone, errors, false);
        }
        // Its texts and file buffers go now, off this thread.
        spent.push(std::move(items));
        items = ParseBatch();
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
          std::vector<InputFile> files;
          std::string reason;
          if (!readInputFiles(inputs.files[item.file], files, reason, options.include,
                              options.exclude)) {
            item.readError = reason.empty() ? "read error" : reason;
            return;
          }
          for (const InputFile& file : files) {
            progress.addInput(file.bytes.size());
            FileMessages messages(file.bytes, table, options.whole);
            host::ByteSpan span;
            for (size_t m = 0; messages.next(span); ++m) {
              item.results.push_back(parseMessage(
                  file.name, inputs.files[item.file], file.member, m, span.begin,
                  std::span<const uint8_t>(file.bytes).subspan(span.begin, span.end - span.begin),
                  file.bytes));
            }
            item.padding += messages.padding();
          }
        } else if (item.readError.empty() && item.keep) {
          item.results.push_back(parseMessage(item.name, inputs.files[item.file], item.member,
                                              item.index, item.offset, item.bytes, *item.head));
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
  const RunCounts counts{filesRead, messages, errors, tolerated, bytesDone, kept, padding};
  if (!options.quiet && (options.summary || filesRead > 1 || inputs.files.size() > 1)) {
    printSummary(err, counts, std::chrono::steady_clock::now() - start);
  }
  if (!report.finish(counts, quarantined)) {
    err << "acordhost: " << report.error() << '\n';
    code = worse(code, ExitCode::kLoad);
  }

  // Management replies are trees: checkParseOptions keeps --mgmt to the tree view.
  for (size_t r = 0; r < requests.size() && treePrinter && !treePrinter->failed(); ++r) {
    std::vector<uint8_t> body = toCodePage(managementBody(requests[r]), session->ccsid());
    try {
      host::Node reply = session->parseToNode(body, session->managementProperties());
      treePrinter->add(reply, "mgmt " + requests[r].command, r, {});
    } catch (...) {
      err << "acordhost: --mgmt " << options.management[r] << ": " << describeCurrentException()
          << '\n';
      code = worse(code, ExitCode::kRejected);
    }
  }
  if (treePrinter) {
    treePrinter->finish();
    if (!treePrinter->finishOutput(err)) code = worse(code, ExitCode::kLoad);
  } else if (fieldsPrinter) {
    fieldsPrinter->finish();
    if (!fieldsPrinter->finishOutput(err)) code = worse(code, ExitCode::kLoad);
  } else if (workbook && !workbook->finish()) {
    err << "acordhost: " << workbook->error() << '\n';
    code = worse(code, ExitCode::kLoad);
  }
  return code;
}

}  // namespace acordhost
