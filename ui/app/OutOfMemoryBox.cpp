/*
 * Shows a warning box on the GUI thread, whichever thread asks. The GUI thread opens it directly;
 * another thread queues it and blocks until it closes or the wait runs out. Without an application
 * object nothing is shown.
 */
#include "ui/app/OutOfMemoryBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/CrashHandler.h"
#include "uikit/core/SkinConstants.h"

namespace UiApp {

namespace {

void ShowBox(const QString& text) {
  QMessageBox::warning(nullptr, QString::fromUtf8(UiCtrl::AppTitle), text);
}

void Notice(const char* text) { ShowOutOfMemoryBox(text); }

}  // namespace

void InstallOutOfMemoryBox() { SetOutOfMemoryNotice(&Notice); }

void ShowOutOfMemoryBox(const char* text, int waitSeconds) {
  const QString message = QString::fromUtf8(text ? text : "");
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // Queuing here and then waiting would block the very thread that has to open the box.
  if (QThread::currentThread() == app->thread()) {
    ShowBox(message);
    return;
  }
  struct Shared {
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false;
  };
  // Owned jointly with the queued call, which may still lock the mutex after a timed-out waiter
  // has returned.
  auto shared = std::make_shared<Shared>();
  QMetaObject::invokeMethod(
      app,
      [shared, message] {
        ShowBox(message);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->done = true;
        shared->closed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->closed.wait_for(lock, std::chrono::seconds(waitSeconds), [&] { return shared->done; });
}

}  // namespace UiApp
