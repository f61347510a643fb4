#pragma once
// Hands block-device events to the main window as they arrive: the source's descriptor is
// watched by the GUI thread's event loop, so the window hears them on its own thread.

#include <QObject>

#include "platform/DeviceMonitor.h"

class QSocketNotifier;

namespace UiApp {

class CQorUIDlg;

class DeviceWatch : public QObject {
  Q_OBJECT

 public:
  // source and window outlive the watch.
  DeviceWatch(IBlockDeviceSource& source, CQorUIDlg& window);
  ~DeviceWatch() override;

 private:
  void Drain();

  IBlockDeviceSource& source_;
  CQorUIDlg& window_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace UiApp
