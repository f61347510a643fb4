#pragma once
// The preview dialog's tab control: painted whole by itself in flat colours with the captions
// only, the selected caption darker and bold (normal weight for Japanese), no frames, no theme.
// It tells its owner about a selection the user made (SelChanged, the message 1034), never
// about one made by code.

#include <QTabBar>

#include <functional>

namespace FileSelCtrl {

class CXPTabCtrl : public QTabBar {
  Q_OBJECT

 public:
  static constexpr unsigned kBackground = 0xDEDEDE;
  static constexpr unsigned kBand = 0xF6F6F6;
  static constexpr int kBandRows = 30;
  static constexpr unsigned kSelectedText = 0x1A1A1A;
  static constexpr unsigned kNormalText = 0x434343;

  explicit CXPTabCtrl(QWidget* parent = nullptr);

  // Every tab gets this size.
  void SetItemSize(int width, int height);
  int previousSelection() const { return previous_; }
  // The font a caption is drawn in.
  QFont CaptionFont(bool selected) const;

 signals:
  void SelChanged(int index);

 protected:
  void paintEvent(QPaintEvent* e) override;
  QSize tabSizeHint(int index) const override;
  QSize minimumTabSizeHint(int index) const override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void UserChange(const std::function<void()>& action);

  int previous_ = -1;
  QSize itemSize_{100, 27};
};

}  // namespace FileSelCtrl
