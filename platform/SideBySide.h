#pragma once
// Work split into shares that run side by side: shares 1 to threads - 1 on threads of their own,
// share 0 on the caller, and any share whose thread could not be started on the caller after it.
// Returns once every share is done. work(share) must not throw: an exception leaving a thread
// ends the program.

#include <system_error>
#include <thread>
#include <vector>

template <class Work>
void RunSideBySide(unsigned threads, Work&& work) {
  if (threads < 1) threads = 1;
  std::vector<std::thread> helpers;
  try {
    for (unsigned share = 1; share < threads; ++share) helpers.emplace_back(work, share);
  } catch (const std::system_error&) {
    // The shares without a thread run here.
  }
  const auto started = static_cast<unsigned>(helpers.size()) + 1;
  work(0u);
  for (unsigned share = started; share < threads; ++share) work(share);
  for (std::thread& helper : helpers) helper.join();
}
