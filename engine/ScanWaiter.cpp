/*
 * Blocks the calling thread on the event itself, whichever thread sets it.
 */
#include "engine/ScanWaiter.h"

#include "platform/Event.h"

bool BlockingScanWaiter::WaitForThread(Event& ended, std::thread::id, uint32_t timeoutMs) {
  return ended.Wait(timeoutMs);
}
