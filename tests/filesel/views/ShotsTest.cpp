// Pictures of the list views for a person to look at (build-test/artifacts/shots/); nothing
// compares them.

#include <QDir>
#include <QPainter>

#include "filesel/preview/ImageDecoder.h"
#include "filesel/views/ButtonEx.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileTypeInfo.h"
#include "filesel/views/IconView.h"
#include "filesel/views/SkinHeaderView.h"
#include "filesel/views/SkinScrollBar.h"
#include "filesel/views/ViewModeStrip.h"
#include "tests/filesel/views/ViewTestKit.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Loads a shipped strip and turns its magenta background transparent. The conversion to ARGB32
// comes first because the loop writes pixels with alpha, which an indexed or plain RGB image
// cannot hold. A strip that fails to load comes back null.
QImage Strip(const char* name) {
  QImage image(QString(SELVO_SHIPPED_RESOURCE) + "Eng/" + name);
  if (image.isNull()) return image;
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) == qRgb(255, 0, 255)) image.setPixel(x, y, qRgba(0, 0, 0, 0));
  return image;
}

// Check marks 1-3 in cells of 12 (cell 0 unused).
QImage CheckMarks() {
  // Four cells of 12 make 48 pixels; the transparent fill is what leaves cell 0 empty.
  QImage image(48, 12, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  for (int k = 1; k <= 3; ++k) {
    // The box is 11 wide in a cell of 12, leaving a one-pixel gap before the next mark.
    const QRect box(k * 12, 0, 11, 11);
    p.fillRect(box, Qt::white);
    p.setPen(QColor(120, 130, 140));
    // A one-pixel outline is drawn one pixel wider and taller than its rectangle, so the rectangle
    // shrinks by one to keep the border inside the 11 by 11 box.
    p.drawRect(box.adjusted(0, 0, -1, -1));
    // Mark 2 is a filled square: insets of 3 and 4 leave 11 - 7 = 4 pixels a side.
    if (k == 2) p.fillRect(box.adjusted(3, 3, -4, -4), QColor(60, 120, 200));
    // Mark 3 is a tick of two strokes meeting at the bottom; with the box at x 36 they run from
    // (38, 5) to (40, 8) and up to (45, 2).
    if (k == 3) {
      p.setPen(QPen(QColor(60, 120, 200), 2));
      p.drawLine(box.left() + 2, box.top() + 5, box.left() + 4, box.top() + 8);
      p.drawLine(box.left() + 4, box.top() + 8, box.left() + 9, box.top() + 2);
    }
  }
  return image;
}

// Grabs the widget with its children into a PNG. The folder is made first because saving does not
// create it; the test fails if the file cannot be written, whatever the picture looks like.
void Save(QWidget& w, const char* name) {
  QDir().mkpath(SELVO_SHOTS_DIR);
  EXPECT_TRUE(w.grab().save(QString(SELVO_SHOTS_DIR) + name + ".png")) << name;
}

TEST_F(ViewTest, Shots) {
  ListImages images;
  images.checkStrip = CheckMarks();
  images.lostFile = Strip("LostFile.bmp");
  // Sizes grow with the square of the index, from 0 to 121000, so no two of these files tie when
  // the list is sorted by size.
  for (int i = 0; i < 12; ++i) engine_.File(root_, "picture " + std::to_string(i) + ".png", kJune2021, 1000 * i * i);
  engine_.File(root_, std::string(90, 'l') + ".txt", kJune2021, 4096);
  CBindingNode* part = Partition(root_);
  model_.setList(&M().FolderList());

  FileDetailsView details;
  details.setImages(images);
  details.skinHeader()->setImages(CheckMarks(), 12, Strip("Arrange.bmp"), 12);
  details.setListModel(&model_);
  details.resize(700, 300);
  details.show();
  // Taken before Show(part), so the picture has the list attached to the view but not yet its
  // rows.
  Save(details, "details-loading");
  model_.EnableCheck(true);
  Show(part);
  // Checked before the sort, so the picture also shows where a checked row ends up once the order
  // changes.
  model_.toggleCheck(1);
  details.skinHeader()->resizeSection(0, 160);
  model_.sort(COL_SIZE, Qt::AscendingOrder);
  // The header's partly checked state is set by hand here, to get that mark into the picture.
  details.skinHeader()->setCheckMark(FILE_CHECK_PARTLY);
  Pump();
  Save(details, "details");
  Save(*details.skinHeader(), "header-states");

  FileIconView icons;
  icons.setImages(images);
  icons.setListModel(&model_);
  icons.resize(700, 320);
  icons.show();
  QImage picture(130, 52, QImage::Format_RGB32);
  picture.fill(QColor(90, 140, 200));
  // GetItem returns a counted reference, so the Release below has to follow once the thumbnail is
  // set.
  FileList_Item* row = M().FolderList().GetItem(0);
  M().FolderList().SetThumbnail(row, std::make_shared<QImageThumbnail>(picture));
  row->Release();
  Pump();
  Save(icons, "icon-view");

  // The details view is still on the same model, so clearing the list empties it for the last
  // table picture; the icon view had to be saved before this.
  M().FolderList().Clear();
  Pump();
  Save(details, "details-empty");

  SkinScrollBar bar(Qt::Vertical);
  bar.setStrips(Strip("slider_normal.bmp"), Strip("slider_hover.bmp"), Strip("slider_press.bmp"), 9);
  bar.resize(9, 200);
  // A range of 90 and a page of 10 describe content of 100 steps, a tenth of it in view, starting
  // at step 30.
  bar.setRange(0, 90);
  bar.setPageStep(10);
  bar.setValue(30);
  Save(bar, "scrollbars");

  PublicResourceValues values;
  ViewModeStrip strip(values, 140);
  const char* files[] = {"view_row.bmp", "view_list.bmp", "view_preview.bmp"};
  // Relies on the three view commands having consecutive ids in the order of the file names;
  // otherwise a button would get another one's pictures.
  for (int i = 0; i < 3; ++i) strip.button(ID_VIEW_LARGEICONS + i)->setImageStrip(Strip(files[i]), 27);
  strip.resize(500, 32);
  strip.show();
  strip.setBrowsing(false);
  Save(strip, "view-strip-scanning");
  strip.setBrowsing(true);
  Save(strip, "view-strip-browsing");
}

// A folder of mixed types with the desktop's type icons: every row and every tile that is not a
// picture shows its type's icon, and a deleted file's name starts after the icon and its mark.
TEST_F(ViewTest, MixedTypesShowTheirIcons) {
  // The type source is set before the rows are made and their icon names are asked for.
  icons_.SetTypeInfo(&QtFileTypeInfo());
  ListImages images;
  images.checkStrip = CheckMarks();
  images.lostFile = Strip("LostFile.bmp");
  const char* names[] = {"report.pdf", "song.mp3", "holiday.mp4", "notes.txt", "backup.zip",
                         "budget.xlsx", "letter.docx", "photos.sqlite", "setup.exe", "photo.jpg"};
  for (const char* name : names) {
    CFileNode* f = engine_.File(root_, name, kJune2021, 123456);
    if (std::string(name) == "notes.txt" || std::string(name) == "song.mp3")
      f->GetProperties()->SetStatusFlags(FILE_STATUS_DELETED);
  }
  engine_.Folder(root_, "Documents");
  CBindingNode* part = Partition(root_);
  model_.setList(&M().FolderList());
  model_.EnableCheck(true);
  Show(part);
  // Ten files and one folder give the 11 rows; the guard keeps the loop below from passing on an
  // empty list.
  ASSERT_GE(model_.rowCount(), 11);
  for (int row = 0; row < model_.rowCount(); ++row) {
    const QString icon = model_.data(model_.index(row, 0), FileListModel::IconNameRole).toString();
    SCOPED_TRACE(model_.data(model_.index(row, 0)).toString().toStdString());
    // Two separate steps can fail: the model must name an icon for the row, and the icon store
    // must have a picture under that name.
    EXPECT_FALSE(icon.isEmpty());
    EXPECT_FALSE(BrowserIcons::Instance().ByName(icon.toStdString()).isNull());
  }
  // The name's text starts right of the type icon (31 + 16), where the deleted mark sits.
  EXPECT_GE(FileListDelegate::textRect(QRect(0, 0, 300, 32), COL_NAME).left(), 31 + 16);

  FileDetailsView details;
  details.setImages(images);
  details.skinHeader()->setImages(CheckMarks(), 12, Strip("Arrange.bmp"), 12);
  details.setListModel(&model_);
  details.resize(700, 420);
  details.show();
  details.skinHeader()->resizeSection(0, 220);
  Pump();
  Save(details, "list-icons");

  FileIconView tiles;
  tiles.setImages(images);
  tiles.setListModel(&model_);
  tiles.resize(700, 460);
  tiles.show();
  for (int row = 0; row < model_.rowCount(); ++row) {
    // The row is found by its name because the listing decides the order. It alone gets a
    // thumbnail, so the other tiles show their type icons beside it.
    if (model_.data(model_.index(row, 0)).toString() != "photo.jpg") continue;
    QImage picture(130, 97, QImage::Format_RGB32);
    picture.fill(QColor(90, 140, 200));
    FileList_Item* item = M().FolderList().GetItem(row);
    M().FolderList().SetThumbnail(item, std::make_shared<QImageThumbnail>(picture));
    item->Release();
  }
  Pump();
  Save(tiles, "thumbs-mixed");
}

}  // namespace
}  // namespace browsertest
