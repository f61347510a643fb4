// The right pane: the view-mode strip, the switch between the views, the splitter, the skin's
// columns and the recovery request of the preview dialog.

#include <QTest>
#include <tinyxml.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "filesel/views/BrowserBitmaps.h"
#include "filesel/views/ButtonEx.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/IconView.h"
#include "filesel/views/RightView.h"
#include "filesel/model/PictureExtensions.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/views/ViewModeStrip.h"
#include "platform/TempFiles.h"
#include "tests/filesel/views/ViewTestKit.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Host that keeps each node handed to RecoverFile, in call order and without taking ownership, so
// a test can compare the list with what the view was asked to recover.
class RecoveringHost : public RecordingHost {
 public:
  void RecoverFile(CFileNode* node) override { recovered.push_back(node); }
  std::vector<CFileNode*> recovered;
};

class RightViewTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    for (int i = 0; i < 4; ++i) engine_.File(root_, "f" + std::to_string(i) + ".txt");
    model_.setList(&M().FolderList());
  }
  // Builds the view on the shared model, which SetUp has already given the folder list. The 1000
  // by 600 size is the base of the splitter arithmetic in the tests below, so changing it here
  // means changing their numbers too.
  std::unique_ptr<RightView> Make(const RightViewSkin& skin = {}) {
    auto view = std::make_unique<RightView>(&model_, skin, PublicResourceValues{}, resource_.dirWithSlash());
    view->resize(1000, 600);
    view->show();
    return view;
  }
  bool Held(RightView& v, int command) { return v.strip()->button(command)->isHeld(); }
};

TEST_F(RightViewTest, TheStripsButtonsSitRightAligned) {
  // The strip is 700 wide and keeps 140 for its buttons, so the first starts at 700 - 140 = 560.
  // Each next one is 28 further, a 27-pixel button plus a gap of one: 588, then 616. A 20-pixel
  // button in a 32-pixel strip leaves 12, hence the top of 6.
  ViewModeStrip strip{PublicResourceValues{}, 140};
  strip.resize(700, 32);
  strip.show();
  EXPECT_EQ(strip.button(ID_VIEW_LARGEICONS)->pos(), QPoint(560, 6));
  EXPECT_EQ(strip.button(ID_VIEW_DETAILS)->pos(), QPoint(588, 6));
  EXPECT_EQ(strip.button(ID_VIEW_PREVIEWPANE)->pos(), QPoint(616, 6));
  EXPECT_EQ(strip.button(ID_VIEW_DETAILS)->size(), QSize(27, 20));
}

TEST_F(RightViewTest, ScanningAllowsOnlyDetailsAndBrowsingShowsThePane) {
  auto v = Make();
  EXPECT_TRUE(Held(*v, ID_VIEW_DETAILS));
  EXPECT_FALSE(v->paneShown());
  v->EnableBrowsing(false);
  EXPECT_TRUE(Held(*v, ID_VIEW_DETAILS));
  EXPECT_FALSE(v->strip()->button(ID_VIEW_PREVIEWPANE)->isEnabled());
  EXPECT_FALSE(v->strip()->button(ID_VIEW_LARGEICONS)->isEnabled());
  // Qt delivers no mouse press to a disabled widget, so the click must leave both the pane and the
  // drawn cell as they were.
  QTest::mouseClick(v->strip()->button(ID_VIEW_PREVIEWPANE), Qt::LeftButton);
  EXPECT_FALSE(v->paneShown()) << "a greyed button does nothing";
  EXPECT_EQ(v->strip()->button(ID_VIEW_PREVIEWPANE)->currentCell(), CButtonEx::CellDisabled);

  // Browsing turns the pane on by itself. The preview button is then the held one although the
  // details list is still what stands beside the pane, so a visible details view does not imply a
  // held details button.
  v->EnableBrowsing(true);
  EXPECT_TRUE(v->paneShown());
  EXPECT_TRUE(Held(*v, ID_VIEW_PREVIEWPANE));
  EXPECT_FALSE(Held(*v, ID_VIEW_DETAILS));
  EXPECT_TRUE(v->details()->isVisible());

  QTest::mouseClick(v->strip()->button(ID_VIEW_LARGEICONS), Qt::LeftButton);
  EXPECT_FALSE(v->paneShown()) << "large icons hide the pane";
  EXPECT_TRUE(v->icons()->isVisible());
  EXPECT_TRUE(v->iconStrip()->isVisible());
  EXPECT_FALSE(v->details()->isVisible());
  EXPECT_TRUE(Held(*v, ID_VIEW_LARGEICONS));
}

TEST_F(RightViewTest, TheSplitterKeepsBothSidesAndThePaneItsWidth) {
  auto v = Make();
  v->EnableBrowsing(true);
  // The pane's share is 275: the splitter stands at 725, one pixel is the bar, and the pane fills
  // x 726 to the right edge with 274. Its top of 32 leaves room for the strip, so its height is
  // 568.
  EXPECT_EQ(v->splitterPosition(), 1000 - 275);
  EXPECT_EQ(v->pane()->geometry(), QRect(1000 - 275 + 1, 32, 274, 600 - 32));
  EXPECT_EQ(v->details()->width(), 725);
  // A position that breaks a minimum is refused, not moved to the nearest allowed one: 50 is below
  // 55, and 800 would leave just 200 on the right. Both times the splitter stays at 725.
  v->ApplyLayout(true, 50);  // the list would be narrower than 55
  EXPECT_EQ(v->splitterPosition(), 725);
  v->ApplyLayout(true, 800);  // the pane would be narrower than 275
  EXPECT_EQ(v->splitterPosition(), 725);
  v->ApplyLayout(true, 500);
  EXPECT_EQ(v->paneWidth(), 500);
  // A resize is absorbed by the list: the pane had 1000 - 500 = 500, so the splitter moves to 1200
  // - 500 = 700.
  v->resize(1200, 600);
  EXPECT_EQ(v->splitterPosition(), 700) << "the pane keeps its width";
  // Unlike ApplyLayout, ClampSplitter answers with the nearest allowed position: 10 becomes 55,
  // and 1100 becomes 925 at the new width of 1200.
  EXPECT_EQ(v->ClampSplitter(10), 55);
  EXPECT_EQ(v->ClampSplitter(1100), 1200 - 275);
  EXPECT_EQ(v->GetMinWidth(), v->pane()->width() + 1 + 55);
}

TEST_F(RightViewTest, SwitchingViewsCarriesTheSelection) {
  auto v = Make();
  v->EnableBrowsing(true);
  Show(Partition(root_));
  v->details()->selectRow(2);
  // The two views have separate current rows, so each switch has to copy the row across. Different
  // rows, 2 and then 3, show that the copy works in both directions and is not a leftover.
  v->SetListMode(false);
  EXPECT_EQ(v->icons()->currentIndex().row(), 2);
  v->icons()->setCurrentIndex(model_.index(3, 0));
  v->SetListMode(true);
  EXPECT_EQ(v->details()->currentIndex().row(), 3);
}

// The end of a listing comes after its rows. A row chosen in between, in either view, stays the
// pane's row: the hidden view moving to the first row must not take the pane with it.
TEST_F(RightViewTest, ThePaneKeepsTheChosenRowWhenTheListingEnds) {
  auto v = Make();
  v->EnableBrowsing(true);
  Show(Partition(root_));
  ASSERT_GE(model_.rowCount(), 4);
  // Gives an empty name while the pane has no facts, so an emptied pane fails the comparison
  // instead of dereferencing null.
  const auto paneName = [&] { return v->preview()->facts() ? v->preview()->facts()->name : QString(); };
  const auto rowName = [&](int row) { return model_.data(model_.index(row, COL_NAME)).toString(); };
  struct Case {
    bool details;
    int row;
  };
  // The second case picks another row than the first, so the pane still showing row 2 from the
  // details pass cannot satisfy the icon pass.
  for (const Case c : {Case{true, 2}, Case{false, 3}}) {
    SCOPED_TRACE(c.details ? "details" : "large icons");
    v->SetListMode(c.details);
    QAbstractItemView* shown = c.details ? static_cast<QAbstractItemView*>(v->details()) : v->icons();
    QAbstractItemView* hidden = c.details ? static_cast<QAbstractItemView*>(v->icons()) : v->details();
    // As after a fresh listing's rows: the hidden view has no row yet.
    hidden->selectionModel()->clear();
    // Clearing the hidden view's selection model also dropped its current index. The row is
    // therefore chosen in the shown view alone, and the assert proves that the pane followed it
    // before the listing ends.
    shown->setCurrentIndex(model_.index(c.row, COL_NAME));
    ASSERT_EQ(paneName(), rowName(c.row));
    emit model_.listFilled(false);
    Pump();
    EXPECT_EQ(shown->currentIndex().row(), c.row);
    EXPECT_EQ(paneName(), rowName(c.row));
  }
  // The hidden view's own current row is not the pane's.
  v->details()->setCurrentIndex(model_.index(1, COL_NAME));
  // The loop ended with the large icons shown on row 3, so moving the hidden details view to row 1
  // must not reach the pane.
  EXPECT_EQ(paneName(), rowName(3));
}

TEST_F(RightViewTest, ASkinColumnWithoutWidthEndsTheTable) {
  TiXmlDocument doc;
  // Column2 has a name but no width, which ends the table there: the name column stays and the
  // columns from COL_DATE on are hidden. The skin is read before Make because the view takes it in
  // its constructor.
  doc.Parse("<Skin><FileListCtrl><Column2 Name=\"When\"/></FileListCtrl></Skin>");
  RightViewSkin skin;
  ReadRightViewSkin(doc.RootElement(), skin);
  auto v = Make(skin);
  EXPECT_FALSE(v->details()->isColumnHidden(COL_NAME));
  for (int c = COL_DATE; c < COL_COUNT; ++c) EXPECT_TRUE(v->details()->isColumnHidden(c)) << c;
}

TEST_F(RightViewTest, TheDialogsRecoveryGoesToTheHost) {
  auto v = Make();
  RecoveringHost host;
  v->setSink(&host);
  // A null node is dropped before it gets to the host; a real one is passed on exactly once.
  v->recoverNode(nullptr);
  EXPECT_TRUE(host.recovered.empty());
  CFileNode* node = engine_.File(root_, "x.txt");
  v->recoverNode(node);
  EXPECT_EQ(host.recovered, std::vector<CFileNode*>{node});
}

// Hands out a device it does not own; the pointer stays null until the test sets it.
class DeviceHost : public RecordingHost {
 public:
  void GetScanDevice(IStorageDevice** out) override { *out = device; }
  IStorageDevice* device = nullptr;
};

class NoPicture : public IImageDecoder {
 public:
  std::shared_ptr<const ThumbnailPicture> DecodeThumbnail(const std::string&) override { return nullptr; }
};

// Opening the Search tab moves the pane to the search results at once, even while a thumbnail
// of the folder is still being recovered (a big picture takes long); closing it comes back.
TEST_F(RightViewTest, TheSearchModeSwitchesListsWithoutWaitingForAPictureInWork) {
  ImageExtensionList().Load(resource_.file("FileType.xml"));
  testsupport::MemDevice device(std::vector<uint8_t>(512));
  DeviceHost host;
  host.device = &device;
  M().SetFileSelCtrlSink(&host);
  NoPicture decoder;
  testsupport::TempDir tempBase;
  CTempPathNameSignle temp(tempBase.path());
  std::atomic<bool> entered{false}, release{false};
  ThumbnailServices services;
  services.decoder = &decoder;
  services.temp = &temp;
  // Stands in for a long recovery: it reports that it has begun, then holds its thread until
  // release is set, and finally returns false. The flags are atomic because they are shared
  // between this thread, the test and the watchdog.
  services.recover = [&](IFileRecoverCallback*, IStorageDevice*, CFileNode*, const std::string&) {
    entered.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  CFileListData& folder = M().FolderList();
  // The services must be in place before SetPaused(false) lets the thumbnail work run, or the
  // blocking recover function would not be the one called.
  folder.Thumbnails().SetServices(services);
  engine_.File(root_, "big.png");
  auto v = Make();
  v->setManager(&M());
  Show(Partition(root_));
  folder.SetPaused(false);
  // Without this wait the switch could happen before any recovery is in progress, and the test
  // would prove nothing.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return entered.load(); }));

  std::atomic<bool> switched{false};
  // Sets release after 3000 sleeps of a millisecond, or sooner once the switch is done. A switch
  // that waits for the recovery then ends in a failed expectation instead of hanging the test.
  std::thread watchdog([&] {
    for (int i = 0; i < 3000 && !switched.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release.store(true);
  });
  v->SetSearchMode(true);
  EXPECT_FALSE(release.load()) << "the switch waited for the picture in work";
  // Must follow the check of release: set earlier, it would let the watchdog release the recovery
  // and make a good switch look like a blocked one.
  switched.store(true);
  watchdog.join();
  // The model is attached to one list at a time: the search list now points to it and the folder
  // list to nothing, and closing the search reverses this.
  EXPECT_EQ(model_.list(), &M().SearchList());
  EXPECT_EQ(M().SearchList().GetView(), &model_);
  EXPECT_EQ(folder.GetView(), nullptr);
  v->SetSearchMode(false);
  EXPECT_EQ(model_.list(), &folder);
  EXPECT_EQ(M().SearchList().GetView(), nullptr);
  // The recover function holds entered and release by reference, so the work has to finish before
  // these locals go out of scope.
  folder.Thumbnails().WaitNoWork();
}

}  // namespace
}  // namespace browsertest

namespace browsertest {
namespace {

// The strips the generator draws for the right pane, at the sizes the skin file names.
TEST(BrowserStrips, TheGeneratorDrawsEveryStripTheRightPaneLoads) {
  // The widths are whole numbers of cells: 108 is four button cells of 27, and 81 is nine slider
  // cells of 9.
  const struct {
    const char* name;
    QSize size;
  } strips[] = {
      {"LostFile.bmp", {9, 16}},      {"Arrange.bmp", {36, 8}},         {"view_row.bmp", {108, 20}},
      {"view_list.bmp", {108, 20}},    {"view_preview.bmp", {108, 20}},  {"slider_normal.bmp", {81, 9}},
      {"slider_hover.bmp", {81, 9}},   {"slider_press.bmp", {81, 9}},
  };
  for (const auto& s : strips) {
    // An image that cannot be loaded has size 0 by 0, so a missing strip fails here under its own
    // name.
    const QImage image(QString(SELVO_SHIPPED_RESOURCE) + "Eng/" + s.name);
    EXPECT_EQ(image.size(), s.size) << s.name;
  }
  // The deleted-file mark is the first 9-pixel cell: the whole mark lies in it (a mark drawn
  // beside that cell showed as a sliver).
  CImageStrip lost;
  lost.Load(std::string(SELVO_SHIPPED_RESOURCE) + "Eng/LostFile.bmp", 9, 0xFF00FFu);
  const QImage cell = lost.Frame(0);
  // The alpha test matters: the magenta key colour has red 255 and green 0, so background that was
  // not made transparent would count as red.
  int red = 0;
  for (int y = 0; y < cell.height(); ++y)
    for (int x = 0; x < cell.width(); ++x)
      if (const QColor c = cell.pixelColor(x, y); c.alpha() > 0 && c.red() > 150 && c.green() < 100) ++red;
  EXPECT_GE(red, 12);
}

}  // namespace
}  // namespace browsertest
