// One host serving many threads at once: each thread parses, walks and writes its own
// messages with instances of its own, while the idle pool and the counters are shared.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/message.h"

namespace host {
namespace {

TEST(HostConcurrency, ThreadsParseAndWriteAtOnce) {
  Host host;
  host.loadPlugin(std::string(HOST_TEST_PLUGIN_DIR) + "/testplugin.lil");
  std::atomic<int> creates{0};
  std::atomic<int> deletes{0};
  host.setObserver([&](const CallbackEvent& e) {
    if (e.callback == Callback::kCreateContext) creates.fetch_add(1);
    if (e.callback == Callback::kDeleteContext) deletes.fetch_add(1);
  });
  constexpr int kThreads = 8;
  constexpr int kMessages = 300;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kMessages; ++i) {
        std::string text = "T" + std::to_string(t) + ":n=" + std::to_string(i) + "|B|C:z=" +
                           std::to_string(i * t);
        MessageProperties p;
        p.codedCharSetId = (i % 2 == 0) ? 437 : 819;
        auto m = host.parse(u"TEST", std::vector<uint8_t>(text.begin(), text.end()), p);
        Node tree = m->materialize();
        std::vector<uint8_t> bytes = m->write();
        if (tree.children.size() != 3 || std::string(bytes.begin(), bytes.end()) != text) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // One instance per thread was enough: each message went back to its thread's pool.
  EXPECT_EQ(creates.load(), kThreads);
  EXPECT_EQ(host.liveParsers(), static_cast<size_t>(kThreads));
  EXPECT_EQ(host.retireIdleParsers(), static_cast<size_t>(kThreads));
  EXPECT_EQ(deletes.load(), kThreads);
}

}  // namespace
}  // namespace host
