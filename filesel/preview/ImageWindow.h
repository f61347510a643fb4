#pragma once
// The Image tab and the dialog's visible scroll bar.
//
// CImageWindow shows a picture either fitted to the window (never enlarged) or at its actual
// size, centred when smaller and scrollable with bars, the wheel (120 pixels a notch) and page
// steps when larger. Without a picture it shows the "not supported" text. Offsets are the bars'
// values and never go below 0.
//
// Pictures are hostile bytes: ReadPreviewPicture has the picture helper read them, out of the
// process, as it reads the thumbnails (PictureHelper.h): at their own size up to the box the
// caller gives (PreviewPictureBox: what the largest screen can show), made smaller to fit it
// with their aspect kept; a side above 32,768 is refused, a metafile is drawn up to
// kPreviewMetafileSide, and the file's rotation is never applied. A picture of a few KB that says
// it is 8192 x 8192 pixels so costs the program no more than a screenful of pixels.

#include <QAbstractScrollArea>
#include <QImage>
#include <QScrollBar>

#include <string>

namespace FileSelCtrl {

// The longest side a metafile is drawn at for the Image tab.
inline constexpr int kPreviewMetafileSide = 4096;

// The box the dialog's pictures are drawn into: the largest available area of the screens in
// device pixels (kPreviewMetafileSide a side without a screen). GUI thread: a worker is handed
// the box.
QSize PreviewPictureBox();

// The picture fitted into box (never enlarged); a null image when the file is none of the
// allowed formats, is too large or cannot be read. Safe on any thread.
QImage ReadPreviewPicture(const std::string& path, const QSize& box);

class CImageWindow : public QAbstractScrollArea {
  Q_OBJECT

 public:
  static constexpr unsigned kFrameTopLeft = 0xE8E8E8;
  static constexpr unsigned kFrameBottomRight = 0xFFFFFF;

  explicit CImageWindow(QWidget* parent = nullptr);

  // Reads the file on the calling (GUI) thread, into PreviewPictureBox().
  void LoadImage(const std::string& path);
  // Takes a picture read elsewhere (a worker); a null image means none.
  void SetImage(const QImage& image);
  bool HasImage() const { return !image_.isNull(); }
  const QImage& image() const { return image_; }
  void FreeImage();
  void SetBestFit(bool bestFit);
  bool bestFit() const { return bestFit_; }
  void SetMessage(const QString& text);
  int horizontalOffset() const { return horizontalScrollBar()->value(); }
  int verticalOffset() const { return verticalScrollBar()->value(); }
  // Where the picture (or its shown part) lands in the viewport, and which part of the picture
  // that is.
  struct Placement {
    QRect target;
    QRect source;
  };
  Placement PicturePlacement() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void UpdateBars();

  QImage image_;
  bool bestFit_ = true;
  QString message_ = "Warning! Not support the image format!";
};

// A thin window holding the visible vertical scroll bar of the Text and Hex views. Every request
// of the bar (buttons, page clicks, drags, the keys of a focused bar) is handed on as one
// scroll request (ScrollState's numbers) with the thumb position; the owner sets the bar.
class CVscrollwnd : public QScrollBar {
  Q_OBJECT

 public:
  explicit CVscrollwnd(QWidget* parent = nullptr);

 signals:
  void ScrollRequested(int request, int thumb);

 protected:
  void wheelEvent(QWheelEvent* e) override;
};

}  // namespace FileSelCtrl
