/*
 * Hands one job per round to a fixed set of threads through state guarded by one mutex. Run
 * publishes the job and raises round_, does index 0 itself, then sleeps until pending_ reaches
 * zero; Work loops on each thread until quit_. That state holds a single round, so calls to Run
 * must not overlap or nest.
 */
#include "engine/BlockWorkers.h"

#include <system_error>

#include "platform/Log.h"

CBlockWorkers::CBlockWorkers(size_t jobs) : jobs_(jobs == 0 ? 1 : jobs) {
  try {
    for (size_t i = 1; i < jobs_; ++i) threads_.emplace_back(&CBlockWorkers::Work, this, i);
    started_ = true;
  } catch (const std::system_error& e) {
    LogInfo("%s: %s; the searches run one after the other", __func__, e.what());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    start_.notify_all();
    // Clearing threads_ while one is still joinable would call std::terminate.
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
}

CBlockWorkers::~CBlockWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void CBlockWorkers::Run(const std::function<void(size_t)>& job) {
  if (!started_ || jobs_ == 1) {
    for (size_t i = 0; i < jobs_; ++i) job(i);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    pending_ = jobs_ - 1;
    failure_ = nullptr;
    ++round_;
  }
  start_.notify_all();
  std::exception_ptr own;
  try {
    job(0);
  } catch (...) {
    // Held until the workers end: they still use the caller's job through job_.
    own = std::current_exception();
  }
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    job_ = nullptr;
    failure = failure_;
  }
  if (own) std::rethrow_exception(own);
  if (failure) std::rethrow_exception(failure);
}

void CBlockWorkers::Work(size_t index) {
  // Matches round_'s initial 0, so a thread arriving after round 1 is published still sees 1 != 0
  // and joins it.
  unsigned long long seen = 0;
  for (;;) {
    const std::function<void(size_t)>* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return quit_ || round_ != seen; });
      if (quit_) return;
      seen = round_;
      job = job_;
    }
    std::exception_ptr failure;
    try {
      (*job)(index);
    } catch (...) {
      failure = std::current_exception();
    }
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The first worker failure of a round is kept, later ones dropped.
      if (failure && !failure_) failure_ = failure;
      last = --pending_ == 0;
    }
    if (last) done_.notify_one();
  }
}
