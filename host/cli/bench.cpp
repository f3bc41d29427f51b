/*
 * Measures parse throughput. All inputs are read and cut into messages before the clock starts;
 * then, for one thread count after another, new workers parse those messages over and over for the
 * set time and a line of figures is printed. The workers share the session, the message list and
 * four atomics that start afresh for each thread count. The messages are views into the file
 * buffers, so the buffers must stay unchanged until the last worker is joined.
 */
#include "host/cli/commands.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/cli/inputs.h"
#include "host/cli/printer.h"

namespace acordhost {

ExitCode runBench(const BenchOptions& options, std::ostream& out, std::ostream& err) {
  InputList inputs = collectInputs(options.inputs, err, options.include, options.exclude);
  // One unreadable argument stops the run before anything is measured, even when the other inputs
  // are fine.
  if (inputs.missing > 0) return ExitCode::kLoad;
  ExitCode code = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, code);
  if (!session) return code;
  // Every file (an archive's members each) stays read while the threads run.
  std::vector<InputFile> buffers;
  for (const std::string& path : inputs.files) {
    std::vector<InputFile> files;
    std::string reason;
    if (!readInputFiles(path, files, reason, options.include, options.exclude)) {
      err << "acordhost: cannot read " << printableName(path) << ": " << printableName(reason) << '\n';
      return ExitCode::kLoad;
    }
    for (InputFile& file : files) buffers.push_back(std::move(file));
  }
  std::vector<std::span<const uint8_t>> messages;
  for (const InputFile& file : buffers) {
    for (const host::ByteSpan& span : fileMessages(file.bytes, session->byteTable(), false)) {
      messages.push_back(
          std::span<const uint8_t>(file.bytes).subspan(span.begin, span.end - span.begin));
    }
  }
  // Workers pick messages with a modulo by the list's size, so an empty list must not get past
  // this point.
  if (messages.empty()) {
    err << "acordhost: bench needs at least one message\n";
    return ExitCode::kUsage;
  }
  const host::MessageProperties properties = session->properties();
  OutputStatus status(out);
  for (unsigned threads : options.threads) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> errors{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      // t is captured by value because the loop changes it while earlier workers are already
      // running.
      workers.emplace_back([&, t] {
        // Workers stride through the list without a shared cursor. With 4 threads and 3 messages,
        // worker 1 takes i = 1, 5, 9, which are messages 1, 2 and 0.
        for (size_t i = t; !stop.load(std::memory_order_relaxed); i += threads) {
          std::span<const uint8_t> message = messages[i % messages.size()];
          try {
            // What parse does short of printing: the whole tree navigated where it lies,
            // with no copy of it; --write then writes that same tree back.
            std::unique_ptr<host::Message> parsed =
                session->host().parse(session->parserClass(), message, properties);
            parsed->navigateAll();
            if (options.write) parsed->write();
          } catch (...) {
            // An exception leaving a thread function would end the process, so it is only counted
            // here. The failed message still adds to the message and byte totals below.
            errors.fetch_add(1, std::memory_order_relaxed);
          }
          count.fetch_add(1, std::memory_order_relaxed);
          bytes.fetch_add(message.size(), std::memory_order_relaxed);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    stop.store(true);
    // A worker sees stop only between messages, so the time is taken after the joins and includes
    // the last parses: 1.0 s asked for may be reported as 1.30 s.
    for (std::thread& worker : workers) worker.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char line[200];
    std::snprintf(line, sizeof line,
                  "threads %u: %llu messages in %.2f s, %.1f messages/s, %.2f MB/s, errors %llu\n",
                  threads, static_cast<unsigned long long>(count.load()), seconds,
                  static_cast<double>(count.load()) / seconds,
                  static_cast<double>(bytes.load()) / 1e6 / seconds,
                  static_cast<unsigned long long>(errors.load()));
    errno = 0;
    out << line << std::flush;
    if (errors.load() > 0) code = ExitCode::kRejected;
    // Figures that could not be written are no result: the next thread count is not run.
    if (!status.check()) break;
  }
  if (!status.finish(err)) code = worse(code, ExitCode::kLoad);
  return code;
}


}  // namespace acordhost
