/*
 * Shows a chosen row in a pane: its picture or icon, its facts and a button, or else the open
 * folder or a placeholder. A row is filled at once when the pane is visible, otherwise when it is
 * shown. Fill puts up the facts first and may start a worker thread for the picture, whose result
 * is queued back to the GUI thread and taken only if its request is still current. When facts
 * change, BuildFacts, Measure and Layout run in that order, since each uses what the one before
 * left.
 */
#include "filesel/preview/WndPreview.h"

#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "filesel/preview/PreviewTexts.h"
#include "model/FileProperties.h"
#include "platform/Log.h"
#include "platform/TempFiles.h"
#include "uikit/skin/GuiWait.h"
#include "uikit/skin/ItemFocus.h"
#include "uikit/skin/TextFit.h"

namespace FileSelCtrl {

namespace {

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// Red is the lowest byte: 0x0000FF gives pure red, 0xFF0000 pure blue.
QColor FromColorRef(UiCtrl::ColorRef c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Measuring and painting both take this font, so the measured widths fit the drawn text. Values
// out of range are pulled in: a size of 0 becomes 4, a weight of 1000 becomes 900.
QFont TextFont() {
  const PreviewWndValues& v = PreviewTexts();
  QFont font(Utf8(v.Font));
  font.setPointSize(std::clamp(v.FontNumber, 4, 72));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(v.CharWeight, 100, 900)));
  return font;
}

// The box is far larger than any pane, so nothing is cut or wrapped and only the text's own line
// breaks count. An empty text gives an invalid size, -1 x -1.
QSize TextSize(const QFontMetrics& fm, const QString& text) {
  if (text.isEmpty()) return QSize();
  return fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text).size();
}

// The flat button shows no focus of its own: the dotted frame the other controls show.
class PaneButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPushButton::paintEvent(e);
    if (!hasFocus() || !UiCtrl::FocusCuesShown(this)) return;
    QPainter p(this);
    UiCtrl::DrawFocusFrame(p, {1, 1, width() - 1, height() - 1});
  }
};

}  // namespace

CWndPreview::CWndPreview(QWidget* parent) : QWidget(parent), button_(new PaneButton(this)) {
  // Qt no longer clears the background, so paintEvent has to fill the whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  setMouseTracking(true);
  button_->setFlat(true);
  button_->setText(Utf8(PreviewTexts().Button));
  button_->resize(kPaneButtonWidth, kPaneButtonHeight);
  button_->hide();
  button_->setEnabled(false);
  connect(button_, &QPushButton::clicked, this, [this] {
    // Reset leaves facts_ as it was and a shown folder fills it too, so hasRow_ alone tells
    // whether the node belongs to a chosen row.
    if (hasRow_) emit PreviewRequested(facts_.node);
  });
}

// Reset raises the cancel flag before the wait, so the running worker can stop early. The workers
// run on this object, so none may outlive it.
CWndPreview::~CWndPreview() {
  Reset();
  WaitForRequests();
}

// Drops the row and its picture without waiting for the worker: the worker holds its own reference
// to the request and sees the flag there. The facts, the texts and filled_ stay, and nothing is
// repainted; the callers see to that.
void CWndPreview::Reset() {
  if (current_) {
    current_->cancel = true;
    current_.reset();
  }
  picture_ = QImage();
  pictureSize_ = QSize();
  pictureUnits_.clear();
  hasRow_ = false;
}

// A hidden pane only stores the facts, so no worker is started for a row nobody sees; filled_
// being false makes showEvent do the rest.
void CWndPreview::SetNode(const PaneFacts& facts) {
  Reset();
  filled_ = false;
  facts_ = facts;
  hasRow_ = true;
  if (isVisible()) Fill();
}

// Changes the wording only: the node, the picture and a running request stay, so the picture is
// not produced again.
void CWndPreview::RetextNode(const PaneFacts& facts) {
  if (!hasRow_) return;
  facts_.name = facts.name;
  facts_.sizeText = facts.sizeText;
  facts_.typeName = facts.typeName;
  facts_.dateText = facts.dateText;
  ReloadTexts();
}

void CWndPreview::Clear() {
  Reset();
  ShowWithoutRow();
}

// Shows the open folder's facts when browsing is on, the folder has rows and its facts are known;
// otherwise the placeholder. hasRow_ stays false even while facts_ holds the folder, which keeps
// the button hidden and its click without effect.
void CWndPreview::ShowWithoutRow() {
  button_->hide();
  if (hasRow_) return;
  if (browsing_ && folderHasRows_ && hasFolder_) {
    facts_ = folder_;
    BuildFacts(false);
    Measure();
    placeholder_ = false;
    Layout();
  } else {
    placeholder_ = true;
  }
  update();
}

// Switching off drops the row and cancels its request. Switching on keeps a row that is already
// set.
void CWndPreview::EnableBrowsing(bool browsing) {
  browsing_ = browsing;
  if (!browsing) Clear();
  button_->setEnabled(browsing);
  if (!hasRow_) ShowWithoutRow();
}

void CWndPreview::SetFolderHasRows(bool hasRows) {
  if (hasRows == folderHasRows_) return;
  folderHasRows_ = hasRows;
  if (!hasRow_) ShowWithoutRow();
}

void CWndPreview::SetFolder(const PaneFacts& facts) {
  folder_ = facts;
  // Marked as a folder whatever the caller passed, and without node or properties, so the pane
  // keeps no hold on a row through it.
  folder_.folder = true;
  folder_.node = nullptr;
  folder_.properties.reset();
  hasFolder_ = true;
  if (!hasRow_) ShowWithoutRow();
}

// A folder shown without a row is built anew from folder_, a filled row from its facts with or
// without its picture. A row not filled yet gets the new texts in Fill, and the placeholder reads
// its text when painted.
void CWndPreview::ReloadTexts() {
  button_->setText(Utf8(PreviewTexts().Button));
  if (!hasRow_ && !placeholder_) {
    ShowWithoutRow();
  } else if (hasRow_ && filled_ && !placeholder_) {
    BuildFacts(!picture_.isNull());
    Measure();
    Layout();
  }
  update();
}

QString CWndPreview::PlaceholderText() const {
  if (!browsing_) return Utf8(PreviewTexts().TipOfLoading.value);
  // A folder with rows (a partition root's folders) is not empty: nothing is chosen yet.
  return folderHasRows_ ? QString() : Utf8(PreviewTexts().EmptyDir.value);
}

void CWndPreview::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  Fill();
}

// Runs once per row, guarded by filled_. The facts appear at once with the type and the icon; a
// picture that arrives later replaces them through ApplyResult.
void CWndPreview::Fill() {
  if (filled_) return;
  if (!hasRow_) {
    filled_ = true;
    Clear();
    return;
  }
  // A picture is produced only for a file with properties, while browsing, below the size limit
  // and with a source set. Without a temporary name there is no request either, but the facts are
  // still shown.
  if (!facts_.folder && facts_.hasProperties && browsing_ && facts_.picture && facts_.size < kPanePictureLimit &&
      source_) {
    const std::string path = CTempPathNameSignle::Instance()->NewTempFileName();
    if (!path.empty()) {
      auto request = std::make_shared<Request>();
      request->id = nextId_++;
      request->facts = facts_;
      request->path = path;
      current_ = request;
      // Counted before the thread starts, so the worker's own count down cannot come first and
      // WaitForRequests cannot miss it.
      ++requests_;
      ++started_;
      std::lock_guard<std::mutex> lock(threadsMutex_);
      threads_.emplace_back(request->id, std::thread([this, request] { RunWorker(request); }));
    }
  }
  BuildFacts(false);
  Measure();
  placeholder_ = false;
  Layout();
  update();
  filled_ = true;
}

// Runs on the worker thread and uses the request's own copy of the facts, since the GUI thread may
// change facts_ meanwhile. The result is posted even after a cancel or a failure, because that
// call also gets the thread joined.
void CWndPreview::RunWorker(std::shared_ptr<Request> request) {
  QImage picture;
  QSize size;
  QString units;
  bool ok = false;
  if (!request->cancel)
    ok = source_->ProduceWithUnits(request->facts, request->path, request->cancel, &picture, &size, &units);
  // One file per request, gone whatever happened.
  CTempPathNameSignle::Instance()->DeleteTempFiles(request->path);
  if (request->cancel || picture.isNull() || size.isEmpty()) ok = false;
  const uint64_t id = request->id;
  // Only the GUI thread touches the pane: the result goes there as a value.
  QMetaObject::invokeMethod(
      this,
      [this, id, ok, picture, size, units] {
        {
          std::lock_guard<std::mutex> lock(threadsMutex_);
          finished_.push_back(id);
        }
        // Joined whether or not there is a picture; a thread cannot join itself, so the GUI thread
        // does it here.
        JoinFinished();
        if (ok) ApplyResult(id, picture, size, units);
      },
      Qt::QueuedConnection);
  // Counted down after the post. WaitForRequests still joins the thread after seeing zero, so the
  // pane exists until this line is done.
  --requests_;
}

// The threads are moved out under the lock and joined after it is released. An id whose thread
// WaitForRequests has already taken matches nothing and is simply cleared.
void CWndPreview::JoinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    for (uint64_t id : finished_) {
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->first == id) {
          done.push_back(std::move(it->second));
          threads_.erase(it);
          break;
        }
      }
    }
    finished_.clear();
  }
  // Each has posted its result as its last act: the join ends at once.
  for (std::thread& t : done) t.join();
}

void CWndPreview::WaitForRequests() {
  UiCtrl::GuiWait::until([this] { return requests_.load() == 0; });
  // A count of zero does not mean joined: a worker's queued call may not have run yet. Whatever is
  // left is taken over and joined here.
  std::vector<std::pair<uint64_t, std::thread>> all;
  {
    std::lock_guard<std::mutex> lock(threadsMutex_);
    all.swap(threads_);
    finished_.clear();
  }
  for (auto& [id, t] : all) t.join();
}

void CWndPreview::ApplyResult(uint64_t id, QImage picture, QSize size, QString units) {
  // A late result is dropped: if request 5 was for the row before and request 6 is current, the
  // picture of 5 is not shown.
  if (!current_ || current_->id != id || current_->cancel || !hasRow_) return;
  picture_ = std::move(picture);
  // Set before BuildFacts, which writes the size into the facts.
  pictureSize_ = size;
  pictureUnits_ = std::move(units);
  BuildFacts(true);
  Measure();
  placeholder_ = false;
  Layout();
  update();
}

// Makes the label column, the value column and the tooltip. The name is a line of its own, so
// values_ starts with the second label's value; a state line is added to labels and values alike
// to keep the rows level.
void CWndPreview::BuildFacts(bool withPicture) {
  const PreviewWndValues& v = PreviewTexts();
  const QString third = Utf8(withPicture ? v.Dimension.value : v.Type.value);
  labels_ = QString("%1: \n%2: \n%3: \n%4: ")
                .arg(Utf8(v.Filename.value), Utf8(v.Size.value), third, Utf8(v.Creation.value));
  // Read each time the facts are built: a check made meanwhile (this pane's own picture is
  // recovered first) may have found the file damaged, or whole.
  const uint16_t status = !facts_.folder && facts_.properties ? facts_.properties->GetStatusFlags() : 0;
  // What the scan knows against it coming back whole: said before anything is recovered.
  const FoundFileState known = StateOfFoundFile(!facts_.folder ? facts_.properties.get() : nullptr);
  const FileState fileState = FileStateOf(known);
  fileState_ = fileState;
  const bool doubtful = fileState != FileState::Whole;
  // A carved file written whole that no check has confirmed (its kind's data cannot be checked,
  // or it was not recovered yet): it is not counted as verified. One that goes on past its
  // bytes is told elsewhere.
  const bool notChecked = !facts_.folder && facts_.properties &&
                          facts_.properties->GetPropertiesType() == PROPERTIES_RAW &&
                          !(status & (FILE_STATUS_DAMAGED | FILE_STATUS_CONTENT_CHECKED | FILE_STATUS_INCOMPLETE |
                                      FILE_STATUS_RAW_GROUP));
  const QString state = Utf8(doubtful ? FileStateText(fileState) : v.NotChecked.value);
  if (doubtful || notChecked) labels_ += QString("\n%1: ").arg(Utf8(v.State.value));
  cause_ = doubtful ? Utf8(FileDoubtCause(known.doubt)) : QString();
  // Logged when the facts are built without a picture, so the rebuild for an arriving picture does
  // not repeat it.
  if (doubtful && !withPicture)
    LogInfo("%s: %s: shown as %s", __func__, facts_.name.toUtf8().constData(), FileStateText(fileState).c_str());
  nameLine_ = "   " + facts_.name;
  const QString date = facts_.dateText.isEmpty() ? Utf8(v.Unknown.value) : facts_.dateText;
  QString kind = facts_.typeName;
  if (withPicture) {
    // A picture of 640 by 480 reads "640 x 480", with its units in brackets when there are any.
    kind = QString::asprintf("%d x %d", pictureSize_.width(), pictureSize_.height());
    if (!pictureUnits_.isEmpty()) kind += " (" + pictureUnits_ + ")";
  }
  if (facts_.folder) {
    // The two blank lines stand beside the size and type labels, so the date lands beside the last
    // one.
    values_ = "   \n   \n   " + facts_.dateText;
    tooltip_ = facts_.dateText.isEmpty() ? facts_.name : facts_.name + "\n" + facts_.dateText;
  } else {
    values_ = QString("   %1\n   %2\n   %3").arg(facts_.sizeText, kind, date);
    // One arg call puts in all the texts together, so a file name that contains "%2" is kept as it
    // is.
    tooltip_ = QString("%1\n%2\n%3\n%4").arg(facts_.name, facts_.sizeText, kind, date);
    if (doubtful || notChecked) {
      values_ += "\n   " + state;
      tooltip_ += "\n" + state;
    }
    if (!cause_.isEmpty()) tooltip_ += "\n" + cause_;
  }
}

void CWndPreview::Measure() {
  const QFontMetrics fm(TextFont());
  const QSize labels = TextSize(fm, labels_);
  // The labels have a line for the name and for each value, so their height stands for the whole
  // text block.
  labelWidth_ = labels.width();
  textHeight_ = labels.height();
  const QSize name = TextSize(fm, nameLine_);
  nameHeight_ = name.height();
  valueWidth_ = std::max(name.width(), TextSize(fm, values_).width());
}

void CWndPreview::Layout() {
  PaneLayoutInput in;
  in.width = width();
  in.height = height();
  // The cause stands under the facts: the layout keeps room for both.
  const int cause = CauseHeight();
  // Six pixels separate the facts from the cause, as in CauseRect: a text of 60 and a cause of 28
  // ask for 94.
  in.textHeight = textHeight_ + (cause > 0 ? cause + 6 : 0);
  in.labelWidth = labelWidth_;
  in.valueWidth = valueWidth_;
  in.labelsEmpty = labels_.isEmpty();
  in.placeholder = placeholder_;
  in.hasPicture = !picture_.isNull();
  in.pictureWidth = pictureSize_.width();
  in.pictureHeight = pictureSize_.height();
  const PaneLayoutResult result = LayoutPane(in);
  // When no layout comes out, the last one stays in use and the button is left where it is.
  if (!result.laidOut) return;
  layout_ = result;
  button_->move(layout_.buttonX, layout_.buttonY);
  // The shown folder itself has nothing to preview.
  button_->setVisible(layout_.buttonShown && !placeholder_ && hasRow_);
}

void CWndPreview::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Layout();
}

QIcon CWndPreview::ShownIcon() const {
  // An icon of a name the theme lacks is not null but gives no pixels.
  if (!facts_.icon.isNull() && !facts_.icon.pixmap(QSize(kIconSide, kIconSide)).isNull()) return facts_.icon;
  return style()->standardIcon(facts_.folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon, nullptr, this);
}

QColor FileStateColour(int state) {
  // Another file's bytes in it: red; bytes that may be another's or its own structure: amber.
  return state == static_cast<int>(FileState::Overwritten) ? QColor(200, 30, 30) : QColor(176, 96, 0);
}

int CWndPreview::CauseHeight() const {
  if (cause_.isEmpty() || facts_.folder) return 0;
  const QFontMetrics fm(TextFont());
  const int room = std::max(width() - 2 * kPaneTextMargin, 60);
  return fm.boundingRect(QRect(0, 0, room, 100000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, cause_).height();
}

QRect CWndPreview::CauseRect() const {
  // Follows the labels' left edge but goes no further in than a quarter of the pane, unless the
  // margin is larger: labels at 150 in a pane of 400 put the cause at 100.
  const int left = std::max(kPaneTextMargin, std::min(layout_.labels.l, width() / 4));
  const int top = layout_.labels.t + textHeight_ + 6;
  return QRect(left, top, std::max(width() - left - kPaneTextMargin, 60), std::max(height() - top, 0));
}

QString CWndPreview::TooltipAt(const QPoint& pos) const {
  if (placeholder_ || layout_.values.width() <= 0) return QString();
  // A tip is needed only where the values are cut off: with a text 120 wide, a column of 119 shows
  // none and one of 118 does.
  if (layout_.values.width() + 1 >= valueWidth_) return QString();
  if (!layout_.values.contains(pos.x(), pos.y())) return QString();
  return tooltip_;
}

QString CWndPreview::TooltipHtml(const QString& text) {
  // Escaped first: the other way round the line breaks put in would be escaped as well and show as
  // text.
  return "<qt>" + text.toHtmlEscaped().replace('\n', "<br/>") + "</qt>";
}

bool CWndPreview::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QString text = TooltipAt(help->pos());
    if (text.isEmpty()) {
      // Takes away a tip still showing from another spot of the pane.
      QToolTip::hideText();
      e->ignore();
    } else {
      // Names come from the disk: shown as text, never as markup (an <img> would read a file).
      QToolTip::showText(help->globalPos(), TooltipHtml(text), this);
    }
    return true;
  }
  return QWidget::event(e);
}

void CWndPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const PreviewWndValues& v = PreviewTexts();
  p.fillRect(rect(), Qt::white);
  p.setFont(TextFont());
  p.setPen(FromColorRef(v.crCharNormal));
  if (placeholder_) {
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, PlaceholderText());
    return;
  }
  const UiCtrl::WinRect& r = layout_.picture;
  if (!picture_.isNull()) {
    const QColor shadow(182, 182, 182);
    // The shadow fades over six pixels, from two inside the frame's edge to four outside it.
    QLinearGradient down(0, r.b - 2, 0, r.b + 4);
    down.setColorAt(0, shadow);
    down.setColorAt(1, Qt::white);
    p.setPen(Qt::NoPen);
    p.setBrush(down);
    p.drawPolygon(QPolygon({QPoint(r.l - 2, r.b - 2), QPoint(r.r - 2, r.b - 2), QPoint(r.r + 4, r.b + 4),
                            QPoint(r.l + 4, r.b + 4)}));
    QLinearGradient right(r.r - 2, 0, r.r + 4, 0);
    right.setColorAt(0, shadow);
    right.setColorAt(1, Qt::white);
    p.setBrush(right);
    p.drawPolygon(QPolygon({QPoint(r.r - 2, r.t - 2), QPoint(r.r - 2, r.b - 2), QPoint(r.r + 4, r.b + 4),
                            QPoint(r.r + 4, r.t + 4)}));
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Drawn two pixels up and to the left of the frame, so its right and bottom edges meet the
    // start of the shadows.
    p.drawImage(QRect(r.l - 2, r.t - 2, r.width(), r.height()), picture_);
  } else {
    const QColor border = FromColorRef(v.crIconBorder);
    p.fillRect(QRect(r.l, r.t, r.width(), 1), border);
    p.fillRect(QRect(r.l, r.b - 1, r.width(), 1), border);
    p.fillRect(QRect(r.l, r.t, 1, r.height()), border);
    p.fillRect(QRect(r.r - 1, r.t, 1, r.height()), border);
    // The icon shrinks to fit a small frame and is centred: a side of 32 in a frame 100 wide
    // leaves 34 on the left.
    const int side = std::min(kIconSide, std::min(r.width(), r.height()));
    ShownIcon().paint(&p, QRect(r.l + (r.width() - side) / 2, r.t + (r.height() - side) / 2, side, side));
  }
  if (layout_.labels.width() > 0) {
    // Needed again after a picture: its shadows were drawn without a pen, and text would not show.
    p.setPen(FromColorRef(v.crCharNormal));
    const UiCtrl::WinRect& l = layout_.labels;
    const UiCtrl::WinRect& val = layout_.values;
    p.drawText(QRect(l.l, l.t, l.width(), l.height()), Qt::AlignLeft | Qt::AlignTop, labels_);
    const QFontMetrics fm(p.font());
    // Drawn apart from the values so that it alone is shortened with an ellipsis; the values begin
    // nameHeight_ further down.
    p.drawText(QRect(val.l, val.t, val.width(), nameHeight_), Qt::AlignLeft | Qt::AlignTop,
               // A folder keeps what tells it from its like (a lost partition's number and file
               // system); a file's name its start.
               facts_.folder ? UiCtrl::ElideKeepingEnd(fm, nameLine_, val.width(), Qt::ElideRight)
                             : fm.elidedText(nameLine_, Qt::ElideRight, val.width()));
    p.drawText(QRect(val.l, val.t + nameHeight_, val.width(), textHeight_ - nameHeight_), Qt::AlignLeft | Qt::AlignTop,
               values_);
    if (!cause_.isEmpty() && !facts_.folder) {
      p.setPen(FileStateColour(static_cast<int>(fileState_)));
      p.drawText(CauseRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, cause_);
    }
  }
}

}  // namespace FileSelCtrl
