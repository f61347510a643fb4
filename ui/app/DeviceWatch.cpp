#include "ui/app/DeviceWatch.h"

#include <QSocketNotifier>

#include "ui/app/QorUIDlg.h"

namespace UiApp {

DeviceWatch::DeviceWatch(IBlockDeviceSource& source, CQorUIDlg& window)
    : source_(source), window_(window) {
  if (source_.fd() < 0) return;
  notifier_ = new QSocketNotifier(source_.fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &DeviceWatch::Drain);
}

DeviceWatch::~DeviceWatch() = default;

void DeviceWatch::Drain() {
  switch (source_.Receive()) {
    case BlockDeviceAction::Add: window_.OnDeviceChange(UiCtrl::DeviceAction::Add); break;
    case BlockDeviceAction::Remove: window_.OnDeviceChange(UiCtrl::DeviceAction::Remove); break;
    case BlockDeviceAction::Change: window_.OnDeviceChange(UiCtrl::DeviceAction::Change); break;
    case BlockDeviceAction::None: break;
  }
}

}  // namespace UiApp
