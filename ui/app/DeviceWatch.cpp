/*
 * Collects device events from the source's descriptor and passes them to the window in batches.
 * Drain takes one event per activation and sets its flag; Flush, run by the settle timer, reports
 * the set flags and clears them. With a negative descriptor nothing is watched.
 */
#include "ui/app/DeviceWatch.h"

#include <QSocketNotifier>

#include "ui/app/QorUIDlg.h"

namespace UiApp {

DeviceWatch::DeviceWatch(IBlockDeviceSource& source, CQorUIDlg& window)
    : source_(source), window_(window) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, &DeviceWatch::Flush);
  if (source_.fd() < 0) return;
  notifier_ = new QSocketNotifier(source_.fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &DeviceWatch::Drain);
}

DeviceWatch::~DeviceWatch() = default;

void DeviceWatch::Drain() {
  switch (source_.Receive()) {
    case BlockDeviceAction::Add: added_ = true; break;
    case BlockDeviceAction::Remove: removed_ = true; break;
    case BlockDeviceAction::Change: changed_ = true; break;
    case BlockDeviceAction::None: return;
  }
  // A running timer is not restarted, so a steady stream cannot postpone Flush: events at 0, 200
  // and 450 ms go out together at 500.
  if (!settle_.isActive()) settle_.start();
}

void DeviceWatch::Flush() {
  // A removal first: the scan page checks for a lost device before the list is rebuilt.
  if (removed_) window_.OnDeviceChange(UiCtrl::DeviceAction::Remove);
  if (changed_) window_.OnDeviceChange(UiCtrl::DeviceAction::Change);
  if (added_) window_.OnDeviceChange(UiCtrl::DeviceAction::Add);
  added_ = removed_ = changed_ = false;
}

}  // namespace UiApp
