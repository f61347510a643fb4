#pragma once
// The preview dialog: one recovered file as a picture, as text or as a hex dump, one view per
// tab, with Recovery (closes and asks the notify window to recover this file, message 2074)
// and Close. While a scan is held paused for the preview, a picture's dialog shows a warning
// bar at the bottom, which the user may close.
//
// The content is prepared before the dialog opens (PreparePreview, on any thread: a picture
// decoded under the preview's limits, the text line table, the hex row count), so the window
// opens at once even on a 20 MB picture; without prepared content it reads the file itself.

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <string>

#include "filesel/preview/ScrollState.h"
#include "filesel/preview/format/FilePreviewPages.h"
#include "uikit/core/WinRect.h"
#include "uikit/skin/HomeBaseDialog.h"

class QAbstractButton;

namespace UiCtrl {
class CMsBtn;
}

namespace FileSelCtrl {

class CButtonPlus;
class CHexFilePreViewEdit;
class CImageWindow;
class CTextFilePreViewEdit;
class CVscrollwnd;
class CXPTabCtrl;

struct PreparedPreview {
  QImage image;  // null: the file is no picture the window can show
  std::unique_ptr<TextPreviewPages> text;
  std::unique_ptr<HexPreviewPages> hex;
  bool binary = false;  // the file's start does not read as text: it opens on the Hex tab
};
// The dialog's title: the file's name and the skin's suffix, a blank between them.
QString PreviewTitle(const QString& name, const QString& suffix);
// Reads what the dialog shows, its picture fitted into pictureBox (PreviewPictureBox, taken on
// the GUI thread); a file that cannot be read gives empty pagers.
PreparedPreview PreparePreview(const std::string& path, const QSize& pictureBox);

// The Recovery and Close buttons of the preview's windows (this dialog and the RTF window): the
// skin's pictures (wider ones in German) with the language's words, at the client area's bottom
// right.
struct PreviewButtons {
  CButtonPlus* recovery = nullptr;
  CButtonPlus* close = nullptr;

  static PreviewButtons Create(QWidget* parent);
  // Places both for a client area of that size at that origin; the Recovery button's height.
  int Place(QPoint origin, QSize client) const;
};
// Asks the notify window (when it is still there) to recover the node: WM_FILESEL_RECOVER_NODE,
// sent, so the host recovers the file before the preview's modal run returns.
void RequestNodeRecovery(QObject* notify, void* node);
// A restored preview window: its own client size, centred on its screen.
void RestoreCentred(UiCtrl::HomeBaseDialog& dialog, int clientWidth, int clientHeight);

// The yellow bar over the bottom of the dialog: an icon, the text "UncompletedWarning" of the
// skin file, and a close button.
class CWarningDialog : public QWidget {
  Q_OBJECT

 public:
  static constexpr unsigned kBackground = 0xB8E2F9;
  static constexpr int kIconPicture = 493;
  static constexpr int kClosePicture = 492;
  static constexpr int kBandHeight = 40;

  explicit CWarningDialog(QWidget* parent);
  // Places the controls for a bar of that size.
  void LayoutInRect(int width, int height);
  QString text() const;
  QLabel* textLabel() const { return text_; }
  UiCtrl::CMsBtn* closeButton() const { return close_; }

 signals:
  void Closed();

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QLabel* icon_;
  QLabel* text_;
  UiCtrl::CMsBtn* close_;
  QSize iconSize_{24, 24};
  QSize closeSize_{28, 28};
};

class CFilePreViewDlg : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 330;
  static constexpr int kClientWidth = 670;
  static constexpr int kClientHeight = 470;
  static constexpr int kScrollBarWidth = 17;
  enum View { kImageView, kTextView, kHexView };

  // node: handed back with the recovery request, never looked into.
  CFilePreViewDlg(void* node, QWidget* parent = nullptr);
  ~CFilePreViewDlg() override;

  // Receives WM_FILESEL_RECOVER_NODE (sent, lParam the node) when Recovery is pressed.
  void SetNotifyWindow(QObject* target) { notify_ = target; }
  void SetFile(const std::string& path, const QString& displayName);
  // 0 a picture by name, 1 any other file.
  void SetFileKind(int kind) { fileKind_ = kind; }
  // Content read beforehand; else the dialog reads the file when it opens.
  void SetContent(PreparedPreview content);

  bool OnInitDialog() override;
  int OnMaximizeChanged(int maximized) override;
  void OnCommand(int id) override;
  // Esc is Close's.
  void OnEscape() override;

  // What the user sees, for the owner and tests.
  View CurrentView() const;
  bool imageTabRemoved() const { return imageTabRemoved_; }
  bool warningShown() const { return warningShown_; }
  const ScrollState& scrollState() const { return scroll_; }
  int scrollOwner() const { return scrollOwner_; }
  int refreshCount() const { return refreshCount_; }
  CXPTabCtrl* tabs() const { return tabs_; }
  CTextFilePreViewEdit* textView() const { return text_; }
  CHexFilePreViewEdit* hexView() const { return hex_; }
  CImageWindow* imageWindow() const { return image_; }
  CVscrollwnd* scrollBar() const { return vscroll_; }
  QAbstractButton* bestFitButton() const { return bestFit_; }
  QAbstractButton* actualSizeButton() const { return actualSize_; }
  CButtonPlus* recoveryButton() const { return recovery_; }
  CButtonPlus* closeButton() const { return close_; }
  CWarningDialog* warningBar() const { return warning_; }
  QWidget* statusStrip() const { return status_; }

  // The scroll bar's requests (posted by the bar and the views).
  void OnVScroll(int request, int thumb);
  void OnBestFit();
  void OnActualSize();
  void OnOK();
  void ShowCurrentView();
  void RefreshView(bool force);
  // The throttled rebuild that was held back, run when its time comes.
  void RunDueRefresh();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void CreateViews();
  void CreateButtons();
  void InsertTabs();
  void ShowWarningBar();
  void LoadViews();
  void LayoutBody();
  void RefreshTextView();
  void RefreshHexView();
  void SyncScrollToHex();
  void SyncScrollToText();
  void PushScrollToBar();
  void OnWarningClosed();
  void place(QWidget* w, const UiCtrl::WinRect& r);

  void* node_;
  QPointer<QObject> notify_;
  std::string path_;
  QString displayName_;
  int fileKind_ = -1;
  PreparedPreview content_;
  bool haveContent_ = false;

  CXPTabCtrl* tabs_ = nullptr;
  CTextFilePreViewEdit* text_ = nullptr;
  CHexFilePreViewEdit* hex_ = nullptr;
  CImageWindow* image_ = nullptr;
  CVscrollwnd* vscroll_ = nullptr;
  QAbstractButton* bestFit_ = nullptr;
  QAbstractButton* actualSize_ = nullptr;
  CButtonPlus* recovery_ = nullptr;
  CButtonPlus* close_ = nullptr;
  CWarningDialog* warning_ = nullptr;
  QWidget* status_ = nullptr;

  bool imageTabRemoved_ = false;
  bool warningShown_ = false;
  uint32_t textLines_ = 0;
  uint32_t hexRows_ = 0;
  int scrollOwner_ = 0;
  ScrollState scroll_;
  RefreshThrottle throttle_;
  QTimer trailing_;
  int refreshCount_ = 0;
  bool recovering_ = false;
};

}  // namespace FileSelCtrl
