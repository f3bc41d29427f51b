// One host serving many threads at once: each thread parses, walks and writes its own
// messages with instances of its own, while the idle pool and the counters are shared.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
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
  // No thread ends before all are done: an ended thread's idle instance would serve another.
  std::latch done(kThreads);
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
      done.arrive_and_wait();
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

TEST(HostConcurrency, AnEndedThreadsInstancesServeTheNextThreads) {
  Host host;
  host.loadPlugin(std::string(HOST_TEST_PLUGIN_DIR) + "/testplugin.lil");
  std::atomic<int> creates{0};
  host.setObserver([&](const CallbackEvent& e) {
    if (e.callback == Callback::kCreateContext) creates.fetch_add(1);
  });
  const std::string text = "A:x=1|B";
  auto parseOne = [&] {
    auto m = host.parse(u"TEST", std::vector<uint8_t>(text.begin(), text.end()));
    return m->materialize().children.size();
  };
  // Threads one after another: the first creates the one instance, each later one takes it
  // over when it finds nothing idle of its own.
  for (int t = 0; t < 5; ++t) {
    size_t segments = 0;
    std::thread([&] { segments = parseOne(); }).join();
    EXPECT_EQ(segments, 2u);
  }
  EXPECT_EQ(creates.load(), 1);
  EXPECT_EQ(host.liveParsers(), 1u);
  // Two messages alive on one thread need two instances, both idle on that thread afterwards;
  // the main thread still has its own pool to fill.
  std::thread([&] {
    auto a = host.parse(u"TEST", std::vector<uint8_t>(text.begin(), text.end()));
    auto b = host.parse(u"TEST", std::vector<uint8_t>(text.begin(), text.end()));
  }).join();
  EXPECT_EQ(creates.load(), 2);
  EXPECT_EQ(parseOne(), 2u);
  EXPECT_EQ(creates.load(), 2) << "the main thread took an ended thread's instance";
  EXPECT_EQ(host.retireIdleParsers(), 2u);
  EXPECT_EQ(host.liveParsers(), 0u);
}

}  // namespace
}  // namespace host
