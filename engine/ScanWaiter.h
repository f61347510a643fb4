#pragma once
// How the scan driver waits for one of its threads. The waits of DoScan, ReleaseController(true)
// and the driver's destructor may run on the GUI thread while the thread waited for is itself
// waiting for the GUI (the browser inserts nodes synchronously), so the user interface installs
// a waiter that keeps its events flowing. The default one simply blocks.

#include <cstdint>
#include <thread>

class Event;

class IScanWaiter {
 public:
  virtual ~IScanWaiter() = default;
  // Waits until `ended` is set or timeoutMs have passed (kInfinite: no limit); true when it was
  // set. `thread` is the thread that sets it, never the calling thread. A waiter may give up
  // early (false): the driver stays correct, it only goes on sooner.
  virtual bool WaitForThread(Event& ended, std::thread::id thread, uint32_t timeoutMs) = 0;
};

// Blocks on the event (timed waits follow the installed clock).
class BlockingScanWaiter : public IScanWaiter {
 public:
  bool WaitForThread(Event& ended, std::thread::id thread, uint32_t timeoutMs) override;
};
