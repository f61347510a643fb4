#pragma once
// The preview pane beside the file list: for the selected row its picture (scaled, with a drop
// shadow) or its icon in a frame, a Preview button and four lines of facts; a one-line
// placeholder when no row is shown.
//
// The facts are put together at once on the GUI thread. A picture needs the found file's data,
// so each shown picture row starts one worker: it recovers the file into a temporary file of its
// own (never shared with another request), decodes it scaled and deletes the file, whatever the
// outcome. The worker's result {request, picture, picture size} comes back queued and is applied
// only while that request is still the current one; a new row or a reset cancels the running
// request, whose result is then dropped. Workers are joined, never left running past the pane.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filesel/model/FileState.h"
#include "filesel/preview/PaneLayout.h"

class IFileProperties;

namespace FileSelCtrl {

// Files from this size on are never recovered for the pane.
inline constexpr uint64_t kPanePictureLimit = 0x3200000;
// Pictures are decoded to at most this many pixels on each side.
inline constexpr int kPaneDecodeSide = 1024;

// The colour a doubtful file's state is told in (state is a FileState): red for another file's
// bytes in it, amber for the rest.
QColor FileStateColour(int state);

// What the pane shows of a row; the right view fills it from the list row.
struct PaneFacts {
  bool folder = false;
  bool hasProperties = true;  // a file without engine properties starts no worker
  bool picture = false;       // a picture by its name
  uint64_t size = 0;
  QString name;
  QString sizeText;
  QString typeName;
  QString dateText;  // empty: not a valid date
  QIcon icon;
  void* node = nullptr;  // handed back with the Preview button, never looked into
  // The file's properties, held for their state (FileState): what the scan knows against it
  // coming back whole, and a carved file whose own structure failed its checks (found in the scan,
  // or by the check a recovery or this pane's picture made). Null: no state to show.
  std::shared_ptr<IFileProperties> properties;
};

// The worker's job: recover the row's file into path and decode it, scaled to fit
// kPaneDecodeSide, giving the picture's own size too. Runs on a worker thread; returns early
// with false once cancel is set. It need not delete the file (the pane does).
class IPanePictureSource {
 public:
  virtual ~IPanePictureSource() = default;
  virtual bool Produce(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel,
                       QImage* picture, QSize* pictureSize) = 0;
  // The same with the picture's size in its file's own unit ("4.17 x 3.13 in"; empty when it
  // measures itself in pixels only), shown after its pixels.
  virtual bool ProduceWithUnits(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel,
                                QImage* picture, QSize* pictureSize, QString* units) {
    units->clear();
    return Produce(facts, path, cancel, picture, pictureSize);
  }
};

class CWndPreview : public QWidget {
  Q_OBJECT

 public:
  explicit CWndPreview(QWidget* parent = nullptr);
  ~CWndPreview() override;

  // The source of pictures (not owned; null: no pictures).
  void SetPictureSource(IPanePictureSource* source) { source_ = source; }
  void SetNode(const PaneFacts& facts);
  // The shown row's facts in other words (after a change of language): its picture stays.
  // Nothing without a row.
  void RetextNode(const PaneFacts& facts);
  void Clear();
  void EnableBrowsing(bool browsing);
  // Whether the shown folder has rows: only an empty one is called empty when no row is chosen.
  void SetFolderHasRows(bool hasRows);
  // The folder the list shows, as the pane shows it while no row of it is chosen (its icon and
  // name), so that a browsed folder never leaves the pane blank.
  void SetFolder(const PaneFacts& facts);
  // The button, labels and placeholder from the held texts again (after a language change).
  void ReloadTexts();
  // Until every worker has ended, with the GUI served meanwhile.
  void WaitForRequests();

  // State for the owner and tests.
  bool placeholderShown() const { return placeholder_; }
  QString PlaceholderText() const;
  bool hasPicture() const { return !picture_.isNull(); }
  QSize pictureSize() const { return pictureSize_; }
  QString pictureUnits() const { return pictureUnits_; }
  const QImage& picture() const { return picture_; }
  const PaneFacts* facts() const { return hasRow_ ? &facts_ : nullptr; }
  QString labels() const { return labels_; }
  QString nameLine() const { return nameLine_; }
  QString values() const { return values_; }
  QString tooltipText() const { return tooltip_; }
  // The shown file's state in plain words with its cause, drawn under the facts; "" for a whole
  // file, a folder or a file no check confirmed.
  QString causeText() const { return cause_; }
  const PaneLayoutResult& layout() const { return layout_; }
  QPushButton* previewButton() const { return button_; }
  // The icon drawn in the frame when there is no picture: the row's, else the style's file or
  // folder icon when the row's draws nothing (a theme without that type), so a row is never
  // shown blank.
  QIcon ShownIcon() const;
  // The side the icon is drawn at.
  static constexpr int kIconSide = 48;
  int requestCount() const { return requests_.load(); }
  uint64_t requestsStarted() const { return started_; }
  // The tooltip the pane shows for a pointer at pos ("" when none): only over cut values.
  QString TooltipAt(const QPoint& pos) const;
  // The tooltip's text as the tooltip window gets it: escaped, so a name is never markup.
  static QString TooltipHtml(const QString& text);

 signals:
  void PreviewRequested(void* node);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;

 private:
  struct Request {
    uint64_t id = 0;
    std::atomic<bool> cancel{false};
    PaneFacts facts;
    std::string path;
  };

  void Reset();
  void Fill();
  // No row: the shown folder's own facts while browsing a folder with rows, else the
  // placeholder's line.
  void ShowWithoutRow();
  void BuildFacts(bool withPicture);
  void Measure();
  void Layout();
  void ApplyResult(uint64_t id, QImage picture, QSize size, QString units);
  void JoinFinished();
  void RunWorker(std::shared_ptr<Request> request);

  IPanePictureSource* source_ = nullptr;
  PaneFacts facts_;
  PaneFacts folder_;
  bool hasFolder_ = false;
  bool hasRow_ = false;
  bool browsing_ = false;
  bool folderHasRows_ = false;
  bool placeholder_ = true;
  bool filled_ = false;
  QImage picture_;
  QSize pictureSize_;
  QString pictureUnits_;
  QString labels_, nameLine_, values_, tooltip_, cause_;
  FileState fileState_ = FileState::Whole;
  // The cause's height wrapped in the pane's width (0 without one), and where it is drawn.
  int CauseHeight() const;
  QRect CauseRect() const;
  int labelWidth_ = 0, valueWidth_ = 0, textHeight_ = 0, nameHeight_ = 0;
  PaneLayoutResult layout_;
  QPushButton* button_;

  std::shared_ptr<Request> current_;
  uint64_t nextId_ = 1;
  uint64_t started_ = 0;
  std::atomic<int> requests_{0};
  std::mutex threadsMutex_;
  std::vector<std::pair<uint64_t, std::thread>> threads_;
  std::vector<uint64_t> finished_;
};

}  // namespace FileSelCtrl
