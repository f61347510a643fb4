#include "filesel/views/RightView.h"

#include <QItemSelectionModel>
#include <QMouseEvent>

#include "filesel/model/FileListData.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/NodeManager.h"
#include "filesel/model/PictureExtensions.h"
#include "filesel/preview/PreviewMessages.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/IconView.h"
#include "filesel/views/ListActions.h"
#include "filesel/views/PanePictures.h"
#include "filesel/views/SkinHeaderView.h"
#include "filesel/views/ViewModeStrip.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/Language.h"
#include "uikit/skin/UiMessageEvent.h"

namespace FileSelCtrl {

namespace {
QColor FromColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
}  // namespace

RightView::RightView(FileListModel* model, const RightViewSkin& skin, const PublicResourceValues& values,
                     const std::string& resourceDir, QWidget* parent)
    : CWndRightView(parent),
      model_(model),
      skin_(skin),
      values_(values),
      band_(values.CommandWidth),
      stripHeight_(skin.iconStripHeight),
      gap_(values.SplitterWidth) {
  setObjectName(QStringLiteral("CWndRightView"));
  strip_ = new ViewModeStrip(values, skin.buttonPos, this);
  details_ = new FileDetailsView(this);
  icons_ = new FileIconView(this);
  iconStrip_ = new IconCommandStrip(this);
  preview_ = new CWndPreview(this);
  preview_->setObjectName(QStringLiteral("CWndPreview"));
  pictures_ = std::make_unique<PanePictureSource>();
  preview_->SetPictureSource(pictures_.get());
  preview_->hide();

  DetailsColours colours;
  colours.evenRow = FromColorRef(skin.background1);
  colours.oddRow = FromColorRef(skin.background2);
  colours.selected = FromColorRef(skin.selected);
  colours.text = FromColorRef(skin.listCharColor);
  details_->setColours(colours);
  icons_->setColours(colours);
  model_->setTextColor(colours.text);
  HeaderColours header;
  header.text = FromColorRef(skin.headerCharColor);
  header.normal = FromColorRef(skin.headerNormal);
  header.hover = FromColorRef(skin.headerHover);
  header.itemBorder = FromColorRef(skin.headerItemBorder);
  header.clickBorder = FromColorRef(skin.headerClickBorder);
  details_->skinHeader()->setColours(header);
  IconStripColours stripColours;
  stripColours.top = FromColorRef(skin.iconBg1);
  stripColours.bottom = FromColorRef(skin.iconBg2);
  stripColours.border = FromColorRef(skin.iconBorder);
  stripColours.text = header.text;
  iconStrip_->setColours(stripColours);
  iconStrip_->setFixedHeight(stripHeight_);

  details_->setListModel(model_);
  icons_->setListModel(model_);
  // Only the columns of the table; the rest are hidden.
  const auto columns = skin.ActiveColumns();
  for (int c = 0; c < COL_COUNT; ++c) {
    if (c < static_cast<int>(columns.size())) {
      details_->skinHeader()->resizeSection(c, columns[static_cast<size_t>(c)].width);
      details_->setColumnHidden(c, false);
    } else {
      details_->setColumnHidden(c, true);
    }
  }
  details_->setColumnHidden(COL_PATH, true);  // until the search's list is shown
  hasPathColumn_ = static_cast<int>(columns.size()) > COL_PATH;
  icons_->hide();
  iconStrip_->hide();

  connect(strip_, &ViewModeStrip::modeChosen, this, [this](bool details, bool pane) {
    ShowPreviewPane(pane);
    SetListMode(details);
  });
  connect(model_, &FileListModel::selectAllMarkChanged, iconStrip_, &IconCommandStrip::setCheckMark);
  connect(model_, &FileListModel::selectAllEnabledChanged, iconStrip_, &IconCommandStrip::enableSelectAll);
  connect(iconStrip_, &IconCommandStrip::checkAllRequested, this, [this](bool check) { model_->checkAll(check); });
  // The selected row goes to the pane; its Preview button takes it down the road. Only the view
  // on show speaks for the pane: the hidden one keeps a current row of its own (the end of a
  // listing moves it), which a switch of views carries over.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(details_), static_cast<QAbstractItemView*>(icons_)})
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this, view](const QModelIndex& index) {
      if (!view->isHidden()) ShowListRow(index);
    });
  connect(details_, &FileDetailsView::previewCleared, this, &RightView::ClearPreview);
  connect(icons_, &FileIconView::previewCleared, this, &RightView::ClearPreview);
  connect(preview_, &CWndPreview::PreviewRequested, this, [this](void*) { PreviewCurrent(); });
  // The pane calls a folder empty only when the list has no row; while none of its rows is
  // chosen it shows the folder itself.
  auto rowsChanged = [this] {
    const bool rows = model_->rowCount() > 0;
    if (rows) preview_->SetFolder(ShownFolderFacts());
    preview_->SetFolderHasRows(rows);
  };
  connect(model_, &QAbstractItemModel::modelReset, this, rowsChanged);
  connect(model_, &QAbstractItemModel::rowsInserted, this, rowsChanged);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
  connect(model_, &FileListModel::listFilled, this, rowsChanged);
  // Double click, Enter and the context menu of both views.
  ListActions::Hooks hooks;
  hooks.preview = [this](FileList_Item* row) { PreviewFile(row); };
  hooks.sink = [this] { return sink(); };
  new ListActions(details_, model_, hooks);
  new ListActions(icons_, model_, hooks);
  // Made after the views, so it outlives them when the right view goes.
  QStyle* tips = NewListTipStyle(this);
  details_->viewport()->setStyle(tips);
  icons_->viewport()->setStyle(tips);
  LoadImageExtensions(resourceDir);
  ReloadTexts();
}

void RightView::ReloadTexts() {
  const PreviewWndValues& texts = PreviewTexts();
  const auto utf8 = [](const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); };
  QStringList headings;
  for (const FileListColumn& column : skin_.columns) headings << utf8(column.heading);
  model_->setHeadings(headings);
  model_->setLoadingText(utf8(skin_.tipOfLoading));
  model_->setUnknownDateText(utf8(texts.Unknown.value));
  details_->setEmptyTexts(utf8(texts.EmptyDir.value), utf8(texts.TipOfLoading.value));
  icons_->setEmptyTexts(utf8(texts.EmptyDir.value), utf8(texts.TipOfLoading.value));
  iconStrip_->setText(utf8(skin_.selectAll));
  strip_->setTips(values_);
  // The chosen row's type, date and size in the new language; its picture stays.
  if (paneRow_) preview_->RetextNode(PaneFactsOf(paneRow_));
  preview_->ReloadTexts();
  details_->viewport()->update();
  icons_->viewport()->update();
}

RightView::~RightView() {
  // The pane's workers recover through our picture source: they end before it goes.
  delete preview_;
  preview_ = nullptr;
  if (paneRow_) paneRow_->Release();
}

QWidget* RightView::pane() const { return preview_; }

void RightView::ShowListRow(const QModelIndex& index) {
  CFileListData* list = model_->list();
  FileList_Item* row = index.isValid() && list ? list->GetItem(index.row()) : nullptr;
  SetPreviewNode(row);
  if (row) row->Release();
}

void RightView::SetPreviewNode(FileList_Item* row) {
  if (row) row->AddRef();
  if (paneRow_) paneRow_->Release();
  paneRow_ = row;
  if (!row) {
    preview_->Clear();
    return;
  }
  IStorageDevice* device = nullptr;
  if (IFileSelCtrlSink* host = sink()) host->GetScanDevice(&device);
  pictures_->SetDevice(device);
  preview_->SetNode(PaneFactsOf(row));
}

PaneFacts RightView::PaneFactsOf(FileList_Item* row) const {
  PaneFacts facts;
  IFileProperties* props = row->FileNode ? row->FileNode->GetProperties() : nullptr;
  facts.folder = row->FolderNode != nullptr || !row->FileNode;
  facts.hasProperties = props != nullptr;
  facts.name = QString::fromStdString(row->Name);
  facts.node = row->FileNode ? static_cast<void*>(row->FileNode) : static_cast<void*>(row->FolderNode);
  if (props) {
    props->AddRef();
    facts.properties = std::shared_ptr<IFileProperties>(props, [](IFileProperties* p) { p->Release(); });
  }
  if (!facts.folder) {
    facts.size = props && props->GetFileSize() > 0 ? static_cast<uint64_t>(props->GetFileSize()) : 0;
    facts.picture = props && IsImageFileName(props->GetName()) == 1;
    facts.sizeText = FileSizeText(row->Size);
    if (row->DateValid) facts.dateText = FileDateText(row->Date);
    if (const IconRecord* type = row->TypeRecord) {
      facts.typeName = QString::fromStdString(type->TypeName(CurrentLanguageId()));
      // As the list draws it: a theme has few exact types, the generic one stands in.
      facts.icon = BrowserIcons::Instance().ByName(type->IconName);
    }
  } else {
    facts.icon = BrowserIcons::Instance().ByName(kFolderIconName);
    // A folder's own time where its file system keeps one, as its row shows it.
    if (row->DateValid) facts.dateText = FileDateText(row->Date);
  }
  return facts;
}

PaneFacts RightView::ShownFolderFacts() const {
  PaneFacts facts;
  facts.folder = true;
  facts.hasProperties = false;
  facts.icon = BrowserIcons::Instance().ByName(kFolderIconName);
  if (manager_) {
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    if (CBindingNode* shown = manager_->GetShownFolder()) facts.name = QString::fromStdString(shown->GetText());
  }
  return facts;
}

void RightView::PreviewCurrent() {
  if (!paneRow_) return;
  // The road may replace the pane's row (a folder row selects its folder): keep ours.
  FileList_Item* row = paneRow_;
  row->AddRef();
  PreviewFile(row);
  row->Release();
}

bool RightView::event(QEvent* event) {
  if (event->type() == UiCtrl::UiMessageEvent::eventType()) {
    const auto* message = static_cast<UiCtrl::UiMessageEvent*>(event);
    if (message->msg == WM_FILESEL_RECOVER_NODE) {
      recoverNode(reinterpret_cast<CFileNode*>(message->lParam));
      return true;
    }
  }
  return CWndRightView::event(event);
}

void RightView::EnableBrowsing(bool browsing) {
  model_->EnableCheck(browsing);
  if (browsing && model_->rowCount() > 0) preview_->SetFolder(ShownFolderFacts());
  preview_->EnableBrowsing(browsing);
  iconStrip_->setCheckEnabled(browsing);
  strip_->setBrowsing(browsing);
  if (browsing && model_->list()) {
    const int state = model_->list()->GetListCheckState();
    details_->skinHeader()->setCheckMark(state);
    iconStrip_->setCheckMark(state);
  }
}

int RightView::GetMinWidth() const { return paneShown_ ? preview_->width() + gap_ + kMinListWidth : kMinListWidth; }

int RightView::ClampSplitter(int requested) {
  if (rect().isEmpty()) return requested;
  int result = requested < kMinListWidth ? kMinListWidth : requested;
  if (width() - requested < kMinPaneWidth) result = width() - kMinPaneWidth;
  return result;
}

void RightView::ApplyLayout(bool fromDrag, int position) {
  if (rect().isEmpty()) return;
  const int W = width(), H = height();
  if (fromDrag) {
    if (position < kMinListWidth || W - position < kMinPaneWidth) return;
    splitter_ = position;
    paneWidth_ = W - splitter_;
  } else if (splitter_ == 0) {
    splitter_ = W - kMinPaneWidth;
    paneWidth_ = kMinPaneWidth;
  } else {
    splitter_ = std::max(W - paneWidth_, kMinListWidth);
  }
  strip_->setGeometry(0, 0, W, band_);
  const int listWidth = paneShown_ ? splitter_ : W;
  details_->setGeometry(0, band_, listWidth, H - band_);
  iconStrip_->setGeometry(0, band_, listWidth, stripHeight_);
  icons_->setGeometry(0, band_ + stripHeight_, listWidth, H - band_ - stripHeight_);
  if (paneShown_) {
    preview_->setGeometry(splitter_ + gap_, band_, W - splitter_ - gap_, H - band_);
    preview_->update();
  }
}

void RightView::ShowPreviewPane(bool show) {
  if (show == paneShown_) return;
  // The top window widens a right pane too narrow for the list and the preview side by side.
  if (show)
    if (auto* top = qobject_cast<CFileSelCtrlContainer*>(parentWidget())) top->EnsurePreviewRoom();
  preview_->setVisible(show);
  paneShown_ = show;
  ApplyLayout(false, 0);
  if (!details_->isVisible() && icons_->currentIndex().isValid())
    icons_->scrollTo(icons_->currentIndex(), QAbstractItemView::EnsureVisible);
}

void RightView::SetListMode(bool details) {
  if (details) {
    if (!icons_->isVisible() && details_->isVisible()) return;
    const QModelIndex selected = icons_->currentIndex();
    details_->show();
    icons_->hide();
    iconStrip_->hide();
    if (selected.isValid()) {
      details_->selectRow(selected.row());
      details_->scrollTo(model_->index(selected.row(), 0));
    }
    if (model_->list()) details_->skinHeader()->setCheckMark(model_->list()->GetListCheckState());
  } else {
    if (!details_->isVisible() && icons_->isVisible()) return;
    const QModelIndex selected = details_->currentIndex();
    icons_->show();
    iconStrip_->show();
    details_->hide();
    if (selected.isValid()) {
      icons_->setCurrentIndex(model_->index(selected.row(), COL_NAME));
      icons_->scrollTo(model_->index(selected.row(), COL_NAME));
    }
    if (model_->list()) iconStrip_->setCheckMark(model_->list()->GetListCheckState());
  }
}

IFileSelCtrlSink* RightView::sink() const {
  if (sink_) return sink_;
  return manager_ ? manager_->GetFileSelCtrlSink() : nullptr;
}

void RightView::recoverNode(CFileNode* node) {
  IFileSelCtrlSink* host = sink();
  if (!node || !host) return;
  host->RecoverFile(node);
}

void RightView::ClearPreview() { SetPreviewNode(nullptr); }

void RightView::Reset() {
  // The rows go now, not when the posted count arrives: the nodes behind them may be freed as
  // soon as the reset returns. So may the pane's: its workers end first.
  model_->dropRows();
  ClearPreview();
  preview_->WaitForRequests();
}

void RightView::SetSearchMode(bool on) {
  CWndRightView::SetSearchMode(on);
  // By the mode asked for, not the manager's current list: the top window may switch before
  // the manager does, and the manager then finds the view already moved.
  if (manager_) model_->setList(on ? &manager_->SearchList() : &manager_->FolderList());
  // A search's hits come from every folder: the list says where each is.
  details_->setColumnHidden(COL_PATH, !on || !hasPathColumn_);
}

void RightView::resizeEvent(QResizeEvent*) { ApplyLayout(false, 0); }

void RightView::mousePressEvent(QMouseEvent* event) {
  const int x = event->position().toPoint().x();
  if (paneShown_ && event->button() == Qt::LeftButton && x >= splitter_ - 2 && x <= splitter_ + gap_ + 2)
    dragging_ = true;
}

void RightView::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) ApplyLayout(true, event->position().toPoint().x());
}

void RightView::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace FileSelCtrl
