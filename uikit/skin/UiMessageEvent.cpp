/*
 * Carries a window-style message through Qt's event queue, under one event type that sender and
 * receiver share.
 */
#include "uikit/skin/UiMessageEvent.h"

#include <QCoreApplication>

namespace UiCtrl {

UiMessageEvent::UiMessageEvent(unsigned m, uintptr_t w, intptr_t l, QVariant p)
    : QEvent(eventType()), msg(m), wParam(w), lParam(l), payload(std::move(p)) {}

QEvent::Type UiMessageEvent::eventType() {
  // Registered once, on first use; a second registration would give a number that receivers do not
  // compare with.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void PostUiMessage(QObject* target, unsigned msg, uintptr_t wParam, intptr_t lParam,
                   QVariant payload) {
  if (!target) return;
  // Qt owns the posted event and deletes it after delivery.
  QCoreApplication::postEvent(target, new UiMessageEvent(msg, wParam, lParam, std::move(payload)));
}

}  // namespace UiCtrl
