#pragma once
// A button drawn from four skin pictures by state (normal, hover, push, disable) with its
// caption centred on it; its size is that of the normal picture. The preview dialog's Recovery
// and Close buttons.

#include <QAbstractButton>
#include <QImage>

namespace FileSelCtrl {

class CButtonPlus : public QAbstractButton {
  Q_OBJECT

 public:
  // Picture ids of the four states; 0 leaves a state without a picture.
  CButtonPlus(int normal, int hover, int push, int disable, QWidget* parent = nullptr);

  // The normal picture's size (0 x 0 without one).
  QSize GetBitmapSize() const { return normal_.size(); }
  QSize sizeHint() const override { return GetBitmapSize(); }
  bool hovering() const { return hovering_; }
  enum Look { kNormal, kHover, kPush, kDisable };
  // The picture the next paint uses, by the state rules (a missing picture falls back).
  Look CurrentLook() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  QImage normal_, hover_, push_, disable_;
  bool hovering_ = false;
};

}  // namespace FileSelCtrl
