/*
 * Runs batches on threads that sleep between them. run publishes a task and raises generation_,
 * which wakes the workers; they draw indexes from next_ until none are left, and the last to
 * finish lets run return.
 */
#include "host/cli/pool.h"

namespace acordhost {

WorkerPool::WorkerPool(unsigned threads) {
  if (threads < 2) return;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that a worker about to wait cannot miss it.
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::run(size_t count, const std::function<void(size_t)>& task) {
  if (threads_.empty()) {
    for (size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  count_ = count;
  // Safe to reset, as the previous run returned only after every worker had left its index loop.
  next_.store(0);
  running_ = static_cast<unsigned>(threads_.size());
  ++generation_;
  start_.notify_all();
  done_.wait(lock, [this] { return running_ == 0; });
  task_ = nullptr;
}

void WorkerPool::work() {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(size_t)>* task = nullptr;
    size_t count = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      task = task_;
      count = count_;
    }
    // Each worker overshoots once: with 3 items and 2 workers, next_ ends at 5.
    for (size_t i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) (*task)(i);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    done_.notify_one();
  }
}

}  // namespace acordhost
