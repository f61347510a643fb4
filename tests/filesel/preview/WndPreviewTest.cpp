// The preview pane with a fake picture source: which rows start a worker, the facts, the
// placeholders, a cancelled request that never shows, one temporary file per request that is
// always deleted, the cut-facts tooltip, and many rows in quick succession.

#include <QApplication>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filesel/preview/WndPreview.h"
#include "model/FileProperties.h"
#include "platform/SafeFiles.h"
#include "platform/TempFiles.h"
#include "tests/support/Files.h"
#include "tests/filesel/preview/PreviewWidgetSupport.h"

namespace FileSelCtrl {
namespace {

QRgb RowColour(uint64_t size) { return qRgb(size % 200, (size / 7) % 200, 90); }

// Writes the "recovered" file, then gives a small picture coloured after the row and its full
// size from the row's name ("W x H"). A request may be held at the latch until released.
class FakeSource : public IPanePictureSource {
 public:
  bool Produce(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel, QImage* picture,
               QSize* size) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      paths_.push_back(path);
      ++arrived_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_ || cancel.load(); });
    }
    testsupport::WriteFileText(path, "recovered picture bytes");
    if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    // Still there: no other request shares (and deletes) this one's file.
    if (::access(path.c_str(), F_OK) != 0) return false;
    if (cancel) return false;
    int w = 1600, h = 1200;
    std::sscanf(facts.name.toUtf8().constData(), "%d x %d", &w, &h);
    QImage image(std::min(w, kPaneDecodeSide), std::min(h, kPaneDecodeSide), QImage::Format_RGB32);
    image.fill(RowColour(facts.size));
    *picture = image;
    *size = QSize(w, h);
    return true;
  }
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }
  bool WaitArrived(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= n; });
  }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  int delayMs_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  int arrived_ = 0;
  std::vector<std::string> paths_;
};

PaneFacts Picture(const char* name, uint64_t size = 500000) {
  PaneFacts f;
  f.picture = true;
  f.size = size;
  f.name = name;
  f.sizeText = "488 KB";
  f.typeName = "JPEG image";
  f.dateText = "2020-09-13 12:26";
  return f;
}

std::vector<std::string> LeftTemporaryFiles() {
  std::vector<std::string> names;
  const std::string folder = CTempPathNameSignle::Instance()->Folder();
  if (!folder.empty()) ListFolderEntries(folder.c_str(), &names);
  return names;
}

struct Pane {
  Pane(int w = 297, int h = 400) {
    pane.SetPictureSource(&source);
    pane.EnableBrowsing(true);
    pane.resize(w, h);
    pane.show();
  }
  FakeSource source;
  CWndPreview pane;
};

TEST(PreviewPane, OnlyPictureRowsBelow50MiBStartAWorker) {
  struct Case {
    const char* what;
    PaneFacts facts;
    bool browsing;
    uint64_t workers;
  };
  PaneFacts folder = Picture("docs");
  folder.folder = true;
  PaneFacts text = Picture("notes.txt");
  text.picture = false;
  PaneFacts bare = Picture("bare.jpg");
  bare.hasProperties = false;
  const Case cases[] = {
      {"one byte below the limit", Picture("a.jpg", 52428799), true, 1},
      {"at the limit", Picture("a.jpg", 52428800), true, 0},
      {"a folder", folder, true, 0},
      {"not a picture by name", text, true, 0},
      {"no properties", bare, true, 0},
      {"while scanning", Picture("a.jpg"), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pane p;
    p.pane.EnableBrowsing(c.browsing);
    p.pane.SetNode(c.facts);
    EXPECT_EQ(p.pane.requestsStarted(), c.workers);
    p.pane.WaitForRequests();
    EXPECT_EQ(p.pane.requestCount(), 0);
    EXPECT_TRUE(LeftTemporaryFiles().empty());
  }
}

TEST(PreviewPane, APictureReplacesTheTypeByItsDimensionsAndFitsThePane) {
  Pane p;
  p.pane.SetNode(Picture("1600 x 1200 photo.jpg"));
  EXPECT_FALSE(p.pane.hasPicture());
  EXPECT_TRUE(p.pane.values().contains("JPEG image"));  // facts at once, picture later
  ASSERT_TRUE(QTest::qWaitFor([&] { return p.pane.hasPicture(); }, 20000));
  EXPECT_EQ(p.pane.pictureSize(), QSize(1600, 1200));
  EXPECT_EQ(p.pane.labels(), "Filename: \nSize: \nDimension: \nCreation: ");
  EXPECT_EQ(p.pane.values(), "   488 KB\n   1600 x 1200\n   2020-09-13 12:26");
  EXPECT_EQ(p.pane.layout().picture.width(), 275);
  EXPECT_EQ(p.pane.layout().picture.height(), 206);
  EXPECT_TRUE(p.pane.previewButton()->isVisible());
  previewtest::Skin();
  p.pane.grab().save(QString(SELVO_SHOTS_DIR) + "preview-pane-picture.png");
  p.pane.WaitForRequests();
  EXPECT_TRUE(LeftTemporaryFiles().empty());
}

TEST(PreviewPane, FactsOfFilesAndFoldersAndThePlaceholders) {
  Pane p;
  PaneFacts text = Picture("notes.txt");
  text.picture = false;
  text.typeName = "Text Document";
  text.dateText.clear();
  p.pane.SetNode(text);
  EXPECT_EQ(p.pane.labels(), "Filename: \nSize: \nType: \nCreation: ");
  EXPECT_EQ(p.pane.nameLine(), "   notes.txt");
  EXPECT_EQ(p.pane.values(), "   488 KB\n   Text Document\n   Unknown");
  EXPECT_EQ(p.pane.tooltipText(), "notes.txt\n488 KB\nText Document\nUnknown");
  EXPECT_EQ(p.pane.layout().picture.width(), 120);
  p.pane.grab().save(QString(SELVO_SHOTS_DIR) + "preview-pane-file.png");

  PaneFacts folder = text;
  folder.folder = true;
  folder.name = "docs";
  p.pane.SetNode(folder);
  EXPECT_EQ(p.pane.values(), "   \n   \n   ");
  EXPECT_EQ(p.pane.tooltipText(), "docs");

  p.pane.Clear();
  EXPECT_TRUE(p.pane.placeholderShown());
  EXPECT_EQ(p.pane.PlaceholderText(), "This folder is empty!");
  EXPECT_FALSE(p.pane.previewButton()->isVisible());
  p.pane.grab().save(QString(SELVO_SHOTS_DIR) + "preview-pane-empty.png");
  // A folder with rows (a partition root holding folders) and none chosen is not empty.
  p.pane.SetFolderHasRows(true);
  EXPECT_EQ(p.pane.PlaceholderText(), "");
  p.pane.SetFolderHasRows(false);
  EXPECT_EQ(p.pane.PlaceholderText(), "This folder is empty!");
  p.pane.EnableBrowsing(false);
  EXPECT_EQ(p.pane.PlaceholderText(), "Loading, please wait...");
  EXPECT_FALSE(p.pane.previewButton()->isEnabled());
}

// A file the scan knows will not come back whole says so in the pane before it is recovered:
// its state on the facts' State line, and the cause in plain words under the facts, in a pane
// as narrow as the browser's; a whole file and a folder have neither.
TEST(PreviewPane, ADoubtfulFileSaysItsStateAndWhyUnderItsFacts) {
  const struct {
    int flags;
    const char* state;
    const char* cause;
  } cases[] = {
      {FILE_STATUS_DELETED | FILE_STATUS_UNCERTAIN, "Uncertain", "Another file lies or lay in its clusters"},
      {FILE_STATUS_DELETED | FILE_STATUS_OVERWRITTEN, "Overwritten", "A file holds some of its clusters now"},
      {FILE_STATUS_DAMAGED | FILE_STATUS_CONTENT_CHECKED, "Damaged", "Its own structure fails its checks"},
      {FILE_STATUS_DELETED | FILE_STATUS_CHECKSUM_FAILED, "Uncertain", "Its folder entry fails its own checksum"},
      {FILE_STATUS_DELETED | FILE_STATUS_CONTENT_CHECKED, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    Pane p(240, 420);
    auto properties = std::make_shared<CRAWFileProperties>();
    properties->SetStatusFlags(c.flags);
    PaneFacts facts = Picture("h3.bin");
    facts.picture = false;
    facts.properties = properties;
    facts.hasProperties = true;
    p.pane.SetNode(facts);
    if (!c.state) {
      EXPECT_EQ(p.pane.labels(), "Filename: \nSize: \nType: \nCreation: ");
      EXPECT_EQ(p.pane.causeText(), "");
      continue;
    }
    EXPECT_TRUE(p.pane.labels().endsWith("\nState: "));
    EXPECT_TRUE(p.pane.values().endsWith(QString("\n   ") + c.state));
    EXPECT_TRUE(p.pane.causeText().startsWith(c.cause));
    EXPECT_TRUE(p.pane.tooltipText().endsWith(p.pane.causeText()));
    // The cause is drawn below the facts, inside the pane: the coloured words are there.
    const QImage shot = p.pane.grab().toImage();
    const UiCtrl::WinRect& labels = p.pane.layout().labels;
    int coloured = 0;
    for (int y = labels.t; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor px = shot.pixelColor(x, y);
        if (px.red() > px.blue() + 60) ++coloured;
      }
    EXPECT_GT(coloured, 50) << "no cause drawn under the facts";
    if (c.flags & FILE_STATUS_UNCERTAIN) shot.save(QString(SELVO_SHOTS_DIR) + "preview-pane-uncertain.png");
  }
}

// Pixels inside the icon frame (its 1-pixel border left out) that are not the background.
int DrawnInFrame(const QImage& shot, const UiCtrl::WinRect& frame) {
  int drawn = 0;
  for (int y = frame.t + 1; y < frame.b - 1; ++y)
    for (int x = frame.l + 1; x < frame.r - 1; ++x)
      if (shot.pixel(x, y) != qRgb(255, 255, 255)) ++drawn;
  return drawn;
}

// A row without a picture shows its type's icon; when that icon draws nothing (a theme without
// the type, or none given), the style's plain file or folder icon stands in: no row is blank.
TEST(PreviewPane, ARowWithoutAPictureAlwaysShowsAnIcon) {
  QPixmap red(64, 64);
  red.fill(Qt::red);
  struct Case {
    const char* what;
    QIcon icon;
    bool folder;
    bool ownIcon;  // the row's own icon is drawn
  };
  const Case cases[] = {
      {"the type's icon", QIcon(red), false, true},
      {"a theme name the theme lacks", QIcon::fromTheme("selvo-no-such-type-icon"), false, false},
      {"no icon", QIcon(), false, false},
      {"a folder without an icon", QIcon(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pane p;
    PaneFacts f = Picture("clip.mkv");
    f.picture = false;
    f.folder = c.folder;
    f.icon = c.icon;
    p.pane.SetNode(f);
    const QImage shot = p.pane.grab().toImage();
    const UiCtrl::WinRect frame = p.pane.layout().picture;
    ASSERT_EQ(frame.width(), 120);
    EXPECT_GT(DrawnInFrame(shot, frame), 200);
    EXPECT_EQ(p.pane.ShownIcon().cacheKey() == c.icon.cacheKey(), c.ownIcon);
    const QRgb middle = shot.pixel((frame.l + frame.r) / 2, (frame.t + frame.b) / 2);
    EXPECT_EQ(middle == qRgb(255, 0, 0), c.ownIcon);
  }
}

TEST(PreviewPane, ARequestCancelledAtTheLatchNeverShowsAndLeavesNoFile) {
  Pane p;
  p.source.Hold(true);
  p.pane.SetNode(Picture("800 x 600 old.jpg", 111));
  ASSERT_TRUE(p.source.WaitArrived(1));
  PaneFacts text = Picture("notes.txt");
  text.picture = false;
  p.pane.SetNode(text);  // cancels the held request
  p.source.Hold(false);
  p.pane.WaitForRequests();
  QApplication::processEvents();
  EXPECT_FALSE(p.pane.hasPicture());
  EXPECT_EQ(p.pane.nameLine(), "   notes.txt");
  ASSERT_EQ(p.source.paths().size(), 1u);
  EXPECT_NE(::access(p.source.paths()[0].c_str(), F_OK), 0);
  EXPECT_TRUE(LeftTemporaryFiles().empty());
}

TEST(PreviewPane, TheTooltipShowsOnlyOverCutValuesAndNeverAsMarkup) {
  PaneFacts f = Picture("a-very-long-file-name-that-cannot-fit-in-a-narrow-pane-at-all.jpg");
  f.picture = false;
  Pane narrow(160, 400);
  narrow.pane.SetNode(f);
  const UiCtrl::WinRect values = narrow.pane.layout().values;
  ASSERT_GT(values.width(), 0);
  EXPECT_EQ(narrow.pane.TooltipAt(QPoint(values.l + 2, values.t + 2)), narrow.pane.tooltipText());
  EXPECT_EQ(narrow.pane.TooltipAt(QPoint(values.l + 2, values.t - 5)), "");
  f.name = "a.jpg";
  Pane wide(600, 400);
  wide.pane.SetNode(f);
  const UiCtrl::WinRect wideValues = wide.pane.layout().values;
  EXPECT_EQ(wide.pane.TooltipAt(QPoint(wideValues.l + 2, wideValues.t + 2)), "");

  EXPECT_EQ(CWndPreview::TooltipHtml("<img src=\"/etc/shadow\">\n& more"),
            "<qt>&lt;img src=&quot;/etc/shadow&quot;&gt;<br/>&amp; more</qt>");
}

// The GUI moves over 200 picture rows, one every 2 ms, while workers recover and decode: the
// pane never shows a picture of another row, and nothing is left when it is done or closed.
TEST(PreviewPane, QuickMovesNeverShowAnOldPictureAndLeaveNothingBehind) {
  auto pane = std::make_unique<Pane>();
  pane->source.delayMs_ = 3;
  for (uint64_t row = 1; row <= 200; ++row) {
    pane->pane.SetNode(Picture("640 x 480 shot.jpg", row * 1000));
    QTest::qWait(row % 20 == 0 ? 40 : 2);
    if (pane->pane.hasPicture()) {
      const QRgb shown = pane->pane.picture().pixel(0, 0);
      EXPECT_EQ(shown, RowColour(row * 1000)) << row;
    }
    if (row % 50 == 0) pane->pane.Clear();
  }
  // The row the user stops on gets its own picture.
  pane->pane.SetNode(Picture("640 x 480 kept.jpg", 4242));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pane->pane.hasPicture(); }, 20000));
  EXPECT_EQ(pane->pane.picture().pixel(0, 0), RowColour(4242));
  pane->pane.WaitForRequests();
  EXPECT_EQ(pane->pane.requestCount(), 0);
  EXPECT_EQ(pane->pane.requestsStarted(), 201u);
  const std::vector<std::string> used = pane->source.paths();
  EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), used.size());  // one file per request
  // Closing while requests run.
  pane->pane.SetNode(Picture("640 x 480 last.jpg", 7));
  pane.reset();
  EXPECT_TRUE(LeftTemporaryFiles().empty());
}

}  // namespace
}  // namespace FileSelCtrl
