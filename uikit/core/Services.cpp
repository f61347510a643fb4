/*
 * Holds the process-wide dispatcher and prompts pointers in atomics, so that one thread can
 * replace them while others read; both are null until set and are never deleted here.
 */
#include <atomic>

#include "uikit/core/IGuiDispatcher.h"
#include "uikit/core/IPrompts.h"

namespace UiCtrl {

namespace {
std::atomic<IGuiDispatcher*> g_dispatcher{nullptr};
std::atomic<IPrompts*> g_prompts{nullptr};
}  // namespace

IGuiDispatcher* GetGuiDispatcher() { return g_dispatcher.load(); }
void SetGuiDispatcher(IGuiDispatcher* dispatcher) { g_dispatcher.store(dispatcher); }
IPrompts* GetPrompts() { return g_prompts.load(); }
void SetPrompts(IPrompts* prompts) { g_prompts.store(prompts); }

}  // namespace UiCtrl
