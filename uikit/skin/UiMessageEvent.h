#pragma once
// A posted window message: the number, its two parameters and an optional value. Posting it
// stands for PostMessage, so a command runs after the handler that posted it has returned.

#include <QEvent>
#include <QVariant>

#include <cstdint>

class QObject;

namespace UiCtrl {

class UiMessageEvent : public QEvent {
 public:
  UiMessageEvent(unsigned msg, uintptr_t wParam, intptr_t lParam, QVariant payload = {});
  static QEvent::Type eventType();

  unsigned msg;
  uintptr_t wParam;
  intptr_t lParam;
  QVariant payload;
};

void PostUiMessage(QObject* target, unsigned msg, uintptr_t wParam = 0, intptr_t lParam = 0,
                   QVariant payload = {});

}  // namespace UiCtrl
