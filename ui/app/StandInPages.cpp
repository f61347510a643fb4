/*
 * Builds simple placeholder windows for the wizard's five page roles and keeps a step counter for
 * the banner. A button click posts kWmCommand with its id and its page to the main window, which
 * decides what shows next, so these pages never switch themselves. Create has to run before Window
 * returns anything but null.
 */
#include "ui/app/StandInPages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "uikit/core/Messages.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiApp {

namespace {

// The list does not own its entries: they live in the caller's expression, so a PageLook must not
// be kept after the call it was made for.
struct PageLook {
  const char* title;
  std::initializer_list<std::pair<const char*, int>> buttons;
};

QWidget* MakePage(QWidget* parent, const QRect& rect, const PageLook& look);

}  // namespace

QWidget* MakeStandInPage(QWidget* parent, const QRect& rect, const char* title,
                         std::initializer_list<std::pair<const char*, int>> buttons) {
  return MakePage(parent, rect, PageLook{title, buttons});
}

namespace {

QWidget* MakePage(QWidget* parent, const QRect& rect, const PageLook& look) {
  auto* page = new QWidget(parent);
  page->setGeometry(rect);
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, Qt::white);
  page->setPalette(palette);
  auto* column = new QVBoxLayout(page);
  auto* title = new QLabel(QString::fromUtf8(look.title), page);
  QFont font = title->font();
  font.setPixelSize(20);
  title->setFont(font);
  column->addWidget(title);
  column->addStretch();
  auto* row = new QHBoxLayout();
  row->addStretch();
  for (const auto& [text, command] : look.buttons) {
    auto* button = new QPushButton(QString::fromUtf8(text), page);
    const int id = command;
    // page is the connection's context, so the handler goes away with it. Its address travels as
    // lParam and becomes the sender that OnClickCmd compares.
    QObject::connect(button, &QPushButton::clicked, page, [parent, page, id] {
      UiCtrl::PostUiMessage(parent, UiCtrl::kWmCommand, static_cast<uintptr_t>(id),
                            reinterpret_cast<intptr_t>(page));
    });
    row->addWidget(button);
  }
  column->addLayout(row);
  page->hide();
  return page;
}

}  // namespace

void StandInPages::Create(QWidget* mainWindow, const QRect& banner, const QRect& page,
                          const QRect& scan) {
  auto* bannerWindow = new QWidget(mainWindow);
  bannerWindow->setGeometry(banner);
  bannerWindow->setAutoFillBackground(true);
  QPalette palette = bannerWindow->palette();
  palette.setColor(QPalette::Window, QColor(236, 240, 244));
  bannerWindow->setPalette(palette);
  stepLabel_ = new QLabel(bannerWindow);
  stepLabel_->setGeometry(20, 0, 400, banner.height());
  bannerWindow->hide();
  // Window uses the role's numeric value as index, so these five slots must follow the order of
  // the PageRole values.
  windows_[0] = bannerWindow;
  windows_[1] = MakePage(mainWindow, page, {"Which kinds of files are you looking for?", {{"Next", 200}}});
  windows_[2] = MakePage(mainWindow, page, {"How were the files lost?", {}});
  windows_[3] = MakePage(mainWindow, page,
                         {"Where were the files?", {{"Back", 201}, {"Scan", 202}}});
  windows_[4] = MakePage(mainWindow, scan, {"Scan and results", {{"Deep scan", 204}, {"Home", 203}}});
  ShowStep();
}

QWidget* StandInPages::Window(PageRole role) { return windows_[static_cast<size_t>(role)]; }

void StandInPages::BannerNextStep() {
  // step_ stays within 0 to 2, so surplus calls in either direction change nothing.
  if (step_ < 2) ++step_;
  ShowStep();
}

void StandInPages::BannerPrevStep() {
  if (step_ > 0) --step_;
  ShowStep();
}

void StandInPages::ShowStep() {
  // Counted from 0 inside and from 1 on screen: step_ 2 reads "Step 3 of 3".
  if (stepLabel_) stepLabel_->setText(QStringLiteral("Step %1 of 3").arg(step_ + 1));
}

}  // namespace UiApp
