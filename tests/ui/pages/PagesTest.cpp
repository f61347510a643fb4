// The banner, the tip popup and the loss-reason page, offscreen.

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <tinyxml.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "engine/RecoveryGraph.h"
#include "tests/support/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/support/RecordingUsageReporter.h"
#include "tests/ui/pages/ShippedDir.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestPage.h"
#include "tests/ui/support/TestSkin.h"
#include "uikit/core/SkinPictures.h"
#include "ui/pages/SelDataLostReasonWnd.h"
#include "ui/pages/Tip3StepWnd.h"
#include "ui/pages/TipInfoWnd.h"
#include "uikit/skin/UiCheckBtnWithoutWnd.h"

using namespace UiCtrl;
using namespace testsupport;

namespace {

// Each test builds a widget on a recording window, drives it through calls, mouse clicks and a
// hand-moved clock, then checks its state and, for some, pixels of a grabbed picture. Colours
// sampled from a picture are compared channel by channel with a tolerance of 5, so small rendering
// differences pass. The last test opens no widget: it cross-checks the shipped layout, English
// texts and picture manifest against the ids and keys the pages use.
bool Near(QColor a, QRgb b) {
  return std::abs(a.red() - qRed(b)) < 6 && std::abs(a.green() - qGreen(b)) < 6 &&
         std::abs(a.blue() - qBlue(b)) < 6;
}

// Each step shows its picture and its line: the first step's own, the later ones "tip3"; a
// line too long for one line wraps (and shrinks) left of the steps' circles, never under them.
TEST(Tip3StepWnd, StepsShowTheirPictureAndTheirLine) {
  TestSkin skin;
  // Two unbroken words of 30 letters with a single blank between them leave one natural place to
  // wrap.
  skin.WriteLanguage("tipStep1=Choose the kinds\ntip3=" + std::string(30, 'W') + " " + std::string(30, 'W') + "\n");
  RecordingWindow window;
  window.resize(1001, 70);
  Tip3StepWnd banner;
  banner.Create(&window, 2, 0, 1001, 70, true);
  window.show();
  // Step 0, 1, 2, then past the end.
  const int pictures[] = {kPicBannerFirstStep, kPicBannerLaterSteps, kPicBannerLaterSteps, 0};
  const QRect line = banner.TipLineRect();
  EXPECT_LE(line.right(), banner.width() - Tip3StepWnd::kStepsWidth);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(banner.step(), i);
    EXPECT_EQ(banner.StepPictureId(), pictures[i]);
    EXPECT_EQ(std::string(banner.TipLineKey()), i == 0 ? "tipStep1" : "tip3");
    const QImage shot = banner.grab().toImage();
    // Right of the line the picture shows, or white where there is none.
    const QColor at = shot.pixelColor(line.right() + 20, 35);
    // Step 3 lies past the last step and has picture id 0, so the colour and letter checks are
    // skipped for it.
    if (pictures[i]) {
      EXPECT_TRUE(Near(at, FlatColour(pictures[i]))) << at.name().toStdString();
      // White letters on the picture, on two lines for the long one, none right of the line.
      int white = 0, whiteRows = 0, whiteBeyond = 0;
      for (int y = 0; y < 70; ++y) {
        int inRow = 0;
        for (int x = 0; x < shot.width(); ++x) {
          const bool w = shot.pixelColor(x, y) == QColor(Qt::white);
          // The comparison adds 0 or 1 per white pixel. Counting stops 10 pixels into the steps'
          // strip, so white drawn further right does not fail the test.
          if (w && x > line.right() + 1) whiteBeyond += x < banner.width() - Tip3StepWnd::kStepsWidth + 10;
          if (w && x <= line.right() + 1) ++inRow;
        }
        white += inRow;
        // A row counts once however many white pixels it holds, so this measures the height of the
        // text and not its amount of ink.
        whiteRows += inRow > 0;
      }
      EXPECT_GT(white, 0);
      EXPECT_EQ(whiteBeyond, 0);
      if (i == 1) {
        EXPECT_GT(whiteRows, 30) << "the long line wraps";
      }
    }
    banner.NextStep();
  }
  // Six steps back are more than the four NextStep calls made above, so without a floor the step
  // would end below zero.
  for (int i = 0; i < 6; ++i) banner.PrevStep();
  EXPECT_EQ(banner.step(), 0);  // never below the first step
}

class TipInfoWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(600, 300);
    window.show();
  }
  // Not part of SetUp, so that a test can call ShowTip before the window exists or change the
  // language file first.
  void Make() { tip.Create(&window, 20, 20, 456, 148, false); }
  ShippedDir dir;
  FakeClock clock;
  RecordingWindow window;
  // Declared after the window, so it is destroyed before the window it was created on.
  TipInfoWnd tip;
};

TEST_F(TipInfoWndTest, ShowTipNeedsASizedWindowAndAKey) {
  EXPECT_EQ(tip.ShowTip("Sure2Stop"), -1);
  Make();
  EXPECT_EQ(tip.ShowTip(nullptr), -1);
  EXPECT_FALSE(tip.isVisible());
  EXPECT_EQ(tip.ShowTip("Sure2Stop"), 0);
  EXPECT_TRUE(tip.isVisible());
  // The last two numbers given to Create act as right and bottom edges, not as a size: 456 - 20 =
  // 436 and 148 - 20 = 128.
  EXPECT_EQ(tip.size(), QSize(436, 128));
  EXPECT_EQ(tip.pos(), QPoint(20, 20));
  EXPECT_EQ(tip.tipText(), GetLangString("Sure2Stop"));
}

// The delay is 8 seconds. At the first visibility check 12900 ms have passed since the first tip
// but only 7900 since the second, so the tip stays; 100 ms more make 8000 and hide it. Had the
// second call kept the old start, it would be gone already.
TEST_F(TipInfoWndTest, ASecondTipRestartsTheWholeDelay) {
  Make();
  // The times below are worked out from this shipped value, so another value stops the test here.
  ASSERT_EQ(GetLangString("delayTime"), "8");
  tip.ShowTip("TipLostPartitonScan");
  clock.Advance(5000);
  tip.onTick();
  tip.ShowTip("TipLostPartitonScan");
  clock.Advance(7900);
  tip.onTick();
  EXPECT_TRUE(tip.isVisible());
  clock.Advance(100);
  tip.onTick();
  EXPECT_FALSE(tip.isVisible());
  EXPECT_FALSE(tip.timerRunning());
}

// The text counts as no delay: the tip still appears, and the first tick hides it although the
// clock has not moved.
TEST_F(TipInfoWndTest, ADelayThatIsNoNumberHidesAtOnce) {
  dir.PrependLanguage("delayTime=abc\n");
  Make();
  tip.ShowTip("TipLostPartitonScan");
  EXPECT_TRUE(tip.isVisible());
  tip.onTick();
  EXPECT_FALSE(tip.isVisible());
}

TEST_F(TipInfoWndTest, ShortTextsSitLowerAndAClickOnTheCloseItemHides) {
  // The limit lies between 97 and 98 characters: the shorter text starts 10 pixels lower.
  EXPECT_EQ(TipInfoWnd::TextTop(std::string(97, 'a')), 40);
  EXPECT_EQ(TipInfoWnd::TextTop(std::string(98, 'a')), 30);
  Make();
  tip.ShowTip("TipLostPartitonScan");
  const QImage shot = tip.grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(40, 46, 53));
  // Column 435 is the last of the 436 wide tip, and the white at column 1 shows that the left
  // border is one pixel thick.
  EXPECT_EQ(shot.pixelColor(435, 64), QColor(40, 46, 53));
  EXPECT_EQ(shot.pixelColor(1, 64), QColor(Qt::white));
  SaveShot(tip, "tip-popup.png");
  UiItem* close = tip.item(TipInfoWnd::kCloseItem);
  ASSERT_NE(close, nullptr);
  Click(&tip, Centre(close->GetRect()));
  RunPosted();
  EXPECT_FALSE(tip.isVisible());
}

TEST(SelDataLostReasonWnd, KeepsLossKindZeroAndItem102ChoosesTwo) {
  ShippedDir dir;
  RecordingUsageReporter usage;
  RecoveryGraph graph;
  // A value other than zero beforehand, so that the zero found after Create proves that Create
  // wrote it.
  graph.nLossKind = 3;
  RecordingWindow window;
  window.resize(995, 627);
  SelDataLostReasonWnd page(&graph);
  page.Create(&window, 0, 0, 995, 627, false);
  EXPECT_EQ(graph.nLossKind.load(), 0);
  auto* first = dynamic_cast<UiCheckBtnWithoutWnd*>(page.item(100));
  auto* third = dynamic_cast<UiCheckBtnWithoutWnd*>(page.item(102));
  // The cast gives null for a missing item as well as for one of another type, and both pointers
  // are used below.
  ASSERT_TRUE(first && third);
  EXPECT_EQ(first->GetCheck(), 1);

  page.show();
  window.show();
  Click(&page, Centre(third->GetRect()));
  RunPosted();
  // The kind is the item's distance from the first one: 102 - 100 = 2. The graph, the page, the
  // check marks, the usage text and the log must all agree on it.
  EXPECT_EQ(graph.nLossKind.load(), 2);
  EXPECT_EQ(page.reason(), 2);
  EXPECT_EQ(first->GetCheck(), 0);
  EXPECT_EQ(third->GetCheck(), 1);
  const auto texts = usage.Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), (std::pair<int, std::string>{12289, "2"}));
  const std::string log = ReadFileText(dir.file("Bravik.log"));
  EXPECT_NE(log.find("UiCtrl::SelDataLostReasonWnd::OnCommand SelDataLostReason 2"), std::string::npos);

  page.Reset();  // what going home does
  EXPECT_EQ(graph.nLossKind.load(), 0);
  EXPECT_EQ(first->GetCheck(), 1);
  EXPECT_EQ(third->GetCheck(), 0);
}

}  // namespace

namespace {

TEST(ShippedPagesData, SectionsKeysAndPicturesExist) {
  const std::string bin = SELVO_SHIPPED_DIR;
  TiXmlDocument doc(bin + "Resource.xml");
  ASSERT_TRUE(doc.LoadFile());
  const TiXmlElement* root = doc.RootElement();
  std::set<std::string> keys = {"tip3", "delayTime", "Searching", "Pause", "ScanStopped",
                                "ScanCompleted", "ImportOk", "ReConsultTree", "LeftTime",
                                "CalcTime", "FoundFileTip", "FoundFileTip1", "Find", "PauseTip",
                                "ContinueTip", "StopTip", "Sure2Stop", "Stop",
                                "TipLostPartitonScan"};
  // The least each section must hold; further ids in the layout do not fail the test.
  const std::map<std::string, std::set<int>> wanted = {
      {"SelFileType", {100, 101, 102, 103, 104, 105, 106, 200}},
      {"DataLostReason", {100, 101, 102, 103}},
      {"TipInfoWnd", {910}},
      {"RecoveryProgress", {400, 401, 402, 403, 404, 405, 407}},
  };
  for (const auto& [name, ids] : wanted) {
    SCOPED_TRACE(name);
    const TiXmlElement* section = root->FirstChildElement(name.c_str());
    ASSERT_NE(section, nullptr);
    std::set<int> found;
    for (const TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
      found.insert(std::atoi(e->Attribute("id")));
      // Captions of the four sections join the fixed keys, so a caption added to the layout needs
      // an English text too.
      if (const char* c = e->Attribute("caption")) keys.insert(c);
    }
    for (int id : ids) EXPECT_EQ(found.count(id), 1u) << id;
  }
  // Every key has a text in English.dat.
  std::set<std::string> texts;
  for (const std::string& line : ReadLines(bin + "English.dat"))
    if (const size_t eq = line.find('='); eq != std::string::npos && line[0] != ';')
      texts.insert(line.substr(0, eq));
  for (const std::string& k : keys) EXPECT_EQ(texts.count(k), 1u) << k;
  // Every picture the pages and the strip name is in the generator's manifest.
  std::map<int, std::string> manifest;
  for (const std::string& line : ReadLines(bin + "skin/manifest.tsv")) {
    int id = 0;
    char type[16] = {};
    // Both fields must parse, so a heading or a broken line is skipped. The width 15 leaves room
    // for the terminator in the 16 byte buffer.
    if (std::sscanf(line.c_str(), "%d\t%15s", &id, type) == 2) manifest[id] = type;
  }
  std::set<int> pictures = {kPicFileTypePage, kPicStripFallback, kPicStripFinished,
                            kPicStripPaused, kPicMessageBoxIcon};
  // Each tile owns three consecutive picture ids, counted from the first tile's first picture.
  for (int i = 0; i < kTypeTiles * 3; ++i) pictures.insert(kPicTypeTileFirst + i);
  for (int f = 0; f < kStripAnimationFrames; ++f) pictures.insert(kPicStripAnimationFirst + f);
  for (const auto& b : kStripButtons)
    for (int look = 0; look < 4; ++look) pictures.insert(b.first + look);
  for (int look = 0; look < 4; ++look) pictures.insert(kPicTipClose + look);
  // Looking up an id the manifest lacks yields an empty type, which fails the comparison and names
  // the id.
  for (int id : pictures) EXPECT_EQ(manifest[id], "bitmap") << id;
  EXPECT_EQ(manifest[kPicBannerFirstStep], "jpeg");
  EXPECT_EQ(manifest[kPicBannerLaterSteps], "jpeg");
  // The strip's item pictures stay clear of the animation's ids.
  for (const auto& b : kStripButtons) EXPECT_TRUE(b.first > 436 || b.first + 3 < 401);
}

}  // namespace
