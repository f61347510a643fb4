#pragma once
// The RTF window: a skinned window like the preview dialog (its caption with the file's name,
// maximize and close; Recovery and Close at the bottom) that shows a Rich Text file read-only
// in a copy-limited text view of about 392 x 403 pixels. Recovery closes it and asks the notify
// window to recover the file, as the preview dialog's does.
//
// The view can be read and scrolled but not selected or copied: keys pressed with Ctrl or Shift,
// left presses and double clicks never reach it, and it has no context menu.

#include <QImage>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTextEdit>
#include <QTextObjectInterface>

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

// A document's pictures: drawn, or left out and shown as their frames.
struct RtfPictures {
  // One per picture of the document: drawn at the size it is shown at, or null.
  std::vector<QImage> images;
  // One per picture of the document: the size of the frame that stands for a picture left out
  // (for the document's pixel budget, its time, or because it could not be drawn); empty for the
  // others.
  std::vector<QSize> frames;
  // Pictures shown as frames, and how many of them for the pixel budget.
  size_t leftOut = 0;
  size_t overBudget = 0;
};

// Fills the document with the runs' text and formats (bold, italic, underline, strike, size,
// colour); '\n' starts a paragraph, U+2028 breaks a line. Each paragraph takes its alignment,
// indents and spacing; consecutive bullet items form one list with a disc. Where
// document.pictures[i] stands, pictures.images[i] (drawn by DrawRtfPictures) or its frame
// pictures.frames[i]; a picture with neither is left out.
void FillRtfDocument(QTextEdit& view, const RtfDocument& document, const RtfPictures& pictures = {});

// Bullet items are indented by the list by this many pixels (their paragraph's left indent less).
inline constexpr int kRtfBulletIndent = 40;
// A document's pictures are drawn within this time together; after this many failures the rest
// are left out too (a hostile document may hold a thousand pictures that each hang the helper).
// A picture left out for time or failure is shown as its frame, as one past the budget is.
inline constexpr int kRtfPicturesTimeMs = 30000;
inline constexpr int kRtfPictureFailures = 3;
// A picture without a size of its own fits this box.
inline constexpr uint32_t kRtfPictureBox = 1024;
// The pixels of a document's pictures together (4 bytes each) stay within this: a small document
// can ask for a thousand pictures of 8192 x 8192. A picture that does not fit into what is left
// is shown as its frame, and the window says that pictures were left out.
inline constexpr uint64_t kRtfPicturePixelBytes = 64ull << 20;
// The frame of a picture of no size of its own.
inline constexpr int kRtfUnsizedFrame = 64;
// The document object that draws a frame (QTextFormat::UserObject and up are the program's).
inline constexpr int kRtfFrameObject = QTextFormat::UserObject + 1;

struct RtfPictureLimits {
  // No picture is drawn or shown larger than this, keeping its aspect: the window maximized.
  QSize largest{1920, 1200};
  uint64_t budgetBytes = kRtfPicturePixelBytes;
};
// The limits on this machine's screens: the largest screen's available area. GUI thread.
RtfPictureLimits RtfWindowPictureLimits();

// Draws the document's pictures through the picture helper, each at the size it is shown at
// (within limits.largest) while the budget lasts. Never on the GUI thread.
RtfPictures DrawRtfPictures(const RtfDocument& document, const RtfPictureLimits& limits,
                            const std::function<bool()>& cancelled = {},
                            PictureHelperPool& pool = PictureHelperPool::Shared());

// Draws the frame objects (kRtfFrameObject) of a document: an empty box of the picture's size.
class RtfPictureFrame : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  using QObject::QObject;
  QSizeF intrinsicSize(QTextDocument* doc, int position, const QTextFormat& format) override;
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int position,
                  const QTextFormat& format) override;
};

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
  // caller runs exec(). Where pictures were left out, a line above the view says so and why
  // (the memory budget; time or failure).
  void SetDocument(const RtfDocument& document, const QString& title, const RtfPictures& pictures = {});
  void SetTitle(const QString& title);
  // Reads the file (false when it cannot be opened), draws its pictures and fills the view.
  bool LoadFile(const std::string& path, const QString& title);
  // LoadFile, then the modal run; its result.
  int ShowFile(const std::string& path, const QString& title);

  bool OnInitDialog() override;
  int OnMaximizeChanged(int maximized) override;
  void OnCommand(int id) override;
  // Esc is Close's.
  void OnEscape() override;
  void OnOK();

  CCopyLimitedRichEditCtrl* view() { return view_; }
  // The line that says pictures were left out (hidden when none were).
  QLabel* note() { return note_; }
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
  QLabel* note_;
  CButtonPlus* recovery_ = nullptr;
  CButtonPlus* close_ = nullptr;
  bool recovering_ = false;
};

}  // namespace FileSelCtrl
