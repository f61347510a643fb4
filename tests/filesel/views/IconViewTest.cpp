// The icon view and its "Select all" strip.

#include <QSignalSpy>
#include <QTest>

#include "filesel/preview/ImageDecoder.h"
#include "filesel/views/IconView.h"
#include "tests/filesel/views/ViewTestKit.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

class IconTest : public ViewTest {
 protected:
  void Fill(int files) {
    for (int i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "p%03d.png", i);
      engine_.File(root_, name, kJune2021, 100 + i);
    }
    model_.setList(&M().FolderList());
    view_.setListModel(&model_);
    view_.resize(660, 420);  // five cells a row, three rows
    view_.show();
    Show(Partition(root_));
  }
  FileList_Item* Row(int i) {
    FileList_Item* r = M().FolderList().GetItem(i);
    r->Release();
    return r;
  }
  int Check(int row) { return model_.data(model_.index(row, 0), FileListModel::CheckRole).toInt(); }
  // Files found files into the shown list as a scan does, one row posted to the GUI each.
  void FileMore(int files, bool pumpEach) {
    for (int i = 0; i < files; ++i) {
      {
        std::lock_guard<NodeManagerMutex> lock(M().GetLock());
        M().FolderList().AppendFile(engine_.File(root_, "n" + std::to_string(i) + ".png"));
      }
      if (pumpEach) Pump();
    }
    Pump();
  }

  FileIconView view_;
};

TEST_F(IconTest, ThumbnailsSitCentredInTheImageArea) {
  Fill(3);
  QImage picture(130, 52, QImage::Format_RGB32);
  picture.fill(QColor(200, 0, 0));
  ASSERT_TRUE(M().FolderList().SetThumbnail(Row(1), std::make_shared<QImageThumbnail>(picture)));
  Pump();
  const QRect cell = view_.visualRect(model_.index(1, 0));
  const QImage shot = view_.viewport()->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(cell.left() + 2, cell.top() + 28)), QColor(200, 0, 0));
  EXPECT_EQ(QColor(shot.pixel(cell.left() + 130, cell.top() + 79)), QColor(200, 0, 0));
  EXPECT_NE(QColor(shot.pixel(cell.left() + 2, cell.top() + 27)), QColor(200, 0, 0));
  EXPECT_EQ(QColor(shot.pixel(cell.left(), cell.top() + 106)), QColor(194, 194, 194)) << "separator";
  EXPECT_EQ(QColor(shot.pixel(cell.left() + 125, cell.top() + 110)), QColor(Qt::white)) << "name band";
}

TEST_F(IconTest, TheCellsBoxTogglesItsCheckOnlyOutsideAScan) {
  Fill(3);
  view_.setCurrentIndex(model_.index(2, 0));
  const QPoint box = IconCellDelegate::checkBox(view_.visualRect(model_.index(0, 0))).center();
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, box);
  Pump();
  EXPECT_EQ(Check(0), FILE_CHECK_UNCHECKED);
  EXPECT_EQ(view_.currentIndex().row(), 2);
  model_.EnableCheck(false);
  Pump();
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, box);
  Pump();
  EXPECT_EQ(Check(0), FILE_CHECK_UNCHECKED);
  EXPECT_EQ(view_.currentIndex().row(), 0) << "during a scan the box only selects";
}

TEST_F(IconTest, ScrollingReportsTheRowsInSight) {
  Fill(300);
  view_.scrollTo(model_.index(200, 0), QAbstractItemView::PositionAtTop);
  Pump();
  const int first = view_.firstVisibleRow();
  EXPECT_GE(first, 195);
  EXPECT_LE(first, 200);
  EXPECT_GE(view_.lastVisibleRow(), 200 + 10);
}

// Each report lays out every row; a hidden view (the details view shown) must not pay it for
// every row a scan files, nor re-order the thumbnails of a list it does not show.
TEST_F(IconTest, RowsFiledWhileHiddenAreReportedOnceShown) {
  Fill(30);  // more than in sight: the scroll bar is there already
  view_.hide();
  QSignalSpy reports(&view_, &FileIconView::visibleRowsReported);
  FileMore(40, true);
  ASSERT_EQ(model_.rowCount(), 70);
  EXPECT_EQ(reports.count(), 0);
  view_.show();
  Pump();
  ASSERT_EQ(reports.count(), 1);
  EXPECT_EQ(reports.at(0).at(0).toInt(), 0);
  EXPECT_GE(reports.at(0).at(1).toInt(), 14) << "three rows of five in sight";
  EXPECT_LT(reports.at(0).at(1).toInt(), 69) << "only the rows in sight";
}

TEST_F(IconTest, ABurstOfFiledRowsIsReportedOnce) {
  Fill(30);  // more than in sight: the scroll bar is there already
  QSignalSpy reports(&view_, &FileIconView::visibleRowsReported);
  FileMore(40, false);
  ASSERT_EQ(model_.rowCount(), 70);
  ASSERT_EQ(reports.count(), 1);
  EXPECT_EQ(reports.at(0).at(0).toInt(), 0);
  FileMore(5, true);  // later rows, later turns: each turn reports again
  EXPECT_EQ(reports.count(), 6);
}

TEST(IconStrip, SelectAllFollowsItsFlags) {
  IconCommandStrip strip;
  strip.resize(400, 35);
  strip.show();
  QSignalSpy checks(&strip, &IconCommandStrip::checkAllRequested);
  const QPoint box = strip.checkBoxRect().center();
  EXPECT_EQ(strip.checkBoxRect(), QRect(20, 11, 12, 12));
  QTest::mouseClick(&strip, Qt::LeftButton, {}, box);
  EXPECT_EQ(checks.count(), 0) << "inert while a scan runs";
  strip.setCheckEnabled(true);
  strip.enableSelectAll(false);  // an empty list
  strip.setCheckMark(3);
  EXPECT_EQ(strip.checkMark(), 1);
  QTest::mouseClick(&strip, Qt::LeftButton, {}, box);
  EXPECT_EQ(checks.count(), 0) << "inert while the list is empty";
  strip.enableSelectAll(true);
  strip.setCheckMark(2);
  QTest::mouseClick(&strip, Qt::LeftButton, {}, box);
  ASSERT_EQ(checks.count(), 1);
  EXPECT_FALSE(checks.at(0).at(0).toBool()) << "a mixed mark unchecks all";
  QTest::mouseClick(&strip, Qt::LeftButton, {}, box);
  EXPECT_TRUE(checks.at(1).at(0).toBool());
}

}  // namespace
}  // namespace browsertest
