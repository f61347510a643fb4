#pragma once
// Threads that run one job each per round, side by side with the caller: the complete scan hands
// each block to all its searches at once, so a block costs about what its slowest search takes
// rather than the sum of all.
//
// Run(job) calls job(0) on the caller's thread and job(1) .. job(n - 1) on the workers, and
// returns when all have returned; nothing of a round overlaps the next. An exception a worker's
// job throws is thrown again by Run on the caller's thread, after every job has ended.
//
// Rounds follow each other within a fraction of a millisecond in a warm scan, faster than a
// sleeping thread wakes on a busy machine: a thread that waits spins for a while first.

#include <atomic>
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
  // Changed under mutex_; read without it while a thread spins.
  std::atomic<unsigned long long> round_{0};
  std::atomic<size_t> pending_{0};
  bool quit_ = false;
  std::exception_ptr failure_;
};
