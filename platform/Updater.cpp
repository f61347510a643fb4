/*
 * Forwards the question to the updater in an atomic pointer or, while that is null, to a built-in
 * one answering with its own address.
 */
#include "platform/Updater.h"

#include <atomic>

namespace {

class PackageManagedUpdater : public IUpdater {
 public:
  const void* GetRennupInstance() override { return this; }
};

PackageManagedUpdater g_packageUpdater;
std::atomic<IUpdater*> g_updater{nullptr};

}  // namespace

const void* GetRennupInstance() {
  IUpdater* updater = g_updater.load();
  return (updater ? updater : &g_packageUpdater)->GetRennupInstance();
}

void SetUpdaterForTesting(IUpdater* updater) { g_updater = updater; }
