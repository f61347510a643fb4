// The browser's top window, left view and tab strip on the offscreen platform: the splitter's
// pixel rules and drag, the search layout, tab switching and the drawn strip.

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "filesel/model/FileSelCtrl.h"
#include "filesel/model/NodeManager.h"
#include "filesel/views/ButtonEx.h"
#include "filesel/views/Containers.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/IconView.h"
#include "filesel/views/LeftView.h"
#include "filesel/views/RightView.h"
#include "filesel/views/SkinScrollBar.h"
#include "filesel/views/StateTree.h"
#include "filesel/views/TabCtrl.h"
#include "filesel/views/TreeCtrl.h"
#include "filesel/views/ViewModeStrip.h"
#include "filesel/preview/WndPreview.h"
#include "tests/support/TempDir.h"
#include "tests/ui/support/MouseSend.h"
#include "uikit/skin/QtConvert.h"

namespace FileSelCtrl {
namespace {

using testsupport::MoveTo;
using testsupport::RunPosted;
using testsupport::Press;
using testsupport::Release;

// Stands in for the program around the browser: it offers no scan device and counts how often a
// search is reported closed. The facade keeps a pointer to it, so the fixture declares it before
// facade_ and it is destroyed after.
class RecordingHost : public IFileSelCtrlSink {
 public:
  void OnCheckStateChanged(bool) override {}
  void OnSearchClosed() override { ++searchClosed; }
  void GetScanDevice(IStorageDevice** out) override { *out = nullptr; }
  void RecoverFile(CFileNode*) override {}
  int searchClosed = 0;
};

// Runs the real manager, configuration and windows inside a shown page. A test may change width_
// or rightMinimum_ and call SetUp again to rebuild everything with the new values. Members are
// destroyed in reverse order, so facade_ stays last, after all it points to.
class BrowserWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // On a second SetUp the old facade must go before the manager it points to is replaced.
    facade_.reset();
    CFileVirtualNodeManager::Options o;
    o.resourceDir = SELVO_SHIPPED_RESOURCE;
    // A fixed clock keeps results independent of the day the test runs. The manager gets the
    // address, so now_ must outlive it.
    o.now = &now_;
    manager_ = std::make_unique<CFileVirtualNodeManager>(o);
    config_ = std::make_unique<CFileSelCtrlConfig>(SELVO_SHIPPED_RESOURCE);
    CFileSelCtrl::Setup s;
    s.manager = manager_.get();
    s.config = config_.get();
    // Reads rightMinimum_ when it is run, not when it is written here, so the value has to be set
    // before SetUp is called.
    s.windows = [this](CFileSelCtrl& f) -> std::unique_ptr<IBrowserWindows> {
      auto w = std::make_unique<BrowserWindows>(f.Manager(), *config_);
      // At zero the container keeps its own right view, which other tests cast to RightView. A
      // minimum swaps in a plain CWndRightView, for which that cast would give null.
      if (rightMinimum_) {
        auto* right = new CWndRightView();
        right->SetMinWidth(rightMinimum_);
        w->container()->SetRightView(right);
      }
      return w;
    };
    Make(s);
  }
  // Replaces the facade and lays it out at width_ by 572. The sink is set before Create, so the
  // host is in place from the first window on.
  void Make(CFileSelCtrl::Setup s) {
    facade_.reset();
    facade_ = std::make_unique<CFileSelCtrl>(std::move(s));
    facade_->SetSink(&host_);
    page_.resize(1000, 700);
    page_.show();
    ASSERT_TRUE(facade_->Create(&page_, {}, 1023));
    facade_->MoveWindow({0, 0, width_, 572});
  }
  // The same order as in SetUp: the facade lets go of the manager before the manager is deleted.
  void TearDown() override {
    facade_.reset();
    manager_.reset();
  }
  CFileSelCtrlContainer* Top() {
    // The cast holds because every window factory in this fixture and its tests returns a
    // BrowserWindows.
    return static_cast<BrowserWindows*>(facade_->Windows())->container();
  }
  CWndLeftView* Left() { return Top()->leftView(); }
  const TabStripModel& Tabs() { return Left()->tabCtrl()->model(); }

  LocalTime now_{2026, 12, 14, 10, 0, 0, 0};
  std::unique_ptr<CFileVirtualNodeManager> manager_;
  std::unique_ptr<CFileSelCtrlConfig> config_;
  RecordingHost host_;
  QWidget page_;
  std::unique_ptr<CFileSelCtrl> facade_;
  int width_ = 1000;
  int rightMinimum_ = 0;
};

// Across, 240 for the left view, 1 for the bar and 759 for the right view make 1000. Down, 571
// rows and the line's single row make 572.
TEST_F(BrowserWindowsTest, TheFirstLayoutSplitsAt240AndTheBottomLineTakesTheLastRow) {
  CFileSelCtrlContainer* top = Top();
  EXPECT_EQ(top->leftView()->geometry(), QRect(0, 0, 240, 571));
  EXPECT_EQ(top->rightView()->geometry(), QRect(241, 0, 759, 571));
  EXPECT_EQ(top->bottomLine()->geometry(), QRect(0, 571, 1000, 1));
  // The trees sit under the strip; only the path tree shows.
  EXPECT_EQ(Left()->tabCtrl()->geometry(), QRect(0, 0, 240, 32));
  // The strip's 32 rows and the tree's 539 fill the left view's 571.
  EXPECT_EQ(Left()->tree(0)->geometry(), QRect(0, 32, 240, 539));
  EXPECT_TRUE(Left()->tree(0)->isVisible());
  EXPECT_FALSE(Left()->tree(1)->isVisible());
  // For the three trees the tab id is the tree's index plus one: tab 1 shows tree(0) and tab 3
  // shows tree(2). Id 4 is "Search" and has no tree.
  EXPECT_EQ(Left()->currentTabId(), 1);
  // The skin's scroll bars on the trees and the right pane's lists, "SBSize" thick.
  std::vector<QAbstractScrollArea*> scrolled{Left()->tree(0), Left()->tree(1), Left()->tree(2)};
  auto* right = qobject_cast<RightView*>(top->rightView());
  ASSERT_NE(right, nullptr);
  scrolled.push_back(right->details());
  scrolled.push_back(right->icons());
  for (QAbstractScrollArea* area : scrolled) {
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
      // The cast gives null for an ordinary QScrollBar, so an area whose bars were never replaced
      // fails here by name.
      auto* skinned = qobject_cast<SkinScrollBar*>(bar);
      ASSERT_NE(skinned, nullptr) << area->objectName().toStdString();
      EXPECT_EQ(skinned->thickness(), top->skin().ScrollBarSize);
    }
  }
}

// In the middle case the window is 600 wide and the right view wants 400. Asking for 500 stops at
// 198, which leaves the right view 600 - 198 - 1 = 401.
TEST_F(BrowserWindowsTest, ADragIsClampedWhileMovingAndAppliedOnRelease) {
  CFileSelCtrlContainer* top = Top();
  struct Case {
    const char* what;
    int minimum;
    int width;
    int dragTo;
    int tracker;
    int splitter;
  } cases[] = {
      {"too far left", 0, 1000, 20, 55, 55},
      {"right view keeps its minimum", 400, 600, 500, 198, 198},
      {"free", 0, 1000, 300, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rightMinimum_ = c.minimum;
    width_ = c.width;
    // Rebuilds the browser with this case's sizes. The container from before is deleted with its
    // facade, so top has to be fetched again.
    SetUp();
    top = Top();
    // The pointer comes onto the bar first, which sets the anchor; only then does the press start
    // the drag.
    MoveTo(top, {240, 100});
    EXPECT_EQ(top->hoverAnchor(), 240);
    Press(top, {241, 100});
    ASSERT_TRUE(top->dragging());
    MoveTo(top, {c.dragTo, 100}, Qt::LeftButton);
    // The tracker follows the pointer itself, with no offset kept from the press: pressed at 241
    // and moved to 300, it stands at 300. The views are measured only after the release.
    EXPECT_EQ(top->dragPosition(), c.tracker);
    EXPECT_EQ(top->trackerRect().left(), c.tracker);
    Release(top, {c.dragTo, 100});
    EXPECT_FALSE(top->dragging());
    EXPECT_EQ(top->splitterPosition(), c.splitter);
    EXPECT_EQ(top->leftView()->width(), c.splitter);
    EXPECT_TRUE(top->trackerRect().isEmpty());
  }
}

// The bar is held by grabbing the mouse, and an anchor of -1 means it is not held. The distance
// counts from the anchor, the point where the pointer came on.
TEST_F(BrowserWindowsTest, TheBarIsHeldOnlyWithinSixPixelsOfWhereThePointerCameOn) {
  CFileSelCtrlContainer* top = Top();
  MoveTo(top, {240, 100});
  MoveTo(top, {246, 100});  // 6 away: still held
  EXPECT_EQ(top->hoverAnchor(), 240);
  MoveTo(top, {247, 100});  // 7 away: let go
  EXPECT_EQ(top->hoverAnchor(), -1);
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  MoveTo(top, {240, 100});
  EXPECT_EQ(QWidget::mouseGrabber(), top);
  // The press is 4 pixels from the anchor, not on the bar's own column, and still starts a drag
  // because the grab is in force. The release gives the mouse back.
  Press(top, {244, 100});
  EXPECT_TRUE(top->dragging());
  Release(top, {244, 100});
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST_F(BrowserWindowsTest, PreviewRoomWidensOnlyAPaneNarrowerThan330) {
  CFileSelCtrlContainer* top = Top();
  // The splitter position is the width less the bar and the wanted right pane: 1000 - 1 - 330 =
  // 669.
  top->ApplyLayout(true, 1000 - 1 - 330);  // right pane exactly 330
  top->EnsurePreviewRoom();
  EXPECT_EQ(top->rightView()->width(), 330);
  // At 329 the pane is one pixel short, and it is widened to 331, not 330: the splitter goes from
  // 670 to 668.
  top->ApplyLayout(true, 1000 - 1 - 329);
  top->EnsurePreviewRoom();
  EXPECT_EQ(top->rightView()->width(), 331);
}

// The test never calls EnsurePreviewRoom itself, so the extra room has to come from the change of
// mode. Starting from 200 puts the pane well below the 330 it needs.
TEST_F(BrowserWindowsTest, ShowingThePreviewPaneMakesRoomForIt) {
  CFileSelCtrlContainer* top = Top();
  facade_->SetScanning(true);  // details alone
  RunPosted();
  top->ApplyLayout(true, 1000 - 1 - 200);
  ASSERT_EQ(top->rightView()->width(), 200);
  facade_->SetScanning(false);  // browsing brings the pane
  RunPosted();
  EXPECT_GE(top->rightView()->width(), 330);
}

// Each resize moves the views but leaves the redraw to the timer. The test calls the timer's
// handler directly rather than waiting, and the handler must also stop the timer, or a second
// redraw would follow.
TEST_F(BrowserWindowsTest, ThreeRelayoutsWithinTheDelayGiveOneRedraw) {
  CFileSelCtrlContainer* top = Top();
  const int before = top->redrawCount();
  for (int i = 0; i < 3; ++i) facade_->MoveWindow({0, 0, 900 + i, 572});
  EXPECT_TRUE(top->relayoutTimer().isActive());
  EXPECT_EQ(top->redrawCount(), before);
  top->onRelayoutTimer();
  EXPECT_EQ(top->redrawCount(), before + 1);
  EXPECT_FALSE(top->relayoutTimer().isActive());
}

// The strip and the pane are set one after the other, and the active index is the tree's, so tab 3
// gives 2.
TEST_F(BrowserWindowsTest, TheSearchTabSwitchesLayoutsAndClosingReturnsToTheLastTreeTab) {
  // The date tree was the last one shown.
  Left()->tabCtrl()->SelectItem(3, true);
  Left()->SelectTab(3);
  EXPECT_TRUE(Left()->tree(2)->isVisible());
  EXPECT_EQ(ActiveTreeIndex.load(), 2);

  EXPECT_TRUE(facade_->SearchByName("nothing"));
  EXPECT_TRUE(Left()->searchChosen());
  // The left view shrinks to a strip 500 wide and 32 high, while the right view starts at the top
  // left corner and takes all 572 rows. Only the resize further down leaves the last row to the
  // bottom line: 499 of 500.
  EXPECT_EQ(Left()->geometry(), QRect(0, 0, 500, 32));
  EXPECT_EQ(Top()->rightView()->geometry(), QRect(0, 0, 1000, 572));
  EXPECT_FALSE(Left()->tree(2)->isVisible());
  EXPECT_TRUE(manager_->SearchListActive());
  ASSERT_NE(Tabs().Find(4), nullptr);
  EXPECT_EQ(Tabs().SelectedId(), 4);
  // The strip selects 4, but the left view still remembers 3. That is the tab closing the search
  // goes back to.
  EXPECT_EQ(Left()->currentTabId(), 3);
  // A second opening adds no second tab: the four tree tabs and "Search".
  EXPECT_TRUE(facade_->SearchByName("again"));
  EXPECT_EQ(Tabs().Tabs().size(), 5u);

  // In the search layout a resize moves only the right view and the bottom line.
  facade_->MoveWindow({0, 0, 800, 500});
  EXPECT_EQ(Left()->geometry(), QRect(0, 0, 500, 32));
  EXPECT_EQ(Top()->rightView()->geometry(), QRect(0, 0, 800, 499));
  EXPECT_EQ(Top()->bottomLine()->geometry(), QRect(0, 499, 800, 1));

  // The close mark of the selected Search tab.
  const TabStripModel::Tab* search = Tabs().Find(4);
  // The mark lies 9 pixels in from the tab's right edge. The point is worked out now because the
  // click removes the tab that search points to.
  const QPoint mark(search->right - 9, 12);
  CWndTabCtrl* strip = Left()->tabCtrl();
  MoveTo(strip, mark);
  Press(strip, mark);
  Release(strip, mark);
  EXPECT_EQ(Tabs().Find(4), nullptr);
  EXPECT_EQ(host_.searchClosed, 1);
  EXPECT_FALSE(Left()->searchChosen());
  EXPECT_EQ(Tabs().SelectedId(), 3);
  EXPECT_TRUE(Left()->tree(2)->isVisible());
  EXPECT_FALSE(manager_->SearchListActive());
  // The splitter's 240 has survived the search layout, while the height follows the resize made
  // during it: 500 less the line's row.
  EXPECT_EQ(Left()->geometry(), QRect(0, 0, 240, 499));
  // Closing again removes nothing but still tells the host.
  EXPECT_FALSE(facade_->CloseSearch());
  EXPECT_EQ(host_.searchClosed, 2);
}

TEST_F(BrowserWindowsTest, ClickingATabShowsItsTreeAndASkinCaptionNamesTheSearchTab) {
  CWndTabCtrl* strip = Left()->tabCtrl();
  const TabStripModel::Tab* type = Tabs().Find(2);
  const QPoint at((type->left + type->right) / 2, 15);
  MoveTo(strip, at);
  Press(strip, at);
  Release(strip, at);
  EXPECT_EQ(Left()->currentTree(), Left()->tree(1));
  EXPECT_TRUE(Left()->tree(1)->isVisible());
  EXPECT_FALSE(Left()->tree(0)->isVisible());
  // The manager must switch together with the pane, or it would go on working with the path tree
  // while the type tree is shown.
  EXPECT_EQ(manager_->GetActiveTree(), Left()->tree(1)->Model());

  // Tab edges follow the measured captions.
  const QFontMetrics fm(strip->stripFont());
  const TabStripModel::Tab* path = Tabs().Find(1);
  // The first tab starts at 6, a tree tab is its caption plus 20 pixels, and the next one starts a
  // pixel further on. "Search" gets 40, as checked below. Widths are measured with the strip's own
  // font, so the test holds on whatever font is installed.
  EXPECT_EQ(path->left, 6);
  EXPECT_EQ(path->right, 6 + fm.horizontalAdvance("Path") + 20);
  EXPECT_EQ(type->left, path->right + 1);

  // The table is shared beyond this fixture and ReadSkin changes it, so the caption is copied here
  // and put back at the end. The checks in between are EXPECTs for that reason: a failing ASSERT
  // would leave before the restore.
  const std::string before = LeftTabTable()[3].caption;
  TiXmlDocument doc;
  doc.Parse("<FileSelCtrl><TreeName TreeName3=\"Found\"/></FileSelCtrl>");
  Left()->ReadSkin(doc.RootElement());
  EXPECT_TRUE(Left()->OpenTab(4));
  EXPECT_EQ(Tabs().Find(4)->caption, "Found");
  EXPECT_EQ(Tabs().Find(4)->right - Tabs().Find(4)->left, fm.horizontalAdvance("Found") + 40);
  // False because the tab is already in the strip; OpenTab is true only when it adds one.
  EXPECT_FALSE(Left()->OpenTab(2));
  LeftTabTable()[3].caption = before;
}

// The arrows walk the strip from "Path" to "State" and back, one tab a press: the underline is
// drawn under the tab whose tree or groups the pane shows, and an end stays where it is.
TEST_F(BrowserWindowsTest, TheArrowsWalkTheStripBothWaysWithTheHighlightOnTheShownTab) {
  CWndTabCtrl* strip = Left()->tabCtrl();
  strip->setFocus();
  struct Step {
    Qt::Key key;
    int tab;  // chosen and underlined afterwards
    QWidget* shown;
  };
  // "State" has id 5 but comes straight after 3, since "Search" is not open. The press repeated at
  // either end must change nothing.
  const Step steps[] = {
      {Qt::Key_Right, 2, Left()->tree(1)},    {Qt::Key_Right, 3, Left()->tree(2)},
      {Qt::Key_Right, 5, Left()->stateTree()}, {Qt::Key_Right, 5, Left()->stateTree()},
      {Qt::Key_Left, 3, Left()->tree(2)},     {Qt::Key_Left, 2, Left()->tree(1)},
      {Qt::Key_Left, 1, Left()->tree(0)},     {Qt::Key_Left, 1, Left()->tree(0)},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(&s - steps));
    QTest::keyClick(strip, s.key);
    EXPECT_EQ(Tabs().SelectedId(), s.tab);
    EXPECT_EQ(Left()->currentTabId(), s.tab);
    EXPECT_EQ(Left()->shownPane(), s.shown);
    EXPECT_TRUE(s.shown->isVisible());
    const QImage drawn = strip->grab().toImage();
    // Looks at every tab, not just the chosen one, so an underline left behind on the previous tab
    // fails too. The sampled row is the middle of the underline's three.
    for (const TabStripModel::Tab& t : Tabs().Tabs())
      EXPECT_EQ(drawn.pixelColor(t.left + 2, strip->height() - 3) == QColor(117, 126, 136), t.id == s.tab)
          << t.caption;
  }
}

// The underline fills exactly three rows. In a strip 32 high these are 28 to 30, so the checks on
// 27 and 31 catch one that is too thick or shifted.
TEST_F(BrowserWindowsTest, PaintsTheUnderlineTheBandAndTheBottomLine) {
  QApplication::processEvents();
  CWndTabCtrl* strip = Left()->tabCtrl();
  const QImage tabs = strip->grab().toImage();
  const TabStripModel::Tab* path = Tabs().Find(1);
  const int h = strip->height();
  for (int y : {h - 4, h - 3, h - 2})
    EXPECT_EQ(tabs.pixelColor(path->left + 2, y), QColor(117, 126, 136)) << y;
  EXPECT_NE(tabs.pixelColor(path->left + 2, h - 5), QColor(117, 126, 136));
  EXPECT_NE(tabs.pixelColor(path->left + 2, h - 1), QColor(117, 126, 136));
  // The unselected "Type" tab has its bottom border in the item border colour.
  const TabStripModel::Tab* type = Tabs().Find(2);
  EXPECT_EQ(tabs.pixelColor(type->left + 2, h - 1), QColor(150, 150, 150));

  // The band's gradient runs from ColorTop to ColorBottom, inside the frame.
  const QImage band = strip->grab().toImage();
  const PublicResourceValues& skin = Top()->skin();
  const QColor top = UiCtrl::toQColor(static_cast<UiCtrl::ColorRef>(skin.CommandColorTop));
  const QColor bottom = UiCtrl::toQColor(static_cast<UiCtrl::ColorRef>(skin.CommandColorBottom));
  // Sampled near the strip's right end, one row in from the edge because the frame covers the
  // outermost row. There the gradient has already moved a little from its end colours, hence the
  // tolerances.
  const QColor nearTop = band.pixelColor(strip->width() - 20, 1);
  const QColor nearBottom = band.pixelColor(strip->width() - 20, h - 2);
  EXPECT_LE(std::abs(nearTop.red() - top.red()), 3);
  EXPECT_LE(std::abs(nearTop.blue() - top.blue()), 3);
  EXPECT_LE(std::abs(nearBottom.blue() - bottom.blue()), 8);

  const QImage line = Top()->bottomLine()->grab().toImage();
  EXPECT_EQ(line.pixelColor(10, 0), UiCtrl::toQColor(static_cast<UiCtrl::ColorRef>(skin.SplitterColor)));
}

// Every text the browser shows comes from the chosen language's skin file and follows a switch:
// the tabs, the column headings, the icon view's "Select all", the view buttons' tips and the
// preview pane's button. English comes last, so texts left over from another language show.
TEST_F(BrowserWindowsTest, EveryTextFollowsTheChosenLanguage) {
  testsupport::TempDir resource;
  // Works on a copy, so that Languange.ini can be removed without touching the shipped resources.
  std::filesystem::copy(SELVO_SHIPPED_RESOURCE, resource.path(), std::filesystem::copy_options::recursive);
  std::filesystem::remove(resource.file("Languange.ini"));
  config_ = std::make_unique<CFileSelCtrlConfig>(resource.dirWithSlash());
  CFileSelCtrl::Setup s;
  // The manager from SetUp is used again. Make drops the first facade before building the next, so
  // the two never share it.
  s.manager = manager_.get();
  s.config = config_.get();
  s.windows = [this](CFileSelCtrl&) -> std::unique_ptr<IBrowserWindows> {
    return std::make_unique<BrowserWindows>(*manager_, *config_);
  };
  Make(s);
  struct Texts {
    int language;
    const char *path, *state, *search, *date, *size, *selectAll, *detailsTip, *preview;
  };
  const Texts cases[] = {
      {1, "パス", "状態", "検索", "日付", "サイズ", "すべて選択", "詳細", "プレビュー"},
      {2, "Pfad", "Zustand", "Suche", "Datum", "Größe", "Alle auswählen", "Details", "Vorschau"},
      {3, "Chemin", "État", "Recherche", "Date", "Taille", "Tout sélectionner", "Détails", "Aperçu"},
      {4, "Ruta", "Estado", "Búsqueda", "Fecha", "Tamaño", "Seleccionar todo", "Detalles", "Vista previa"},
      {5, "Caminho", "Estado", "Pesquisa", "Data", "Tamanho", "Selecionar tudo", "Detalhes", "Visualizar"},
      {0, "Path", "State", "Search", "Date", "Size", "Select all", "Details", "Preview"},
  };
  auto* right = qobject_cast<RightView*>(Top()->rightView());
  ASSERT_NE(right, nullptr);
  // One browser goes through all the languages, since the point is that windows already built
  // change their texts. Qt's strings are compared through fromUtf8, the tab captions directly as
  // UTF-8 bytes.
  for (const Texts& t : cases) {
    SCOPED_TRACE(t.language);
    // Switched with "Search" open: the strip holds it after "State", the skin before.
    ASSERT_TRUE(Left()->OpenTab(4));
    facade_->SetLanguage(t.language);
    EXPECT_EQ(Tabs().Find(1)->caption, t.path);
    EXPECT_EQ(Tabs().Find(CWndLeftView::kStateTab)->caption, t.state);
    EXPECT_EQ(Tabs().Find(4)->caption, t.search);
    // The tab must be gone before the next round, where OpenTab would return false for one still
    // open and end the test.
    Left()->CloseTab(4);
    FileListModel* model = Top()->listModel();
    EXPECT_EQ(model->headerData(COL_DATE, Qt::Horizontal).toString(), QString::fromUtf8(t.date));
    EXPECT_EQ(model->headerData(COL_SIZE, Qt::Horizontal).toString(), QString::fromUtf8(t.size));
    EXPECT_EQ(right->iconStrip()->text(), QString::fromUtf8(t.selectAll));
    EXPECT_EQ(right->strip()->button(ID_VIEW_DETAILS)->toolTip(), QString::fromUtf8(t.detailsTip));
    EXPECT_EQ(right->preview()->previewButton()->text(), QString::fromUtf8(t.preview));
  }
}

// A QPointer turns null when its object is deleted, which a plain pointer could not show. The
// manager outlives the windows here, so it must be left with no pointer to any of the three trees.
TEST_F(BrowserWindowsTest, ReleaseDeletesTheWindowsAndTheTreesLetGoOfTheManager) {
  QPointer<CFileSelCtrlContainer> top = Top();
  facade_.reset();
  EXPECT_TRUE(top.isNull());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(manager_->GetTreeCtrl(static_cast<FileTreeKind>(k)), nullptr);
  EXPECT_EQ(manager_->GetPathRoot(), nullptr);
}

}  // namespace
}  // namespace FileSelCtrl
