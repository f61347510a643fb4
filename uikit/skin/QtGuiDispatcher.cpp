/*
 * Passes work from other threads to the GUI thread: post queues it and sends one event, RunNext
 * takes one item per event, and invokeBlocking posts a wrapper and sleeps until it has run. One
 * mutex guards the queue and the finished flags.
 */
#include "uikit/skin/QtGuiDispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <memory>

namespace UiCtrl {

void QtGuiDispatcher::post(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  QMetaObject::invokeMethod(app, [this] { RunNext(); }, Qt::QueuedConnection);
}

void QtGuiDispatcher::RunNext() {
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return;
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  // Runs unlocked: the wrapper from invokeBlocking takes mutex_ itself, and work may post again.
  if (work) work();
}

void QtGuiDispatcher::invokeBlocking(std::function<void()> work) {
  if (isGuiThread()) {
    work();
    return;
  }
  if (!QCoreApplication::instance()) return;  // no GUI thread to run it
  auto finished = std::make_shared<bool>(false);
  post([this, work = std::move(work), finished] {
    work();
    std::lock_guard<std::mutex> lock(mutex_);
    *finished = true;
    // Blocked callers share done_ but each has its own flag, so waking just one could wake the
    // wrong thread.
    done_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return *finished; });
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
