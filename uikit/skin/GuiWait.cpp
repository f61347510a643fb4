/*
 * Runs a nested event loop in which a 5 ms timer asks the condition again.
 */
#include "uikit/skin/GuiWait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace UiCtrl {

bool GuiWait::until(const std::function<bool()>& done, int timeoutMs) {
  if (done()) return true;
  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  bool result = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    // The condition is asked before the clock, so one met on the last tick still counts.
    if (done()) {
      result = true;
      loop.quit();
    } else if (timeoutMs >= 0 && clock.elapsed() >= timeoutMs) {
      loop.quit();
    }
  });
  poll.start();
  loop.exec();
  return result;
}

}  // namespace UiCtrl
