#pragma once
// A popup tip of the scan page: an icon and a translated text in a framed box that hides itself
// after a delay, or when one of its items is clicked.

#include <QRect>
#include <QTimer>

#include <cstdint>
#include <string>

#include "uikit/skin/UiSdkWndBase.h"

namespace UiCtrl {

class TipInfoWnd : public UiSdkWndBase {
  Q_OBJECT

 public:
  static constexpr int kWidth = 436;
  static constexpr int kHeight = 128;
  static constexpr int kDefaultDelaySeconds = 8;
  static constexpr int kCloseItem = 910;
  static constexpr ColorRef kFrameColour = 0x352E28;

  TipInfoWnd();

  int Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) override;
  // -1 before the window can paint or for a null key; else shows the key's text and (re)starts
  // the delay.
  int ShowTip(const char* key);
  int HideTip();
  int ReloadLanguage() override;
  int WndProc(const UiMessageEvent& message) override;
  int OnPaint(QPainter& painter) override;
  // The hide timer: hides once the delay has passed on the platform clock.
  void onTick();

  // Top of the text: short texts sit lower.
  static int TextTop(const std::string& text);
  // Where the text is drawn in a box of that size.
  static QRect TextRect(const std::string& text, int width, int height);
  // The box's height for the text: kHeight, or taller where the wrapped text needs it.
  static int HeightFor(const std::string& text);
  static constexpr int kTextLeft = 88;
  static constexpr int kTextBottomMargin = 18;
  const std::string& tipText() const { return text_; }
  const std::string& tipKey() const { return key_; }
  bool timerRunning() const { return hideTimer_.isActive(); }

 private:
  QTimer hideTimer_;
  uint64_t hideAt_ = 0;
  std::string key_;
  std::string text_;
  UiItem* closeItem_ = nullptr;
  bool built_ = false;
};

}  // namespace UiCtrl
