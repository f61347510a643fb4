/*
 * Shows a timed tip: ShowTip takes the text for a key, sizes the box to it and sets a deadline in
 * hideAt_, and a repeating timer calls onTick until the deadline passes and HideTip stops it.
 * HeightFor and OnPaint both place the text through TextRect, so measuring and drawing agree. The
 * key stays after hiding, and a language change reloads its text without moving the deadline.
 */
#include "ui/pages/TipInfoWnd.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/Language.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {
// The timer only looks at the clock; the delay itself is measured on the platform clock so
// that tests can move time.
constexpr int kTickMs = 100;
constexpr int kShortText = 98;
}  // namespace

TipInfoWnd::TipInfoWnd() : UiSdkWndBase("TipInfoWnd", true, false) {
  hideTimer_.setInterval(kTickMs);
  connect(&hideTimer_, &QTimer::timeout, this, &TipInfoWnd::onTick);
}

int TipInfoWnd::Create(QWidget* parent, int left, int top, int right, int bottom, bool visible) {
  const int result = UiSdkWndBase::Create(parent, left, top, right, bottom, visible);
  // Items are loaded on the first call only; a later Create just goes to the base class.
  if (!built_) {
    built_ = true;
    LoadItems("TipInfoWnd", 0);
    closeItem_ = item(kCloseItem);
  }
  return result;
}

int TipInfoWnd::TextTop(const std::string& text) {
  // Length counts UTF-16 units, not bytes: 97 start at 40, 98 at 30.
  return QString::fromStdString(text).size() < kShortText ? 40 : 30;
}

QRect TipInfoWnd::TextRect(const std::string& text, int width, int height) {
  const int top = TextTop(text);
  return QRect(kTextLeft, top, width - 15 - kTextLeft, height - kTextBottomMargin - top);
}

int TipInfoWnd::HeightFor(const std::string& text) {
  // The box grows downwards until the whole text fits: a longer language is never cut.
  const QFont font = CUIResourceManager::Instance()->GetFont(17, 500, false);
  const QRect room = TextRect(text, kWidth, kHeight);
  // The 10000 rows leave the wrapped text room to grow. A short text 100 rows high starts at 40
  // and ends at 139, so the box becomes 139 + 1 + 18 = 158. The font must stay the one OnPaint
  // sets.
  const QRect need = QFontMetrics(font).boundingRect(QRect(room.left(), room.top(), room.width(), 10000),
                                                     Qt::AlignLeft | Qt::TextWordWrap, QString::fromStdString(text));
  return std::max(kHeight, need.bottom() + 1 + kTextBottomMargin);
}

int TipInfoWnd::ShowTip(const char* key) {
  if (!hasMemoryDC() || !key) return -1;
  key_ = key;
  text_ = GetLangString(key);
  resize(kWidth, HeightFor(text_));
  show();
  raise();
  const std::string delayText = GetLangString("delayTime");
  // A text that is no number gives 0: the tip goes at the next tick.
  const int delay = delayText.empty() ? kDefaultDelaySeconds : std::atoi(delayText.c_str());
  // A negative delay counts as 0, and "5" sets the deadline 5000 ms ahead. Calling again for a
  // visible tip replaces its deadline.
  hideAt_ = SteadyMillis() + static_cast<uint64_t>(delay > 0 ? delay : 0) * 1000;
  hideTimer_.start();
  update();
  return 0;
}

int TipInfoWnd::HideTip() {
  hideTimer_.stop();
  hide();
  return 0;
}

void TipInfoWnd::onTick() {
  if (SteadyMillis() >= hideAt_) HideTip();
}

int TipInfoWnd::ReloadLanguage() {
  for (auto& [id, item] : items())
    if (item) item->ReloadCaption();
  if (!key_.empty()) {
    text_ = GetLangString(key_.c_str());
    resize(kWidth, HeightFor(text_));
  }
  update();
  return 0;
}

int TipInfoWnd::WndProc(const UiMessageEvent& message) {
  UiSdkWndBase::WndProc(message);
  // Whichever item sent the command, the tip closes after the base class has had the message.
  if (message.msg == kWmCommand) HideTip();
  return 0;
}

int TipInfoWnd::OnPaint(QPainter& painter) {
  const int w = width(), h = height();
  painter.fillRect(QRect(0, 0, w, h), toQColor(kFrameColour));
  // Inset by one pixel a side, which leaves the first fill showing as the frame.
  painter.fillRect(QRect(1, 1, w - 2, h - 2), toQColor(WhiteColor));
  for (const auto& [id, item] : items())
    if (item) item->Draw(painter);
  CUIResourceManager* rm = CUIResourceManager::Instance();
  rm->DrawPicture(&painter, rm->LoadPicture(kPicMessageBoxIcon), 24, 30, 78, 84, 0);
  painter.setFont(rm->GetFont(17, 500, false));
  painter.setPen(Qt::black);
  painter.drawText(TextRect(text_, w, h), Qt::AlignLeft | Qt::TextWordWrap, QString::fromStdString(text_));
  return 1;
}

}  // namespace UiCtrl
