#pragma once
// The scan target page as a person reaches it after Next: the disks enumerated, the page's
// timer run out, the tiles laid out, and one volume's tile clicked. Used by the window's flow
// tests and by the benchmarks that drive the real main window.

#include <string>

#include "engine/EnumCollectPartition.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "uikit/core/Messages.h"

namespace testsupport {

// Clicks the first tile whose name begins with `prefix` (the volumes first, then the lost
// partitions) and returns it; null when the enumeration (within enumLimitMs) or the page does
// not finish, or no tile has that name, and then *why says which.
inline UiCtrl::SelHardDiskWnd::VolumeItem* ChooseVolumeTile(UiCtrl::SelDataLostPartitionWnd* target,
                                                            const std::string& prefix,
                                                            int enumLimitMs = 60000,
                                                            std::string* why = nullptr) {
  const auto fail = [&](const char* what) -> UiCtrl::SelHardDiskWnd::VolumeItem* {
    if (why) *why = what;
    return nullptr;
  };
  // A page that filled already (its first wait ended on an earlier run) is refreshed as its own
  // button does, so its tiles never point into lists a new run replaced.
  if (target->timerRunning())
    GetEnumCollectPartition()->StartEnumThread();
  else
    target->OnCommand(UiCtrl::kCmdHome);
  if (!GetEnumCollectPartition()->WaitUntilIdle(enumLimitMs)) return fail("the drive enumeration did not end");
  if (!PumpUntil([&] {
        target->onTick();
        return !target->timerRunning();
      }))
    return fail("the target page did not settle");
  target->ResetLayout(0);
  UiCtrl::SelHardDiskWnd::VolumeItem* tile = nullptr;
  UiCtrl::SelHardDiskWnd::PartitionContailerWnd* c = nullptr;
  for (UiCtrl::SelHardDiskWnd* group : {&target->volumeGroup(), &target->lostGroup()})
    for (const auto& [id, it] : group->container()->items()) {
      auto* t = static_cast<UiCtrl::SelHardDiskWnd::VolumeItem*>(it.get());
      if (!tile && t->name.rfind(prefix, 0) == 0) {
        tile = t;
        c = group->container();
      }
    }
  if (!tile) return fail("no volume tile");
  const UiCtrl::WinRect r = tile->GetRect();
  Click(c, QPoint((r.l + r.r) / 2, (r.t + r.b) / 2 - c->scrollPosition()));
  RunPosted();
  return tile;
}

}  // namespace testsupport
