#pragma once
// The RTF window: a skinned window like the preview dialog (its caption with the file's name,
// maximize and close; Recovery and Close at the bottom) that shows a Rich Text file read-only
// in a copy-limited text view of about 392 x 403 pixels. Recovery closes it and asks the notify
// window to recover the file, as the preview dialog's does.
//
// The view can be read and scrolled but not selected or copied: keys pressed with Ctrl or Shift,
// left presses and double clicks never reach it, and it has no context menu.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTextEdit>

#include <functional>
#include <string>
#include <vector>

#include "filesel/preview/PictureHelper.h"
#include "filesel/preview/format/RtfReader.h"
#include "uikit/skin/HomeBaseDialog.h"

namespace FileSelCtrl {

class CCopyLimitedRichEditCtrl : public QTextEdit {
  Q_OBJECT

 public:
  explicit CCopyLimitedRichEditCtrl(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
};

// Fills the document with the runs' text and formats (bold, italic, underline, strike, size,
// colour); '\n' starts a paragraph, U+2028 breaks a line. Each paragraph takes its alignment,
// indents and spacing; consecutive bullet items form one list with a disc. pictures[i] (drawn by
// DrawRtfPictures) stands where document.pictures[i] does; a null one is left out.
void FillRtfDocument(QTextEdit& view, const RtfDocument& document, const std::vector<QImage>& pictures = {});

// Bullet items are indented by the list by this many pixels (their paragraph's left indent less).
inline constexpr int kRtfBulletIndent = 40;
// A document's pictures are drawn within this time together; after this many failures the rest
// are left out too (a hostile document may hold a thousand pictures that each hang the helper).
inline constexpr int kRtfPicturesTimeMs = 30000;
inline constexpr int kRtfPictureFailures = 3;
// A picture without a size of its own fits this box.
inline constexpr uint32_t kRtfPictureBox = 1024;

// Draws the document's pictures through the picture helper, each at the size it is shown at;
// a null image for each that could not be drawn. Never on the GUI thread.
std::vector<QImage> DrawRtfPictures(const RtfDocument& document, const std::function<bool()>& cancelled = {},
                                    PictureHelperPool& pool = PictureHelperPool::Shared());

class CButtonPlus;

class CRtfPreviewerDlg : public UiCtrl::HomeBaseDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 338;
  // The text view's size; the window's client area adds the margins and the buttons' band.
  static constexpr int kWidth = 392;
  static constexpr int kHeight = 403;
  static constexpr int kMargin = 4;
  static constexpr int kTop = 2;
  static constexpr int kButtonBand = 28 + 15 + 4;
  static constexpr int kClientWidth = kWidth + 2 * kMargin;
  static constexpr int kClientHeight = kTop + kHeight + kButtonBand;

  // node: handed back with the recovery request, never looked into.
  explicit CRtfPreviewerDlg(void* node = nullptr, QWidget* parent = nullptr);

  // Receives WM_FILESEL_RECOVER_NODE (sent, lParam the node) when Recovery is pressed.
  void SetNotifyWindow(QObject* target) { notify_ = target; }
  // Fills the view from an already read document and its drawn pictures and sets the title; the
  // caller runs exec().
  void SetDocument(const RtfDocument& document, const QString& title, const std::vector<QImage>& pictures = {});
  void SetTitle(const QString& title);
  // Reads the file (false when it cannot be opened), draws its pictures and fills the view.
  bool LoadFile(const std::string& path, const QString& title);
  // LoadFile, then the modal run; its result.
  int ShowFile(const std::string& path, const QString& title);

  bool OnInitDialog() override;
  int OnMaximizeChanged(int maximized) override;
  void OnCommand(int id) override;
  void OnOK();

  CCopyLimitedRichEditCtrl* view() { return view_; }
  CButtonPlus* recoveryButton() const { return recovery_; }
  CButtonPlus* closeButton() const { return close_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void LayoutBody();

  void* node_;
  QPointer<QObject> notify_;
  QString title_;
  CCopyLimitedRichEditCtrl* view_;
  CButtonPlus* recovery_ = nullptr;
  CButtonPlus* close_ = nullptr;
  bool recovering_ = false;
};

}  // namespace FileSelCtrl
