/*
 * Clicks and double clicks are built from single events, each handled before the helper returns,
 * while anything a handler posts stays queued until RunPosted is called.
 */
#pragma once
// Mouse events sent straight to a widget (offscreen windows get no cursor), Enter and Leave by
// hand, and posted commands drained on request.

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

namespace testsupport {

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
inline void MoveTo(QWidget* w, QPoint pos, Qt::MouseButtons held = Qt::NoButton) {
  SendMouse(w, QEvent::MouseMove, pos, Qt::NoButton, held);
}
inline void Press(QWidget* w, QPoint pos) {
  SendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton);
}
inline void Release(QWidget* w, QPoint pos) {
  // Qt reports the buttons held after the event, so a release names the left button but lists none
  // as held.
  SendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
}
inline void Click(QWidget* w, QPoint pos) {
  MoveTo(w, pos);
  Press(w, pos);
  Release(w, pos);
}
// Follows Qt's order for a double click: the double-click event takes the place of the second
// press.
inline void DoubleClick(QWidget* w, QPoint pos) {
  Press(w, pos);
  Release(w, pos);
  SendMouse(w, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
  Release(w, pos);
}
inline void Enter(QWidget* w, QPoint pos) {
  const QPointF local(pos);
  QEnterEvent e{local, local, QPointF(w->mapToGlobal(pos))};
  QApplication::sendEvent(w, &e);
}
inline void Leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}
inline void RunPosted() {
  // Delivers what is already queued; processEvents then handles what those handlers set off in
  // turn.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace testsupport
