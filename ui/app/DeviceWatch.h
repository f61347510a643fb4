#pragma once
// Hands block-device events to the main window: the source's descriptor is watched by the GUI
// thread's event loop, so the window hears them on its own thread. A device coming or going
// sends a burst (a USB stick a dozen events), so events within kSettleMs are handed on together,
// each kind once.

#include <QObject>
#include <QTimer>

#include "platform/DeviceMonitor.h"

class QSocketNotifier;

namespace UiApp {

class CQorUIDlg;

class DeviceWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr int kSettleMs = 500;
  // source and window outlive the watch.
  DeviceWatch(IBlockDeviceSource& source, CQorUIDlg& window);
  ~DeviceWatch() override;

 private:
  void Drain();
  void Flush();

  IBlockDeviceSource& source_;
  CQorUIDlg& window_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer settle_;
  bool added_ = false, removed_ = false, changed_ = false;
};

}  // namespace UiApp
