// The plug-in as a broker meets it: metadata made by the real talmek (and korvath for 5PAY)
// from samples/standard, so file names carry versions as deployments have them, and
// messages of about 50 segments and 1,600 fields built from the sample messages with the
// version characters carriers send. Each measurement runs beside one ICU conversion
// (code page 437 to UTF-16) of the same bytes in the same run, on 1 and on 8 threads:
//
//   parse      the whole tree navigated through the host and the real Veskor.lil
//   write      a parsed tree written back through writeBuffer
//   roundtrip  parse, navigate everything, write, per message
//
// Printed: microseconds per message, the ratio to the ICU pass, and how each scales from 1
// to 8 threads against how the ICU pass scales.
//
//   bench_realistic [--seconds S] [--threads N] [--case parse|write|roundtrip]
//                   [--plugin PATH-TO-Veskor.lil] [--list installed|newer] [--iterations K]
//                   [--save DIR]
//
// --iterations runs the chosen cases K times each on this thread, without the timed runs or
// the ICU pass: a fixed amount of work for callgrind or perf stat to count. --save writes the
// message to DIR/message.al3 and its metadata to DIR/metadata, for `acordhost bench
// --metadata DIR/metadata DIR/message.al3` to measure the same work from the command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/include/plugin_api.h"
#include "host/message.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs program with its arguments in directory; false unless it exits 0. Its console output
// is dropped.
bool runIn(const fs::path& directory, const std::string& program,
           const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    std::FILE* devnull = std::fopen("/dev/null", "w");
    if (devnull != nullptr) dup2(fileno(devnull), STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The metadata directory: talmek over samples/standard, korvath over the 5PAY copybook.
fs::path makeMetadata() {
  std::string pattern = (fs::temp_directory_path() / "acord-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  const fs::path dir = pattern;
  const fs::path samples = ACORD_SAMPLES;
  for (const char* f : {"demo.asc", "REPEAT.DAT", "defnames.dat"}) {
    fs::copy_file(samples / "standard" / f, dir / f);
  }
  fs::copy_file(samples / "copybook" / "5PAY.cpy", dir / "5PAY.cpy");
  if (!runIn(dir, TALMEK_EXE, {"demo.asc"}) || !runIn(dir, KORVATH_EXE, {"5PAY.cpy", "5PAY.mtd"})) {
    std::fprintf(stderr, "talmek or korvath failed in %s\n", dir.c_str());
    std::exit(1);
  }
  // As a deployed metadata directory, which has not changed for a while: the plug-in then
  // tells from the directory's times that a missed name is still missing.
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  utimensat(AT_FDCWD, dir.c_str(), times, 0);
  return dir;
}

// The segments of a sample message, without what stands between them.
std::vector<std::string> segmentsOf(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 32) ++i;
    if (i + 7 > text.size()) break;
    const size_t length = std::stoul(text.substr(i + 4, 3));
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

// About 50 segments: the new-business sample's header, transaction and version list, then
// its data segments over and over (each as the carrier sent it, version character
// included), two transactions, the trailer. CR LF between segments, as files carry them.
//
// newerList: the version list names release 10 of standard 735 instead of 05, as a carrier
// ahead of the installed standard sends it. STDFILE.MTE knows no group version for it, so
// the first name tried for each data segment (5BPI10 ...) does not exist and the default
// version serves it.
std::string realisticMessage(bool newerList) {
  const std::vector<std::string> s =
      segmentsOf(readFile(fs::path(ACORD_SAMPLES) / "messages/good/nbs-new-business.al3"));
  // 1MHG 2TRG 2TCG 5BPI 5INS 5DRV 5VEH 6CVA 6CVA 5PAY 5RMK 3MTG
  if (s.size() != 12) {
    std::fprintf(stderr, "unexpected sample message (%zu segments)\n", s.size());
    std::exit(1);
  }
  std::string list = s[2];
  if (newerList) {
    const size_t at = list.find("73505");
    if (at != std::string::npos) list.replace(at, 5, "73510");
  }
  const std::vector<std::string> data(s.begin() + 3, s.end() - 1);
  std::vector<std::string> out = {s[0]};
  for (int tran = 0; tran < 2; ++tran) {
    out.push_back(s[1]);
    out.push_back(list);
    for (int i = 0; i < 22; ++i) out.push_back(data[static_cast<size_t>(i) % data.size()]);
  }
  out.push_back(s.back());
  std::string text;
  for (const std::string& seg : out) text += seg + "\r\n";
  return text;
}

host::MessageProperties acordProperties() {
  host::MessageProperties p;
  p.messageSet = u"ACORD";
  p.codedCharSetId = 437;
  return p;
}

std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

size_t walk(host::Message& m, CciElement* e) {
  size_t n = 0;
  for (CciElement* c = m.firstChild(e); c != nullptr; c = m.nextSibling(c)) n += 1 + walk(m, c);
  return n;
}

// Elements that are no group: fields (name-value elements without children).
size_t countFields(host::Message& m, CciElement* e) {
  size_t n = 0;
  for (CciElement* c = m.firstChild(e); c != nullptr; c = m.nextSibling(c)) {
    CciElement* first = m.firstChild(c);
    n += first == nullptr ? 1 : countFields(m, c);
  }
  return n;
}

// Runs body(thread) on `threads` threads for about `seconds`; messages per second in all.
double rate(int threads, double seconds, const std::function<void(int)>& once) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> done{0};
  std::vector<std::thread> pool;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      int64_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int k = 0; k < 16; ++k) once(t);
        n += 16;
      }
      done.fetch_add(n);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop.store(true);
  for (std::thread& th : pool) th.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(done.load()) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2.0;
  int threads = 8;
  std::string only;                 // one case only (for profiling)
  std::string plugin = VESKOR_LIL;  // another build of the plug-in, to compare
  bool newerList = false;           // the version list names a release not installed
  long iterations = 0;              // a fixed count instead of the timed runs
  std::string saveTo;               // where to leave the message and its metadata
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--case") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--plugin") == 0) plugin = argv[i + 1];
    if (std::strcmp(argv[i], "--list") == 0) newerList = std::strcmp(argv[i + 1], "newer") == 0;
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--save") == 0) saveTo = argv[i + 1];
  }
  if (threads < 1) threads = 1;
  const fs::path dir = makeMetadata();
  setenv("ACORDMETADIR", dir.c_str(), 1);
  unsetenv("ACORD_STAT_FILE");
  unsetenv("ACORD_IGNORE_FILLER");
  host::Host host;
  host.loadPlugin(plugin);

  const std::string text = realisticMessage(newerList);
  if (!saveTo.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(saveTo) / "metadata", ec);
    fs::copy(dir, fs::path(saveTo) / "metadata",
             fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    std::ofstream out(fs::path(saveTo) / "message.al3", std::ios::binary);
    out << text;
    if (ec || !out) {
      std::fprintf(stderr, "bench_realistic: cannot save to %s\n", saveTo.c_str());
      return 1;
    }
  }
  {
    auto m = host.parse(u"ACORD", bytesOf(text), acordProperties());
    const size_t elements = walk(*m, m->root());
    const size_t segments = segmentsOf(text).size();
    const size_t fields = countFields(*m, m->root());
    const std::vector<uint8_t> written = m->write();
    const bool same = std::string(written.begin(), written.end()) == [&] {
      std::string bare;
      for (const std::string& s : segmentsOf(text)) bare += s;
      return bare;
    }();
    std::printf("message: %zu bytes, %zu segments, %zu elements, %zu fields; round trip %s\n",
                text.size(), segments, elements, fields, same ? "identical" : "DIFFERS");
  }

  // Parsed once per thread for the write measurement.
  std::vector<std::unique_ptr<host::Message>> parsed;
  for (int t = 0; t < threads; ++t) {
    parsed.push_back(host.parse(u"ACORD", bytesOf(text), acordProperties()));
    walk(*parsed.back(), parsed.back()->root());
  }
  std::vector<UConverter*> converters;
  std::vector<std::u16string> outs(static_cast<size_t>(threads), std::u16string(text.size(), 0));
  for (int t = 0; t < threads; ++t) {
    UErrorCode error = U_ZERO_ERROR;
    converters.push_back(ucnv_open("ibm-437", &error));
  }
  std::atomic<size_t> sink{0};
  auto icu = [&](int t) {
    UErrorCode error = U_ZERO_ERROR;
    sink.fetch_add(
        static_cast<size_t>(ucnv_toUChars(converters[t], reinterpret_cast<UChar*>(outs[t].data()),
                                          static_cast<int32_t>(outs[t].size()), text.data(),
                                          static_cast<int32_t>(text.size()), &error)),
        std::memory_order_relaxed);
  };
  // The whole tree navigated as the host navigates a message it made (materialize without
  // the copy): first child, then each next sibling, parsing on the way.
  auto parse = [&](int) {
    auto m = host.parse(u"ACORD", bytesOf(text), acordProperties());
    sink.fetch_add(m->navigateAll(), std::memory_order_relaxed);
  };
  auto write = [&](int t) { sink.fetch_add(parsed[t]->write().size(), std::memory_order_relaxed); };
  auto roundTrip = [&](int) {
    auto m = host.parse(u"ACORD", bytesOf(text), acordProperties());
    m->navigateAll();
    sink.fetch_add(m->write().size(), std::memory_order_relaxed);
  };

  struct Case {
    const char* name;
    std::function<void(int)> body;
  } cases[] = {{"parse", parse}, {"write", write}, {"roundtrip", roundTrip}};
  if (iterations > 0) {
    const Case icuCase{"icu", icu};
    for (const Case& c : cases) {
      if (!only.empty() && only != c.name) continue;
      for (const Case* run : {&c, &icuCase}) {
        for (long k = 0; k < iterations; ++k) run->body(0);
        std::printf("%-10s %ld messages\n", run->name, iterations);
      }
    }
  } else {
    std::printf("%-10s %7s %12s %12s %8s %10s %10s\n", "", "threads", "us/message",
                "ICU us/msg", "ratio", "scaling", "ICU scal.");
  }
  for (const Case& c : cases) {
    if (iterations > 0) break;
    if (!only.empty() && only != c.name) continue;
    double one = 0;
    double icuOne = 0;
    for (int n : {1, threads}) {
      const double r = rate(n, seconds, c.body);
      const double ri = rate(n, seconds, icu);
      if (n == 1) {
        one = r;
        icuOne = ri;
      }
      // Per message on one thread's time: threads / rate.
      const double us = 1e6 * n / r;
      const double icuUs = 1e6 * n / ri;
      std::printf("%-10s %7d %12.2f %12.3f %8.2f %10.2f %10.2f\n", c.name, n, us, icuUs, us / icuUs,
                  r / one, ri / icuOne);
    }
  }
  for (UConverter* cv : converters) ucnv_close(cv);
  parsed.clear();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return sink.load() == 0 ? 1 : 0;
}
