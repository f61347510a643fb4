#include "ui/dialogs/SelExportPathDlg.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QTreeView>

#include "engine/EnumCollectPartition.h"
#include "platform/ExportFolder.h"
#include "platform/Language.h"
#include "ui/core/LanguageConfig.h"
#include "ui/core/Messages.h"
#include "ui/core/SkinPictures.h"
#include "ui/dialogs/ShellFolderModel.h"
#include "ui/skin/QtConvert.h"
#include "ui/skin/ResourceManager.h"

namespace UiDialogs {

namespace {

int Refuse(const char* key, int code) {
  UiCtrl::GetPrompts()->MessageBox(nullptr, GetLangString(key), nullptr, UiCtrl::kMbIconExclamation);
  return code;
}

}  // namespace

SelExportPathDlg::SelExportPathDlg(QWidget* parent, UiCtrl::ExportFolderRequest request)
    : HomeBaseDialog(kTemplate, parent), request_(std::move(request)) {}

SelExportPathDlg::~SelExportPathDlg() = default;

bool SelExportPathDlg::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("SelExportPath");
  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("CShellTreeCtrl"));
  tree_->setGeometry(kTreeLeft, kTreeTop + clientOrigin().y(), kTreeRight - kTreeLeft, kTreeBottom - kTreeTop);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setUniformRowHeights(true);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setStyleSheet(QStringLiteral("QTreeView { background: white; }"));
  model_ = new ShellFolderModel(tree_);
  tree_->setItemDelegate(new ShellFolderDelegate(tree_));
  tree_->setModel(model_);
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { path_ = model_->pathOf(current).toStdString(); });
  QModelIndex start = model_->homeIndex();
  if (!start.isValid()) start = model_->index(0, 0);
  if (start.isValid()) {
    tree_->setCurrentIndex(start);
    path_ = model_->pathOf(start).toStdString();
  }
  tree_->show();
  return result;
}

int SelExportPathDlg::CheckExportPath() {
  if (path_.size() < 2 && path_ != "/") return Refuse("ExportPathInvalid", -2);
  if (path_.front() != '/') return Refuse("ExportPathInvalid", -2);
  if (ProbeFolderWritable(path_) != 0) return Refuse("ExportPathInvalid", -1);
  uint64_t needed = 0;
  if (!request_.checkedBytes || !request_.checkedBytes(needed)) return -3;
  for (const ScannedDisk& area : request_.scannedDisks)
    if (FolderIsOnScannedDisk(path_, area)) return Refuse("ExportOnScannedDisk", -5);
  uint64_t free = 0;
  if (GetDriveFreeBytes(path_, free) != 0) free = 0;
  if (needed > free) return Refuse("NoSpaceAvailiable", -4);
  return 0;
}

void SelExportPathDlg::OnCommand(int id) {
  switch (id) {
    case kCancelId: done(UiCtrl::kIdCancel); return;
    case kOkId:
      if (CheckExportPath() != 0) return;
      if (request_.exportPath) *request_.exportPath = path_;
      done(UiCtrl::kIdOk);
      return;
    default: HomeBaseDialog::OnCommand(id); break;
  }
}

int SelExportPathDlg::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  painter.fillRect(QRect(20, 15, 562 - 20, 241 - 15), QColor(0xC4, 0xC4, 0xC4));
  return FillDialogFooter(painter);
}

int SelExportPathDlg::DrawContent(QPainter& p) {
  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  const QImage hint = resources.LoadPicture(UiCtrl::kPicDestinationHint);
  if (!hint.isNull()) resources.DrawPicture(&p, hint, 22, 250, 38, 266, 0);
  p.save();
  p.setFont(resources.GetFont(16, 100, false));
  p.setPen(QColor(0x54, 0x54, 0x54));
  const QString text = QString::fromStdString(GetLangString("DontSaveInSrc"));
  const QFontMetrics metrics(p.font());
  if (UiCtrl::CLanguageConfig::Instance().GetLanguage() == 4) {
    const int first = static_cast<int>(text.size() * 7 / 8);
    p.drawText(QRect(40, 250, 530, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(text.left(first), Qt::ElideRight, 530));
    p.drawText(QRect(40, 270, 530, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(text.mid(first), Qt::ElideRight, 530));
  } else {
    p.drawText(QRect(40, 250, 530, 20), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               metrics.elidedText(text, Qt::ElideRight, 530));
  }
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

}  // namespace UiDialogs
