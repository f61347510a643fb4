#pragma once
// The progress strip of the scan page as the scan driver sees it: the progress receiver of the
// engine plus the three operations the driver calls itself. The strip lives above the engine and
// implements this interface.

#include "model/ScanInterfaces.h"

class IProgressStrip : public IProgress {
 public:
  // The scan has ended; the strip hands the end on to its page on the GUI thread.
  virtual int OnScanFinished() = 0;
  // Enters the paused state: engine threads then park in Continued.
  virtual int DoPause() = 0;
  // Leaves the paused state (only from it); the engine threads go on.
  virtual int DoContinue() = 0;
  // The read back of what the scan could not read yet began or ended (RecoveryGraph::
  // IsReadingBack tells which); any thread.
  virtual void OnReadBackChanged() {}
};
