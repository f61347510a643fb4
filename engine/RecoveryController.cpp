#include "engine/RecoveryController.h"

#include <mutex>

#include "engine/CompleteRecoveryController.h"
#include "engine/DeletedRecoveryController.h"

namespace {
std::mutex g_factoryMutex;
RecoveryControllerFactory g_factory;
}  // namespace

IRecoveryController* CreateRecoveryController(int mode) {
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    if (g_factory) return g_factory(mode);
  }
  switch (mode) {
    case 0:
      return new CDeletedRecoveryController();
    case 1:
      return new CCompleteRecoveryController();
    default:
      // Loaded results (mode 4) have no controller.
      return nullptr;
  }
}

void SetRecoveryControllerFactoryForTesting(RecoveryControllerFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}
