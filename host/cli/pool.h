// A fixed set of worker threads that run the items of a batch. The threads live as long as the
// pool, so parser instances that the host keeps per thread are reused from batch to batch, as
// a broker reuses them.
#ifndef ACORD_HOST_CLI_POOL_H_
#define ACORD_HOST_CLI_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace acordhost {

class WorkerPool {
 public:
  // threads 0 or 1: items run on the calling thread.
  explicit WorkerPool(unsigned threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Runs task(i) for every i in [0, count), each once, and returns when all are done. task
  // must not throw.
  void run(size_t count, const std::function<void(size_t)>& task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(size_t)>* task_ = nullptr;  // guarded by mutex_
  size_t count_ = 0;                                   // guarded by mutex_
  uint64_t generation_ = 0;                            // guarded by mutex_
  unsigned running_ = 0;                               // guarded by mutex_
  bool stop_ = false;                                  // guarded by mutex_
  std::atomic<size_t> next_{0};
  std::vector<std::thread> threads_;
};

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_POOL_H_
