/*
 * Hands work to the GUI thread by queueing it on the application object; post queues even when
 * called from that thread.
 */
#include "ui/skin/QtGuiDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace UiCtrl {

void QtGuiDispatcher::post(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void QtGuiDispatcher::invokeBlocking(std::function<void()> work) {
  // A blocking queued call to the caller's own thread would deadlock, so there the work runs at
  // once.
  if (isGuiThread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work),
                            Qt::BlockingQueuedConnection);
}

bool QtGuiDispatcher::isGuiThread() const {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

QtGuiDispatcher& QtDispatcher() {
  static QtGuiDispatcher dispatcher;
  return dispatcher;
}

}  // namespace UiCtrl
