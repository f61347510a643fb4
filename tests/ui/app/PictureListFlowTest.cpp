// The found-file lists through the real main window: a quick scan of the FAT image of deleted
// pictures, then the folder "pics" clicked in the path tree and worked in the right pane as a
// person would: rows, sorting, checks, the icon view with thumbnails, a tooltip and the menu's
// recovery. The image's truth is pictures.listing beside it.

#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "engine/EnumCollectPartition.h"
#include "engine/RecoveryGraph.h"
#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/IconManager.h"
#include "filesel/model/NodeManager.h"
#include "filesel/views/BrowserBitmaps.h"
#include "filesel/views/ButtonEx.h"
#include "filesel/views/Containers.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/IconView.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/ListActions.h"
#include "filesel/views/RightView.h"
#include "filesel/views/SkinHeaderView.h"
#include "filesel/views/SkinScrollBar.h"
#include "filesel/views/TreeCtrl.h"
#include "filesel/views/ViewModeStrip.h"
#include "fs/volume/FileSystems.h"
#include "platform/DriveTable.h"
#include "platform/TempFiles.h"
#include "tests/support/PartitionTestKit.h"
#include "tests/support/TempDir.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MainWindowFlow.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TargetTiles.h"
#include "tests/ui/support/TestPage.h"
#include "ui/app/QorUIDlg.h"
#include "ui/app/WizardPages.h"
#include "uikit/core/Messages.h"
#include "ui/pages/GuiScanWaiter.h"
#include "ui/pages/RecoveryGraphWnd.h"
#include "ui/pages/SelDataLostPartitionWnd.h"
#include "ui/pages/SelFileTypeWnd.h"
#include "uikit/skin/UiMessageEvent.h"

using namespace UiApp;
using namespace testsupport;
using namespace FileSelCtrl;

namespace {

[[maybe_unused]] const bool kFileSystemsInstalled = (InstallFileSystemAnalyzers(), true);

// Answers boxes with OK, ends wait tips at once, chooses "Recovery" from a menu and notes the
// file a recovery would save.
class FlowPrompts : public UiCtrl::IPrompts {
 public:
  int MessageBox(QWidget*, const std::string&, const char*, int, const char*) override { return UiCtrl::kIdOk; }
  int WaitTip(QWidget*, const UiCtrl::WaitTipRequest&) override { return 1; }
  int PopupMenu(QWidget*, const std::vector<UiCtrl::MenuEntry>& entries, int, int) override {
    menus.push_back(entries);
    return ListActions::ID_FILESEL_RECOVERY;
  }
  // The page's recovery of one file asks where to save it; no answer ends it there.
  std::string SaveFile(QWidget*, const UiCtrl::FileDialogRequest& request) override {
    saved.push_back(request.name);
    return {};
  }
  std::vector<std::vector<UiCtrl::MenuEntry>> menus;
  std::vector<std::string> saved;
};

// Stands between the browser and the page, noting the recoveries it passes on.
class NotingSink : public IFileSelCtrlSink {
 public:
  explicit NotingSink(IFileSelCtrlSink* page) : page_(page) {}
  void OnCheckStateChanged(bool any) override { page_->OnCheckStateChanged(any); }
  void OnSearchClosed() override { page_->OnSearchClosed(); }
  void GetScanDevice(IStorageDevice** out) override { page_->GetScanDevice(out); }
  void RecoverFile(CFileNode* node) override {
    recovered.push_back(node);
    page_->RecoverFile(node);
  }
  std::vector<CFileNode*> recovered;

 private:
  IFileSelCtrlSink* page_;
};

struct Listed {
  int64_t size = 0;
  QSize thumbnail;  // invalid: none
};

// The name a quick scan gives a deleted file: a long name whole, an 8.3 name (kept in the case
// its entry's case bits give) with its lost first letter shown as "#".
std::string Found(const std::string& name) {
  const size_t dot = name.rfind('.');
  const bool shortName = dot != std::string::npos && dot <= 8 && name.size() - dot - 1 <= 3;
  if (!shortName) return name;
  return "#" + name.substr(1);
}

// By the name the browser shows.
std::map<std::string, Listed> ReadListing() {
  std::map<std::string, Listed> out;
  std::ifstream in(SELVO_FIXTURES_DIR "/pictures/pictures.listing");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, size, thumb;
    std::getline(fields, name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, thumb, '\t');
    Listed l;
    l.size = std::stoll(size);
    const size_t x = thumb.find('x');
    if (x != std::string::npos) l.thumbnail = QSize(std::stoi(thumb.substr(0, x)), std::stoi(thumb.substr(x + 1)));
    out[Found(name)] = l;
  }
  return out;
}

class PictureListFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallFlowBrowser(browser_, prompts_);
    image_ = tmp_.file("pictures.img");
    ASSERT_GT(targetstest::DecompressXzToFile(SELVO_FIXTURES_DIR "/pictures/pictures.img.xz", image_), 0u);
    InstallDriveTable(ParseDriveList(image_));
  }
  void TearDown() override {
    window_.reset();
    ReleaseFlowBrowser(browser_);
  }

  void ScanToTheEnd() {
    bool shown = false, reached = false;
    OpenMainWindow(window_, pages_, &shown);
    if (!shown) return;
    ClickThroughToTheScan(*window_, pages_, "PICTURES", {}, &reached);
    if (!reached) return;
    UiCtrl::RecoveryGraphWnd* page = pages_.scan();
    ASSERT_TRUE(PumpUntil([&] { return ScanShownEnded(page); }, 60000));
    ASSERT_TRUE(PumpUntil([&] { return manager_->PendingCount() == 0; }));
    RunPosted();
  }

  CFileSelCtrlContainer* Top() { return ScanBrowser(pages_); }
  RightView& Right() { return *static_cast<RightView*>(Top()->rightView()); }
  FileListModel& List() { return *Top()->listModel(); }

  // The tree item of "pics" under the volume's root, scrolled into view.
  QModelIndex Pics() {
    CFileTreeCtrl* tree = Top()->leftView()->tree(0);
    BrowserTreeModel& model = *tree->Model();
    std::vector<QModelIndex> stack{model.RootIndex()};
    while (!stack.empty()) {
      const QModelIndex at = stack.back();
      stack.pop_back();
      for (int r = 0; r < model.rowCount(at); ++r) {
        const QModelIndex c = model.index(r, 0, at);
        if (model.LabelOf(c).startsWith("pics")) {
          for (QModelIndex p = at; p.isValid(); p = p.parent()) tree->expand(p);
          tree->scrollTo(c);
          return c;
        }
        stack.push_back(c);
      }
    }
    return {};
  }

  std::string Text(int row, int column) {
    return List().data(List().index(row, column)).toString().toStdString();
  }
  int RowOf(const std::string& name) {
    for (int r = 0; r < List().rowCount(); ++r)
      if (Text(r, COL_NAME) == name) return r;
    return -1;
  }
  std::vector<int64_t> SizesInRowOrder() {
    std::vector<int64_t> out;
    for (int r = 0; r < List().rowCount(); ++r) out.push_back(listing_.at(Text(r, COL_NAME)).size);
    return out;
  }
  void ClickSection(int section) {
    SkinHeaderView& h = *Right().details()->skinHeader();
    const QPoint at(h.sectionViewportPosition(section) + h.sectionSize(section) / 2, h.height() / 2);
    MoveTo(h.viewport(), at);
    QTest::mouseClick(h.viewport(), Qt::LeftButton, {}, at);
    RunPosted();
  }

  ShippedDir dir_;
  TempDir tmp_;
  FlowPrompts prompts_;
  UiCtrl::IPrompts* before_ = nullptr;
  std::unique_ptr<CFileVirtualNodeManager> manager_;
  std::unique_ptr<CFileSelCtrlConfig> config_;
  const FlowBrowser browser_{before_, manager_, config_, /*pictures=*/true};
  WizardPages pages_;
  std::unique_ptr<CQorUIDlg> window_;
  std::string image_;
  const std::map<std::string, Listed> listing_ = ReadListing();
};

TEST_F(PictureListFlowTest, TheDeletedPicturesAreListedSortedCheckedAndShownAsThumbnails) {
  ASSERT_EQ(listing_.size(), 11u);
  ScanToTheEnd();
  UiCtrl::RecoveryGraphWnd* page = pages_.scan();
  NotingSink sink(page);
  page->browser()->SetSink(&sink);

  // "pics" clicked in the path tree: its files on the right, as the listing has them.
  CFileTreeCtrl* tree = Top()->leftView()->tree(0);
  const QModelIndex pics = Pics();
  ASSERT_TRUE(pics.isValid());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(pics).center());
  ASSERT_TRUE(PumpUntil([&] {
    if (List().rowCount() != 11) return false;
    for (int r = 0; r < 11; ++r)
      if (List().data(List().index(r, 0), FileListModel::LoadingRole).toBool()) return false;
    return true;
  })) << List().rowCount();
  RunPosted();
  FileDetailsView& details = *Right().details();
  EXPECT_TRUE(details.isVisible());
  std::set<std::string> names;
  std::set<std::string> dates;
  for (int r = 0; r < 11; ++r) {
    const std::string name = Text(r, COL_NAME);
    names.insert(name);
    SCOPED_TRACE(name);
    ASSERT_TRUE(listing_.count(name));
    EXPECT_EQ(Text(r, COL_SIZE), FileSizeText(listing_.at(name).size).toStdString());
    EXPECT_FALSE(Text(r, COL_TYPE).empty());
    dates.insert(Text(r, COL_DATE));
    EXPECT_TRUE(List().data(List().index(r, 0), FileListModel::DeletedRole).toBool());
  }
  EXPECT_EQ(names.size(), 11u);
  EXPECT_EQ(Text(RowOf(Found("wide.png")), COL_SIZE), "0.98 KB");
  EXPECT_EQ(Text(RowOf("big_picture.jpg"), COL_SIZE), "19.00 MB");
  EXPECT_EQ(Text(RowOf(Found("wide.png")), COL_TYPE), Text(RowOf(Found("huge.png")), COL_TYPE));
  EXPECT_NE(Text(RowOf(Found("wide.png")), COL_TYPE), Text(RowOf(Found("notes.txt")), COL_TYPE));
  ASSERT_EQ(dates.size(), 1u) << "the image's files share one time";
  EXPECT_NE(*dates.begin(), "Unknown");
  EXPECT_NE(dates.begin()->find("21"), std::string::npos) << *dates.begin();

  // Details without the pane, so every column shows; then sorting by the header: Size up,
  // Size down, then Name takes the arrow.
  EXPECT_TRUE(Right().paneShown()) << "browsing starts with the pane";
  QTest::mouseClick(Right().strip()->button(ID_VIEW_DETAILS), Qt::LeftButton);
  RunPosted();
  EXPECT_FALSE(Right().paneShown());
  SkinHeaderView& header = *details.skinHeader();
  ClickSection(COL_SIZE);
  EXPECT_EQ(header.sortMark(COL_SIZE), SkinHeaderView::Ascending);
  std::vector<int64_t> sizes = SizesInRowOrder();
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  ClickSection(COL_SIZE);
  EXPECT_EQ(header.sortMark(COL_SIZE), SkinHeaderView::Descending);
  sizes = SizesInRowOrder();
  EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
  ClickSection(COL_NAME);
  EXPECT_EQ(header.sortMark(COL_SIZE), SkinHeaderView::NoSort);
  EXPECT_EQ(header.sortMark(COL_NAME), SkinHeaderView::Ascending);

  // Found files come checked. The header's box unchecks them all and Recover goes grey; one
  // row's box checks that row, the header's box turns mixed and Recover comes back; from mixed
  // the header's box unchecks all, and once more checks every row and "pics" in the tree.
  auto checkOf = [&](int row) { return List().data(List().index(row, 0), FileListModel::CheckRole).toInt(); };
  auto clickHeaderBox = [&] {
    MoveTo(header.viewport(), header.checkBoxRect().center());
    QTest::mouseClick(header.viewport(), Qt::LeftButton, {}, header.checkBoxRect().center());
    RunPosted();
  };
  auto treeCheck = [&] { return tree->Model()->data(Pics(), kCheckStateRole).toInt(); };
  EXPECT_EQ(header.checkMark(), FILE_CHECK_CHECKED);
  clickHeaderBox();
  for (int r = 0; r < 11; ++r) EXPECT_EQ(checkOf(r), FILE_CHECK_UNCHECKED) << r;
  ASSERT_TRUE(PumpUntil([&] { return !page->recoverItem()->enabled(); }));
  QTest::mouseClick(details.viewport(), Qt::LeftButton, {}, details.checkBoxRect(0).center());
  RunPosted();
  EXPECT_EQ(checkOf(0), FILE_CHECK_CHECKED);
  EXPECT_EQ(checkOf(1), FILE_CHECK_UNCHECKED);
  EXPECT_EQ(header.checkMark(), FILE_CHECK_PARTLY);
  ASSERT_TRUE(PumpUntil([&] { return page->recoverItem()->enabled(); }));
  ASSERT_TRUE(PumpUntil([&] { return treeCheck() == FILE_CHECK_PARTLY; })) << treeCheck();
  SaveShot(*page, "scan-page-pictures-details.png");
  clickHeaderBox();
  EXPECT_EQ(checkOf(0), FILE_CHECK_UNCHECKED);
  clickHeaderBox();
  for (int r = 0; r < 11; ++r) EXPECT_EQ(checkOf(r), FILE_CHECK_CHECKED) << r;
  EXPECT_EQ(header.checkMark(), FILE_CHECK_CHECKED);
  ASSERT_TRUE(PumpUntil([&] { return treeCheck() == FILE_CHECK_CHECKED; })) << treeCheck();

  // A cut name shows whole in its tooltip, once the pointer rested 600 ms.
  EXPECT_EQ(details.viewport()->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, details.viewport()), 600);
  const int longRow = RowOf(std::string(86, 'l') + ".png");
  ASSERT_GE(longRow, 0);
  const QRect cell = details.visualRect(List().index(longRow, COL_NAME));
  QHelpEvent help(QEvent::ToolTip, cell.center(), details.viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(details.viewport(), &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_NE(QToolTip::text().toStdString().find(std::string(86, 'l') + ".png"), std::string::npos);
  QToolTip::hideText();

  // The menu's "Recovery" on the selected file reaches the page with its node.
  details.selectRow(RowOf(Found("photo.jpg")));
  FileList_Item* photo = List().list()->GetItem(RowOf(Found("photo.jpg")));
  ASSERT_NE(photo, nullptr);
  CFileNode* photoNode = photo->FileNode;
  photo->Release();
  const QPoint at = details.visualRect(List().index(RowOf(Found("photo.jpg")), COL_TYPE)).center();
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, details.viewport()->mapToGlobal(at));
  QApplication::sendEvent(details.viewport(), &menu);
  RunPosted();
  ASSERT_EQ(prompts_.menus.size(), 1u);
  EXPECT_EQ(sink.recovered, std::vector<CFileNode*>{photoNode});
  EXPECT_EQ(prompts_.saved, std::vector<std::string>{Found("photo.jpg")});

  // Large icons: the "Select all" box shows every row checked; thumbnails at the listing's sizes
  // (the 19 MiB ".jpg" from the picture embedded in it) and the TIFF, none for the text named
  // ".jpg" and the PNG whose header claims 40,000 x 40,000.
  QTest::mouseClick(Right().strip()->button(ID_VIEW_LARGEICONS), Qt::LeftButton);
  RunPosted();
  FileIconView& icons = *Right().icons();
  ASSERT_TRUE(icons.isVisible());
  EXPECT_FALSE(details.isVisible());
  EXPECT_EQ(Right().iconStrip()->checkMark(), FILE_CHECK_CHECKED);
  auto thumbnailOf = [&](const std::string& name) {
    return List().data(List().index(RowOf(name), 0), FileListModel::ThumbnailRole).value<QImage>();
  };
  for (const auto& [name, l] : listing_) {
    if (!l.thumbnail.isValid()) continue;
    SCOPED_TRACE(name);
    EXPECT_TRUE(PumpUntil([&] { return thumbnailOf(name).size() == l.thumbnail; })) << thumbnailOf(name).size().width();
  }
  CFileListData& list = *List().list();
  ASSERT_TRUE(PumpUntil([&] { return list.Thumbnails().QueueSize() == 0; }));
  list.Thumbnails().WaitNoWork();
  RunPosted();
  for (const auto& [name, l] : listing_) {
    if (!l.thumbnail.isValid()) {
      EXPECT_TRUE(thumbnailOf(name).isNull()) << name;
    }
  }

  // Every cell carries the lost-file mark of a deleted file, at (2, 95) of its box.
  const QImage mark = GetBrowserBitmaps().LostFile.Frame(0);
  ASSERT_FALSE(mark.isNull());
  QPoint inMark(-1, -1);
  for (int y = 0; y < mark.height() && inMark.x() < 0; ++y)
    for (int x = 0; x < mark.width(); ++x)
      if (qAlpha(mark.pixel(x, y)) == 255) {
        inMark = QPoint(x, y);
        break;
      }
  ASSERT_GE(inMark.x(), 0);
  const QImage shot = icons.viewport()->grab().toImage();
  for (const char* name : {"fake.jpg", "notes.txt", "wide.png"}) {
    const QRect box = IconCellDelegate::box(icons.visualRect(List().index(RowOf(Found(name)), 0)));
    EXPECT_EQ(shot.pixel(box.topLeft() + QPoint(2, 95) + inMark), mark.pixel(inMark)) << name;
  }
  SaveShot(*page, "scan-page-pictures-icons.png");

  // A narrow right pane holds two cells a row, so the icons scroll: dragging the skinned bar's
  // thumb down moves the first visible cell down the list.
  Top()->ApplyLayout(true, Top()->width() - 1 - 330);
  RunPosted();
  auto* bar = qobject_cast<SkinScrollBar*>(icons.verticalScrollBar());
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->isVisible());
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(icons.firstVisibleRow(), 0);
  const QPoint grip = bar->partRect(SkinScrollBar::Thumb).center();
  MoveTo(bar, grip);
  Press(bar, grip);
  MoveTo(bar, grip + QPoint(0, 200), Qt::LeftButton);
  Release(bar, grip + QPoint(0, 200));
  RunPosted();
  EXPECT_GT(bar->value(), 0);
  EXPECT_GE(icons.firstVisibleRow(), 2);

  // Whatever was recovered for the thumbnails is gone again.
  const QString temp = QString::fromStdString(CTempPathNameSignle::Instance()->Folder());
  if (!temp.isEmpty()) {
    EXPECT_TRUE(QDir(temp).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty())
        << temp.toStdString();
  }

  // A reset of the browser (a deep scan, Home) takes the rows off at once: the found files
  // behind them may go as soon as it returns.
  page->browser()->Reset();
  EXPECT_EQ(List().rowCount(), 0);

  window_->close();
  RunPosted();
  EXPECT_FALSE(CFileSelCtrl::HasInstance());
}

}  // namespace
