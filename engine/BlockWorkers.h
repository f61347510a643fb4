#pragma once
// Threads that run one job each per round, side by side with the caller: the complete scan runs
// its whole block loop as one round, the scan thread and each worker taking the searches' work
// from a shared window of blocks.
//
// Run(job) calls job(0) on the caller's thread and job(1) .. job(n - 1) on the workers, and
// returns when all have returned; nothing of a round overlaps the next. An exception a worker's
// job throws is thrown again by Run on the caller's thread, after every job has ended.
//
// A waiting thread sleeps on a condition variable at once: a spinning one takes the processor
// from the threads that have work, which on a busy machine are the ones that are late.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CBlockWorkers {
 public:
  // Starts jobs - 1 threads. When a thread cannot be started, Started() is false and Run calls
  // every job on the caller's thread, in order.
  explicit CBlockWorkers(size_t jobs);
  ~CBlockWorkers();
  CBlockWorkers(const CBlockWorkers&) = delete;
  CBlockWorkers& operator=(const CBlockWorkers&) = delete;

  bool Started() const { return started_; }
  size_t Jobs() const { return jobs_; }
  void Run(const std::function<void(size_t)>& job);

 private:
  void Work(size_t index);

  const size_t jobs_;
  bool started_ = false;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  const std::function<void(size_t)>* job_ = nullptr;
  unsigned long long round_ = 0;
  size_t pending_ = 0;
  bool quit_ = false;
  std::exception_ptr failure_;
};
