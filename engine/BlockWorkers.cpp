#include "engine/BlockWorkers.h"

#include <chrono>
#include <system_error>

#include "platform/Log.h"

namespace {

// How long a waiting thread spins before it sleeps.
constexpr std::chrono::microseconds kSpin{1000};

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until ready() or kSpin has passed; true when ready.
template <typename Ready>
bool SpinUntil(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    CpuRelax();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() >= end) return ready();
  }
}

}  // namespace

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
    pending_.store(jobs_ - 1);
    failure_ = nullptr;
    round_.fetch_add(1);
  }
  start_.notify_all();
  std::exception_ptr own;
  try {
    job(0);
  } catch (...) {
    own = std::current_exception();
  }
  std::exception_ptr failure;
  SpinUntil([&] { return pending_.load(std::memory_order_acquire) == 0; });
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return pending_.load() == 0; });
    job_ = nullptr;
    failure = failure_;
  }
  if (own) std::rethrow_exception(own);
  if (failure) std::rethrow_exception(failure);
}

void CBlockWorkers::Work(size_t index) {
  unsigned long long seen = 0;
  for (;;) {
    const std::function<void(size_t)>* job;
    SpinUntil([&] { return round_.load(std::memory_order_acquire) != seen; });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return quit_ || round_.load() != seen; });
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
      if (failure && !failure_) failure_ = failure;
      last = pending_.fetch_sub(1) == 1;
    }
    if (last) done_.notify_one();
  }
}
