#pragma once
// A button drawn from a strip of four images (normal, hover, pressed or held, disabled) that can
// keep a pressed mark (the chosen one of a group) and shows its tip when the pointer enters.

#include <QAbstractButton>
#include <QImage>

namespace FileSelCtrl {

class CButtonEx : public QAbstractButton {
  Q_OBJECT

 public:
  enum Cell : int { CellNormal = 0, CellHover = 1, CellPressed = 2, CellDisabled = 3 };

  explicit CButtonEx(QWidget* parent = nullptr);
  // Cells of cellWidth pixels; without a strip the button draws nothing but still works.
  void setImageStrip(const QImage& strip, int cellWidth);
  void setHeld(bool held);
  bool isHeld() const { return held_; }
  // The cell the button shows now.
  int currentCell() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QImage strip_;
  int cellWidth_ = 0;
  bool held_ = false;
  bool hover_ = false;
};

}  // namespace FileSelCtrl
