#include "ui/dialogs/SelExportPathDlg.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPainter>
#include <QTreeView>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/EnumCollectPartition.h"
#include "platform/ExportFolder.h"
#include "platform/Language.h"
#include "platform/OwnLog.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/core/TextFormat.h"
#include "ui/dialogs/ShellFolderModel.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/ResourceManager.h"

namespace UiDialogs {

namespace {

int RefuseText(const std::string& text, int code) {
  UiCtrl::GetPrompts()->MessageBox(nullptr, text, nullptr, UiCtrl::kMbIconExclamation);
  return code;
}

int Refuse(const char* key, int code) { return RefuseText(GetLangString(key), code); }

// Why a folder that exists cannot take the files (err from opening or probing it), in words.
int RefuseFor(int err, int code) {
  switch (err) {
    case EROFS: return Refuse("ExportFolderReadOnly", code);
    case EACCES:
    case EPERM:
      return RefuseText(UiCtrl::FormatLangText("ExportFolderNoPermission", {UiCtrl::TextArg::String(std::strerror(err))}),
                        code);
    case ENOTDIR: return Refuse("ExportNotAFolder", code);
    default: return Refuse("ExportPathInvalid", code);
  }
}

// The machine's root folder itself, judged by the kernel's device and inode (a symlink or "/./"
// to it is the same folder).
bool IsRootFolder(int dirFd) {
  struct stat folder {}, root {};
  return ::fstat(dirFd, &folder) == 0 && ::stat("/", &root) == 0 && folder.st_dev == root.st_dev &&
         folder.st_ino == root.st_ino;
}

}  // namespace

bool AcceptUnsureDestination(const std::string& folder, const DestinationJudgement& judged) {
  WriteLog("[%s] cannot tell whether %s lies on the scanned disk: %s\r\n", __func__, folder.c_str(),
           judged.unsureWhy.c_str());
  return UiCtrl::GetPrompts()->MessageBox(nullptr, GetLangString("ExportMaybeOnScannedDisk"), nullptr,
                                          UiCtrl::kMbYesNo | UiCtrl::kMbIconExclamation) == UiCtrl::kIdOk;
}

bool AcceptSameDiskDestination(const std::string& folder, const DestinationJudgement& judged) {
  WriteLog("[%s] %s lies on %s, beside the scanned area\r\n", __func__, folder.c_str(), judged.sameDisk.c_str());
  const std::string text = UiCtrl::FormatLangText("ExportOnSameDisk", {UiCtrl::TextArg::String(judged.sameDisk)});
  return UiCtrl::GetPrompts()->MessageBox(nullptr, text, nullptr, UiCtrl::kMbYesNo | UiCtrl::kMbIconExclamation) ==
         UiCtrl::kIdOk;
}

bool AcceptDestination(const std::string& folder, const DestinationJudgement& judged) {
  if (judged.verdict == DestinationVerdict::Unsure) return AcceptUnsureDestination(folder, judged);
  if (judged.verdict == DestinationVerdict::SameDisk) return AcceptSameDiskDestination(folder, judged);
  return judged.verdict == DestinationVerdict::Elsewhere;
}

std::string NoSpaceText(uint64_t needed, uint64_t free) {
  const UiCtrl::SizeInUnit n = UiCtrl::SizeWithUnit(needed), f = UiCtrl::SizeWithUnit(free);
  return GetLangString("NoSpaceAvailiable") + " " +
         UiCtrl::FormatLangText("NeededFreeSpace", {UiCtrl::TextArg::Double(n.value), UiCtrl::TextArg::String(n.unit),
                                                    UiCtrl::TextArg::Double(f.value), UiCtrl::TextArg::String(f.unit)});
}

SelExportPathDlg::SelExportPathDlg(QWidget* parent, UiCtrl::ExportFolderRequest request)
    : HomeBaseDialog(kTemplate, parent), request_(std::move(request)) {}

SelExportPathDlg::~SelExportPathDlg() = default;

namespace {
std::string& LastFolder() {
  static std::string folder;
  return folder;
}
}  // namespace

const std::string& SelExportPathDlg::lastFolder() { return LastFolder(); }
void SelExportPathDlg::setLastFolder(const std::string& folder) { LastFolder() = folder; }

bool SelExportPathDlg::OnInitDialog() {
  const bool result = HomeBaseDialog::OnInitDialog();
  LoadSkinSection("SelExportPath");
  SetDefaultItem(kOkId);
  SetCancelItem(kCancelId);
  tree_ = new QTreeView(this);
  tree_->setObjectName(QStringLiteral("CShellTreeCtrl"));
  tree_->setGeometry(kTreeLeft, kTreeTop + clientOrigin().y(), kTreeRight - kTreeLeft, kTreeBottom - kTreeTop);
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setUniformRowHeights(true);
  tree_->setFrameShape(QFrame::NoFrame);
  tree_->setStyleSheet(QStringLiteral("QTreeView { background: white; }"));
  // Only a folder made here is renamed, and only by its editor opened at once or a slow click.
  tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  model_ = new ShellFolderModel(tree_, request_.scannedDisks);
  tree_->setItemDelegate(new ShellFolderDelegate(tree_));
  tree_->setModel(model_);
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  const QFont font = resources.GetFont(16, 100, false);
  const QString label = QString::fromStdString(GetLangString("FolderPath"));
  const int labelWidth = QFontMetrics(font).horizontalAdvance(label);
  pathEdit_ = new QLineEdit(this);
  pathEdit_->setObjectName(QStringLiteral("ExportPathEdit"));
  pathEdit_->setFont(font);
  const int editLeft = kTreeLeft + labelWidth + 8;
  pathEdit_->setGeometry(editLeft, kPathTop + clientOrigin().y(), kTreeRight - editLeft, kPathBottom - kPathTop);
  pathEdit_->show();

  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (followingTyping_) return;
    path_ = model_->pathOf(current).toStdString();
    followingTree_ = true;
    pathEdit_->setText(QString::fromStdString(path_));
    followingTree_ = false;
  });
  connect(model_, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex&) {
    // A folder renamed in place: the path follows its new name.
    if (from == tree_->currentIndex()) {
      path_ = model_->pathOf(from).toStdString();
      followingTree_ = true;
      pathEdit_->setText(QString::fromStdString(path_));
      followingTree_ = false;
    }
  });
  connect(model_, &ShellFolderModel::renameRefused, this, [](const QString&) { Refuse("CannotMakeFolder", -1); },
          Qt::QueuedConnection);
  connect(pathEdit_, &QLineEdit::textEdited, this, [this](const QString& text) {
    path_ = text.trimmed().toStdString();
    // The tree follows what is typed, to the folder once it exists and as far as it does
    // before; the text and its cursor stay the user's.
    if (path_.empty() || path_.front() != '/') return;
    followingTyping_ = true;
    SelectInTree(path_);
    followingTyping_ = false;
  });
  connect(pathEdit_, &QLineEdit::returnPressed, this, [this] { SelectInTree(path_); });

  // Where the last recovery of this run went, else the invoking user's home.
  bool opened = false;
  if (!LastFolder().empty()) {
    bool exact = false;
    const QModelIndex last = model_->indexOfPath(LastFolder(), &exact);
    if (last.isValid() && exact) {
      SelectInTree(LastFolder());
      opened = true;
    }
  }
  // Never "/" or another system folder by default, nor a home on the scanned disk: without a
  // home the user chooses.
  if (!opened) {
    const QModelIndex start = model_->homeIndex();
    if (start.isValid() && !model_->onScannedDisk(start)) tree_->setCurrentIndex(start);
  }
  tree_->show();
  return result;
}

void SelExportPathDlg::setPath(const std::string& path) {
  path_ = path;
  if (pathEdit_) pathEdit_->setText(QString::fromStdString(path));
  SelectInTree(path);
}

void SelExportPathDlg::SelectInTree(const std::string& path) {
  if (!tree_ || !model_) return;
  bool exact = false;
  const QModelIndex at = model_->indexOfPath(path, &exact);
  if (!at.isValid()) return;
  for (QModelIndex up = at.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
  if (exact || followingTyping_) {
    tree_->setCurrentIndex(at);
  } else {
    // A folder still to be made: the tree shows how far it exists, the typed path stays.
    const std::string typed = path_;
    tree_->setCurrentIndex(at);
    path_ = typed;
    followingTree_ = true;
    pathEdit_->setText(QString::fromStdString(typed));
    followingTree_ = false;
  }
  tree_->scrollTo(at);
}

bool SelExportPathDlg::OnNewFolder() {
  QModelIndex parent = tree_->currentIndex();
  if (!parent.isValid()) return Refuse("CannotMakeFolder", -1) == 0;
  // A typed path that exists is where the user means.
  bool exact = false;
  if (!path_.empty() && model_->pathOf(parent).toStdString() != path_) {
    const QModelIndex typed = model_->indexOfPath(path_, &exact);
    if (!typed.isValid() || !exact) return Refuse("CannotMakeFolder", -1) == 0;
    parent = typed;
  }
  QString base = QString::fromStdString(GetLangString("NewFolder"));
  if (base.isEmpty() || base.contains(QLatin1Char('/'))) base = QStringLiteral("New folder");
  int error = 0;
  const QModelIndex made = model_->makeFolder(parent, base, &error);
  if (!made.isValid()) {
    WriteLog("[%s] cannot make a folder in %s: errno %d\r\n", "SelExportPathDlg::OnNewFolder",
             model_->pathOf(parent).toStdString().c_str(), error);
    return Refuse("CannotMakeFolder", -1) == 0;
  }
  tree_->expand(parent);
  tree_->setCurrentIndex(made);
  tree_->scrollTo(made);
  tree_->setFocus();
  tree_->edit(made);
  return true;
}

int SelExportPathDlg::MakeMissingFolder(DirHandle* folder, DestinationJudgement* accepted) {
  DirHandle nearest;
  std::vector<std::string> missing;
  if (OpenNearestFolder(path_, &nearest, &missing) != 0 || missing.empty()) return Refuse("ExportPathInvalid", -1);
  // Making a folder is a write: never on the disk being scanned, and only once the user asked.
  const DestinationJudgement judged = JudgeDestinationAt(nearest.fd(), request_.scannedDisks);
  if (judged.verdict == DestinationVerdict::OnScannedDisk) return Refuse("ExportOnScannedDisk", -5);
  const std::string question = UiCtrl::FormatLangText("ExportFolderMissing", {UiCtrl::TextArg::String(path_)});
  if (UiCtrl::GetPrompts()->MessageBox(nullptr, question, nullptr, UiCtrl::kMbYesNo | 0x20) != UiCtrl::kIdOk)
    return -8;
  if (!AcceptDestination(path_, judged)) return -6;
  *accepted = judged;
  const ScopedCreatedOwner owner(OwnerForFolderAt(nearest.fd()));
  const int err = MakeFoldersAt(nearest.fd(), missing, folder);
  if (err) {
    WriteLog("[%s] cannot make %s: errno %d\r\n", __func__, path_.c_str(), err);
    return err == EROFS || err == EACCES || err == EPERM ? RefuseFor(err, -1) : Refuse("CannotMakeFolder", -1);
  }
  return 0;
}

int SelExportPathDlg::CheckExportPath() {
  if (path_.empty() || path_.front() != '/') return Refuse("ExportPathInvalid", -2);
  // Opened once: the folder judged is the folder the recovery writes into.
  DirHandle folder;
  // What the user already agreed to for the folder's file system, when it had to be made.
  DestinationJudgement accepted;
  const int opened = OpenChosenFolder(path_, &folder);
  if (opened == ENOENT) {
    if (const int made = MakeMissingFolder(&folder, &accepted)) return made;
  } else if (opened != 0) {
    return RefuseFor(opened, -1);
  }
  // The machine's root folder would take the run's folder beside the system's own.
  if (IsRootFolder(folder.fd())) return Refuse("ExportRootRefused", -7);
  uint64_t needed = 0;
  if (!request_.checkedBytes || !request_.checkedBytes(needed)) return -3;
  const DestinationJudgement judged = JudgeDestinationAt(folder.fd(), request_.scannedDisks);
  if (judged.verdict == DestinationVerdict::OnScannedDisk) return Refuse("ExportOnScannedDisk", -5);
  const bool asked = judged.verdict == accepted.verdict && judged.sameDisk == accepted.sameDisk;
  if (!asked && !AcceptDestination(path_, judged)) return -6;
  // Only a folder judged clear of the scanned disk is tried for writing.
  if (const int err = ProbeFolderWritableAt(folder.fd())) return RefuseFor(err, -1);
  uint64_t free = 0;
  if (GetDriveFreeBytes(path_, free) != 0) free = 0;
  if (needed > free) return RefuseText(NoSpaceText(needed, free), -4);
  if (request_.folder) *request_.folder = std::move(folder);
  return 0;
}

void SelExportPathDlg::OnCommand(int id) {
  switch (id) {
    case kCancelId: done(UiCtrl::kIdCancel); return;
    case kNewFolderId: OnNewFolder(); return;
    case kOkId:
      if (CheckExportPath() != 0) return;
      LastFolder() = path_;
      if (request_.exportPath) *request_.exportPath = path_;
      done(UiCtrl::kIdOk);
      return;
    default: HomeBaseDialog::OnCommand(id); break;
  }
}

int SelExportPathDlg::DrawBackground(QPainter& painter) {
  HomeBaseDialog::DrawBackground(painter);
  painter.fillRect(QRect(20, 15, 562 - 20, kTreeBottom + 2 - 15), QColor(0xC4, 0xC4, 0xC4));
  return FillDialogFooter(painter);
}

int SelExportPathDlg::DrawContent(QPainter& p) {
  UiCtrl::CUIResourceManager& resources = *UiCtrl::CUIResourceManager::Instance();
  const QImage hint = resources.LoadPicture(UiCtrl::kPicDestinationHint);
  if (!hint.isNull()) resources.DrawPicture(&p, hint, 22, 250, 38, 266, 0);
  p.save();
  p.setFont(resources.GetFont(16, 100, false));
  p.setPen(QColor(0x54, 0x54, 0x54));
  p.drawText(QRect(kTreeLeft, kPathTop, kTreeRight - kTreeLeft, kPathBottom - kPathTop),
             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(GetLangString("FolderPath")));
  // The warning beside its picture, on two lines where one does not hold it: wrapped where the
  // language lets a line break (at spaces; in Japanese between characters, though not before
  // a closing mark), never inside a word.
  p.drawText(QRect(40, 250, 530, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
             QString::fromStdString(GetLangString("DontSaveInSrc")));
  p.restore();
  return HomeBaseDialog::DrawContent(p);
}

}  // namespace UiDialogs
