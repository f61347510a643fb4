/*
 * Keeps one process-wide check that threads may swap and call concurrently.
 */
#include "model/CarvedFileCheck.h"

#include <atomic>

namespace {
std::atomic<CarvedFileCheck> g_check{nullptr};
}  // namespace

void SetCarvedFileCheck(CarvedFileCheck check) { g_check.store(check); }

// Loaded once, so a concurrent store cannot null it between test and call.
CarvedCheck CheckCarvedFile(const char* name, ICarvedBytes& bytes) {
  const CarvedFileCheck check = g_check.load();
  return check && name ? check(name, bytes) : CarvedCheck::Unchecked;
}
