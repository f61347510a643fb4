// The details view and its header: sorting, checks, bands, empty texts, tooltips.

#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "filesel/views/DetailsView.h"
#include "filesel/views/SkinHeaderView.h"
#include "tests/filesel/views/ViewTestKit.h"
#include "tests/ui/support/TextRecorder.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Drives a details view and its header with synthetic mouse and help events over a filled list
// model, then checks what a user would see: row order, check marks, pixel colours, drawn text,
// tips and the current row. The fixture lists three files and shows the view before a test body
// starts, so a test begins with rows present and row 0 current. Tests act on the header, the view
// or the model, run the event loop with Pump() where the effect arrives through posted events, and
// only then read the result back.
class DetailsTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    // Sizes 100, 300 and 200 make the orders distinct: by name a, b, c; by rising size a, c, b; by
    // falling size b, c, a. A sort that did nothing would therefore show up.
    engine_.File(root_, "a.txt", kJune2021, 100);
    engine_.File(root_, "b.txt", kJune2021, 300);
    engine_.File(root_, "c.txt", kJune2021, 200);
    part_ = Partition(root_);
    model_.setList(&M().FolderList());
    view_.setListModel(&model_);
    view_.resize(700, 400);
    view_.show();
    Show(part_);
    std::sort(order_.begin(), order_.end());
  }
  SkinHeaderView& H() { return *view_.skinHeader(); }
  QPoint SectionCentre(int s) { return QPoint(H().sectionViewportPosition(s) + H().sectionSize(s) / 2, H().height() / 2); }
  // The event goes straight to the header's viewport, so the real cursor plays no part. A drag
  // must pass the held button in buttons, because a move event names no button of its own.
  void Move(const QPoint& at, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent move(QEvent::MouseMove, at, H().viewport()->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(H().viewport(), &move);
  }
  void ClickSection(int s) {
    Move(SectionCentre(s));
    QTest::mouseClick(H().viewport(), Qt::LeftButton, {}, SectionCentre(s));
    Pump();
  }
  // Grabs the viewport without the header, so y = 0 is the top of row 0 while the view is
  // unscrolled.
  QImage Shot() { return view_.viewport()->grab().toImage(); }

  CBindingNode* part_ = nullptr;
  FileDetailsView view_;
  std::vector<int> order_;
};

TEST_F(DetailsTest, HeaderClicksSortAndMoveTheArrow) {
  QSignalSpy sorts(&H(), &SkinHeaderView::sortRequested);
  ClickSection(COL_SIZE);
  EXPECT_EQ(H().sortMark(COL_SIZE), SkinHeaderView::Ascending);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "c.txt", "b.txt"}));
  ClickSection(COL_SIZE);
  EXPECT_EQ(H().sortMark(COL_SIZE), SkinHeaderView::Descending);
  EXPECT_EQ(Names(), (std::vector<std::string>{"b.txt", "c.txt", "a.txt"}));
  // A newly clicked column starts ascending and takes the arrow from the old one, whatever
  // direction that one had.
  ClickSection(COL_NAME);
  EXPECT_EQ(H().sortMark(COL_SIZE), SkinHeaderView::NoSort);
  EXPECT_EQ(H().sortMark(COL_NAME), SkinHeaderView::Ascending);
  EXPECT_EQ(sorts.count(), 3);

  // A press that moves off its cell before the release sorts nothing and keeps no arrow.
  Move(SectionCentre(COL_DATE));
  // Press and release are sent separately because mouseClick would put both at one point. The
  // count staying at 3 shows that no sort was requested.
  QTest::mousePress(H().viewport(), Qt::LeftButton, {}, SectionCentre(COL_DATE));
  Move(SectionCentre(COL_TYPE), Qt::LeftButton);
  QTest::mouseRelease(H().viewport(), Qt::LeftButton, {}, SectionCentre(COL_TYPE));
  EXPECT_EQ(sorts.count(), 3);
  for (int s = 0; s < COL_COUNT; ++s) EXPECT_EQ(H().sortMark(s), SkinHeaderView::NoSort) << s;
}

TEST_F(DetailsTest, ADividerDragStopsAt80Pixels) {
  // Section 0 starts at x = 0, so its width is also the x of its right divider, and the pointer's
  // x during the drag is the width asked for: 150 gives 150, while 30 is held at 80.
  const int edge = H().sectionSize(0);  // 240
  QTest::mousePress(H().viewport(), Qt::LeftButton, {}, QPoint(edge, 10));
  auto drag = [&](int x) { Move(QPoint(x, 10), Qt::LeftButton); };
  drag(150);
  EXPECT_EQ(H().sectionSize(0), 150);
  drag(30);
  EXPECT_EQ(H().sectionSize(0), 80);
  // Growing straight to 400 after the stop at 80 shows that the width follows the pointer and not
  // the distance moved since the limit was hit.
  drag(400);
  EXPECT_EQ(H().sectionSize(0), 400);
  QTest::mouseRelease(H().viewport(), Qt::LeftButton, {}, QPoint(400, 10));
  H().resizeSection(0, 40);  // the limit is on drags only
  EXPECT_EQ(H().sectionSize(0), 40);
}

TEST_F(DetailsTest, TheHeaderBoxNeedsChecksAndSelectAllEnabled) {
  QSignalSpy checks(&H(), &SkinHeaderView::checkAllRequested);
  const QPoint box = H().checkBoxRect().center();
  auto clickBox = [&] {
    Move(box);
    QTest::mouseClick(H().viewport(), Qt::LeftButton, {}, box);
    Pump();
  };
  EXPECT_EQ(H().checkMark(), FILE_CHECK_CHECKED);
  model_.EnableCheck(false);  // a scan runs
  Pump();
  clickBox();
  EXPECT_EQ(checks.count(), 0);
  model_.EnableCheck(true);
  Pump();
  H().enableSelectAll(false);
  clickBox();
  EXPECT_EQ(checks.count(), 0);
  EXPECT_EQ(H().checkMark(), FILE_CHECK_UNCHECKED) << "shown unchecked while disabled";
  H().enableSelectAll(true);
  // Only the header's mark is set to mixed here; the rows are all still checked. The click must
  // then request false, and the loop below proves that the request reached each row of the model.
  H().setCheckMark(FILE_CHECK_PARTLY);
  clickBox();
  ASSERT_EQ(checks.count(), 1);
  EXPECT_FALSE(checks.at(0).at(0).toBool()) << "a mixed mark unchecks";
  for (int r = 0; r < 3; ++r) EXPECT_EQ(model_.data(model_.index(r, 0), FileListModel::CheckRole).toInt(), FILE_CHECK_UNCHECKED);
  clickBox();
  EXPECT_TRUE(checks.at(1).at(0).toBool());
  EXPECT_EQ(model_.selectAllMark(), FILE_CHECK_CHECKED);
}

TEST_F(DetailsTest, ARowsBoxTogglesItsCheckAndKeepsTheCurrentRow) {
  // Makes row 2 current so that a click on row 0's box would visibly move the current row if it
  // also selected.
  view_.selectRow(2);
  const QPoint box = view_.checkBoxRect(0).center();
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, box);
  Pump();
  EXPECT_EQ(model_.data(model_.index(0, 0), FileListModel::CheckRole).toInt(), FILE_CHECK_UNCHECKED);
  EXPECT_EQ(view_.currentIndex().row(), 2);
  // One of three rows is now unchecked, so the header's mark turns mixed.
  EXPECT_EQ(H().checkMark(), FILE_CHECK_PARTLY);
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, box);
  Pump();
  EXPECT_EQ(model_.data(model_.index(0, 0), FileListModel::CheckRole).toInt(), FILE_CHECK_CHECKED);
  // While a scan runs the box only selects.
  model_.EnableCheck(false);
  Pump();
  // The same click now leaves the check alone and moves the current row from 2 to 0.
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, box);
  Pump();
  EXPECT_EQ(model_.data(model_.index(0, 0), FileListModel::CheckRole).toInt(), FILE_CHECK_CHECKED);
  EXPECT_EQ(view_.currentIndex().row(), 0);
}

TEST_F(DetailsTest, BandsRunBelowTheLastRowAndEmptyViewsSayWhy) {
  const DetailsColours c;
  QImage shot = Shot();
  // Rows 0-2 exist; bands 3 and 4 are drawn below them in row colours.
  EXPECT_EQ(QColor(shot.pixel(600, 3 * 32 + 16)), c.oddRow);
  // Rows are 32 pixels high, so 4 * 32 + 16 = 144 is the middle of band 4. Counting from 0, even
  // bands take evenRow and odd ones oddRow, with no break after the last real row.
  EXPECT_EQ(QColor(shot.pixel(600, 4 * 32 + 16)), c.evenRow);
  EXPECT_EQ(QColor(shot.pixel(SectionCentre(COL_PATH).x(), 1 * 32 + 16)), c.oddRow) << "an empty cell";

  // Looks for one pixel of exactly the empty text's colour in the top 32 pixel rows. The check on
  // the filled view comes first, to show that row 0 does not use that colour itself.
  auto hasGreyText = [&](const QImage& image) {
    for (int x = 0; x < image.width(); ++x)
      for (int y = 0; y < 32; ++y)
        if (QColor(image.pixel(x, y)) == c.emptyText) return true;
    return false;
  };
  EXPECT_FALSE(hasGreyText(shot));
  M().FolderList().Clear();
  Pump();
  view_.setEmptyTexts("EMPTY", "WAIT");
  shot = Shot();
  EXPECT_TRUE(hasGreyText(shot));
  model_.EnableCheck(false);
  Pump();
  const QImage loading = Shot();
  EXPECT_TRUE(hasGreyText(loading));
  EXPECT_NE(loading, shot) << "the scan's text differs from the empty folder's";
}

// A file's name too long for its column is cut in its middle, as the tree cuts names: its start
// and its extension show. The whole name is its tip.
TEST_F(DetailsTest, CutNamesKeepTheirExtensionAndGetTheirWholeTextAsPlainTextTips) {
  CFileSystemNode* other = engine_.Root("other");
  // The name is 11 + 80 + 4 = 95 characters, too long for its column, and begins like an HTML tag
  // so that the tip's escaping can be tested.
  engine_.File(other, "<img src=x>" + std::string(80, 'n') + ".png");
  Show(Partition(other));
  ASSERT_EQ(model_.rowCount(), 1);
  QString drawn;
  // Texts drawn by other widgets, such as the header, are skipped. If no drawn text matches, drawn
  // stays empty and the check below fails.
  for (const testsupport::RecordedText& t : testsupport::RecordText(view_).texts)
    if (t.widget == view_.viewport() && t.text.startsWith(QStringLiteral("<img"))) drawn = t.text;
  EXPECT_TRUE(drawn.startsWith(QStringLiteral("<im")) && drawn.contains(QChar(0x2026)) &&
              drawn.endsWith(QStringLiteral(".png")))
      << drawn.toStdString();
  // The size column is wide enough: no tip.
  const QRect size = view_.visualRect(model_.index(0, COL_SIZE));
  // The size cell is tried before the name cell, because a tip still showing from the name would
  // make isVisible() true here.
  QHelpEvent whole(QEvent::ToolTip, size.center(), view_.viewport()->mapToGlobal(size.center()));
  QCoreApplication::sendEvent(view_.viewport(), &whole);
  EXPECT_FALSE(QToolTip::isVisible());
  const QRect cell = view_.visualRect(model_.index(0, 0));
  QHelpEvent help(QEvent::ToolTip, cell.center(), view_.viewport()->mapToGlobal(cell.center()));
  QCoreApplication::sendEvent(view_.viewport(), &help);
  ASSERT_TRUE(QToolTip::isVisible());
  // Qt shows a tip that looks like markup as rich text, so the name must arrive escaped to be read
  // literally.
  EXPECT_TRUE(QToolTip::text().contains("&lt;img src=x&gt;"));
  EXPECT_FALSE(QToolTip::text().contains("<img"));
  // The tip is shared by the whole process, so it is hidden before another test asks whether one
  // is visible.
  QToolTip::hideText();
}

}  // namespace
}  // namespace browsertest

namespace browsertest {
namespace {

TEST_F(DetailsTest, AFilledListingSelectsRowZeroAndAnEmptyOneClearsThePreview) {
  EXPECT_EQ(view_.currentIndex().row(), 0);
  // The spy is created after the fixture's own listing, so it counts only what the empty folder
  // causes.
  QSignalSpy cleared(&view_, &FileDetailsView::previewCleared);
  CFileSystemNode* empty = engine_.Root("empty");
  engine_.Folder(empty, "only-a-folder");
  CBindingNode* part = Partition(empty);
  ASSERT_NE(part, nullptr);
  // The folder itself is shown, not its partition, whose listing would hold the folder as a row.
  CBindingNode* folder = Path().Child(part, "only-a-folder");
  ASSERT_NE(folder, nullptr);
  Show(folder);
  EXPECT_EQ(model_.rowCount(), 0);
  EXPECT_EQ(cleared.count(), 1);
}

// The end of a listing arrives after its rows; a row clicked in between stays the chosen one.
TEST_F(DetailsTest, TheEndOfAListingKeepsARowChosenMeanwhile) {
  ASSERT_GE(model_.rowCount(), 3);
  view_.selectRow(2);
  // Emitting the signal by hand replays the end of a listing after the user has chosen row 2.
  emit model_.listFilled(false);
  Pump();
  EXPECT_EQ(view_.currentIndex().row(), 2);
  // clearSelection() leaves the current index at row 2, so this shows that the choice is judged by
  // the selection: with nothing selected, the end of the listing picks row 0 again.
  view_.clearSelection();
  emit model_.listFilled(false);
  Pump();
  EXPECT_EQ(view_.currentIndex().row(), 0);
  EXPECT_TRUE(view_.selectionModel()->isRowSelected(0));
}

}  // namespace
}  // namespace browsertest
