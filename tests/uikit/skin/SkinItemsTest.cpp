// The item kinds of the layout file on a page: tiles, check boxes, links, static texts and
// picture buttons, and the screenshots of a page that holds every kind.

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Language.h"
#include "tests/support/FakeOpener.h"
#include "tests/support/Files.h"
#include "tests/ui/support/MouseSend.h"
#include "tests/ui/support/TestPage.h"
#include "tests/ui/support/TestSkin.h"
#include "uikit/core/Messages.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UILinkItem.h"
#include "uikit/skin/UIPicButton.h"
#include "uikit/skin/UIStaticItem.h"
#include "uikit/skin/UiBtnWithoutWnd.h"
#include "uikit/skin/UiCheckBtn.h"
#include "uikit/skin/UiCheckBtnWithoutWnd.h"

using namespace UiCtrl;
using namespace testsupport;

namespace {
// The cast both gives the test the item's own type and proves that the layout built that kind for
// the id. ASSERT cannot be used in a function that returns a value, so a mismatch is recorded with
// the id and null is returned.
template <class T>
T* ItemOf(TestPage& page, int id) {
  auto* item = dynamic_cast<T*>(page.item(id));
  EXPECT_NE(item, nullptr) << id;
  return item;
}
// Measures with a font from the same manager that serves the items, so the expected widths hold
// whichever fonts the machine has installed.
int Advance(const std::string& text, int height, int weight, bool underline) {
  const QFont font = CUIResourceManager::Instance()->GetFont(height, weight, underline);
  return QFontMetrics(font).horizontalAdvance(QString::fromStdString(text));
}
}  // namespace

TEST(TileItem, PressTogglesAndPostsKeepsCaptionsAndFlags) {
  TestSkin skin;
  PageInWindow w;
  auto* tile = ItemOf<UiCheckBtnWithoutWnd>(w.page, kPageTile);
  EXPECT_EQ(tile->caption1(), "Local disk");
  EXPECT_EQ(tile->caption2(), "120 GB");
  EXPECT_EQ(tile->root(), 0);
  EXPECT_FALSE(tile->isRadio());
  EXPECT_EQ(ItemOf<UiCheckBtnWithoutWnd>(w.page, kPageRadioTile)->root(), 1);  // default
  const QPoint at = Centre(tile->GetRect());
  // The state is read between press and release, which pins the toggle to the press. The second
  // round takes the check away again.
  for (int want : {1, 0}) {
    Press(&w.page, at);
    EXPECT_EQ(tile->GetCheck(), want);
    Release(&w.page, at);
  }
  RunPosted();
  // Each click posts one command, and its last value is 0 whether the tile was just checked or
  // unchecked. The check box in the next test sends its new state there instead.
  EXPECT_EQ(w.page.commands, (std::vector<Command>{{kWmCommand, kPageTile, 0},
                                                   {kWmCommand, kPageTile, 0}}));
}

TEST(CheckBoxItem, ReleaseTogglesOnlyInsideItsHotArea) {
  TestSkin skin;
  PageInWindow w;
  auto* box = ItemOf<UiCheckBtn>(w.page, kPageCheckBox);
  const WinRect r = box->GetRect();
  struct Case { int dx, dy, checked; };
  // The item is 280 wide, the hot area 160 x 16 from its corner.
  for (const Case& c : {Case{170, 5, 0}, Case{150, 16, 0}, Case{150, 15, 1}, Case{0, 0, 0},
                        Case{159, 0, 1}, Case{160, 0, 1}}) {
    // No press is sent before it: the release alone toggles.
    Release(&w.page, QPoint(r.l + c.dx, r.t + c.dy));
    EXPECT_EQ(box->GetCheck(), c.checked) << c.dx << "," << c.dy;
  }
  RunPosted();
  // Six releases, three hits, three commands, each carrying the state after its toggle.
  EXPECT_EQ(w.page.commands, (std::vector<Command>{{kWmCommand, kPageCheckBox, 1},
                                                   {kWmCommand, kPageCheckBox, 0},
                                                   {kWmCommand, kPageCheckBox, 1}}));
  box->Enable(false);
  // The point lies well inside the hot area, so only the disabled state can hold back the toggle
  // and a fourth command.
  Release(&w.page, QPoint(r.l + 5, r.t + 5));
  EXPECT_EQ(box->GetCheck(), 1);
  RunPosted();
  EXPECT_EQ(w.page.commands.size(), 3u);
}

TEST(LinkItem, ReleasePostsThenOpensOnlyWebAddresses) {
  TestSkin skin;
  skin.WriteLanguage("Web=https://help.example/x\nFile=file:///etc/passwd\nScript=javascript:x\n"
                     "Plain=http://plain.example/\nEmpty=\n");
  FakeOpener opener;
  // The same 7 is looked for in the goto line of the log further down.
  opener.result = 7;
  RecordingWindow host;
  struct Case { const char* key; bool opened; };
  for (const Case& c : {Case{"Web", true}, Case{"File", false}, Case{"Script", false},
                        Case{"Plain", true}, Case{"Empty", false}}) {
    SCOPED_TRACE(c.key);
    TiXmlDocument doc;
    // The url attribute holds a key of the language file, not the address itself, so the opener
    // must receive the text that GetLangString finds for that key.
    doc.Parse(("<I caption=\"Web\" url=\"" + std::string(c.key) + "\"/>").c_str());
    UILinkItem link;
    ASSERT_TRUE(link.InitFromXml(&host, 31, 0, 0, 100, 20, doc.RootElement()));
    // Opener and host are shared by the cases, so both records are emptied before each click.
    opener.addresses.clear();
    host.commands.clear();
    link.OnMouseLBtnUp({});
    EXPECT_EQ(opener.addresses.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      EXPECT_EQ(opener.addresses[0], GetLangString(c.key));
    }
    RunPosted();
    // The command is posted in every case, also when the address is refused: the page learns of
    // the click regardless of what the opener did.
    EXPECT_EQ(host.commands, (std::vector<Command>{{kWmCommand, 31, 0}}));
  }
  const auto log = ReadLines(skin.ownLog());
  // Searches the lines read above, so the log must be read after the last click.
  auto has = [&](const std::string& text) {
    for (const std::string& l : log)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("[UiCtrl::UILinkItem::OnMouseLBtnUp:7] goto https://help.example/x"));
  EXPECT_FALSE(has("goto file:"));
  EXPECT_FALSE(has("goto javascript:"));
  // A refused address leaves its own line in the log, while the goto line is kept for addresses
  // that were handed on.
  EXPECT_TRUE(has("not opened: file:///etc/passwd"));
}

TEST(LinkItem, FitsItsTextAndShowsTheAddressWithoutCaption) {
  TestSkin skin;
  PageInWindow w;
  auto* link = ItemOf<UILinkItem>(w.page, kPageLink);
  EXPECT_STREQ(link->GetText(), "Get help online");
  EXPECT_EQ(link->colour(), 0xFF0000u);
  // The item starts at 20 and its right edge follows the text, measured underlined because that is
  // how the link is drawn.
  EXPECT_EQ(link->GetRect().r, 20 + Advance("Get help online", 16, 500, true));
  auto* bare = ItemOf<UILinkItem>(w.page, kPageBareLink);
  EXPECT_STREQ(bare->GetText(), kPageLinkUrl);
  // Makes sure that the address is really wider than the room from 20 to 120. If it fitted, the
  // next check would say nothing about the limit.
  ASSERT_GT(20 + Advance(kPageLinkUrl, 16, 500, true), 120);
  EXPECT_EQ(bare->GetRect().r, 120);  // MaxRight
  bare->SetText("ab");
  // Moves the left edge to 30 and sets the right one from the new text, which is short enough to
  // stay clear of the limit.
  bare->FitToText(30);
  EXPECT_EQ(bare->GetRect().l, 30);
  EXPECT_EQ(bare->GetRect().r, 30 + Advance("ab", 16, 500, true));
}

// A text cut with an ellipsis shows whole as its item's tooltip, escaped; one that fits and a
// place without an item show none.
TEST(LinkItem, ACutTextShowsWholeAsATooltip) {
  TestSkin skin;
  PageInWindow w;
  // Sends the tooltip event straight to the page, so no hover delay has to pass, and hides the tip
  // afterwards so that one call does not show through in the next.
  auto tipAt = [&](QPoint at) {
    QHelpEvent help(QEvent::ToolTip, at, w.page.mapToGlobal(at));
    QCoreApplication::sendEvent(&w.page, &help);
    // A host with nothing to show ignores the event (a tip shown before fades out slowly).
    const QString text = help.isAccepted() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
  };
  auto* bare = ItemOf<UILinkItem>(w.page, kPageBareLink);
  EXPECT_TRUE(tipAt(Centre(bare->GetRect())).contains(kPageLinkUrl));
  // Link and static text still have their full width here, so nothing is cut and there is nothing
  // to show.
  EXPECT_EQ(tipAt(Centre(w.page.item(kPageLink)->GetRect())), QString());
  EXPECT_EQ(tipAt(Centre(w.page.item(kPageStatic)->GetRect())), QString());
  auto* text = ItemOf<UIStaticItem>(w.page, kPageStatic);
  // The tags are there to test the escaping: a Qt tooltip takes text that looks like markup as
  // rich text, and would show it in italics without the tags.
  text->SetCaptionText("<i>a static text</i>");
  // Leaves 40 pixels for the text, too few for it, which forces the ellipsis. The point (30, 190)
  // used next lies inside this rectangle.
  text->SetRect({20, 180, 60, 200});
  EXPECT_TRUE(tipAt(QPoint(30, 190)).contains("&lt;i&gt;a static text&lt;/i&gt;"));
  EXPECT_EQ(tipAt(QPoint(2, 2)), QString());
}

TEST(LinkItem, HandCursorWhileHoveredOrPressed) {
  TestSkin skin;
  PageInWindow w;
  TestPage& page = w.page;
  auto* link = ItemOf<UILinkItem>(page, kPageLink);
  const QPoint on(link->GetRect().l + 4, 130);
  auto hand = [&] {
    // Asks for the attribute as well as the shape, because a widget without a cursor of its own
    // reports the one it inherits from its parent.
    return page.testAttribute(Qt::WA_SetCursor) && page.cursor().shape() == Qt::PointingHandCursor;
  };
  EXPECT_FALSE(hand());
  MoveTo(&page, on);
  EXPECT_TRUE(hand());
  Press(&page, on);
  // The press replaces the hover state, so the hand has to be kept for both states or it would
  // flicker during a click.
  EXPECT_EQ(link->GetState(), kStateClick);
  EXPECT_TRUE(hand());
  Release(&page, on);
  // The release happens over the link and keeps it hovered, so it takes the leave event to bring
  // the arrow back.
  Leave(&page);
  EXPECT_FALSE(hand());
  EXPECT_EQ(page.cursor().shape(), Qt::ArrowCursor);
  // After a click the arrow stays over the rest of the page.
  MoveTo(&page, on);
  Press(&page, on);
  Release(&page, on);
  MoveTo(&page, Centre(page.item(kPageTile)->GetRect()));
  EXPECT_FALSE(hand());
  // Disabling a hovered link gives the arrow back too.
  MoveTo(&page, on);
  EXPECT_TRUE(hand());
  // No mouse event follows this call, so disabling the link has to reset the cursor by itself.
  link->Enable(false);
  EXPECT_FALSE(hand());
}

TEST(StaticTextItem, SizesItselfWithItsDrawingFontAfterEveryLanguageChange) {
  TestSkin skin;
  PageInWindow w;
  auto* text = ItemOf<UIStaticItem>(w.page, kPageStatic);
  const std::string first = "Choose what to look for";
  EXPECT_STREQ(text->GetText(), first.c_str());
  EXPECT_EQ(text->GetRect().r, 20 + Advance(first, 16, 500, false));
  // These are whole pixels, so more than the width minus 1 means at least the width. Equality is
  // allowed because a font may have no separate face for the two weights.
  EXPECT_GT(text->GetRect().r, 20 + Advance(first, 16, 100, false) - 1);
  WinRect measured;
  text->GetTextRect(measured);
  // The measured rectangle must agree with the item's own, which shows that both come from the
  // same font.
  EXPECT_EQ(measured, (WinRect{20, 180, text->GetRect().r, 200}));

  skin.WriteLanguage("StaticText=A much longer text for the same place\n");
  // The order matters: the file is written first, then loaded, and only then does ReloadCaption
  // take the new text and fit the item to it.
  CUIResourceManager::Instance()->SetLanguageFile(0, "English.dat");
  EXPECT_TRUE(text->ReloadCaption());
  EXPECT_EQ(text->GetRect().r, 20 + Advance("A much longer text for the same place", 16, 500, false));
}

TEST(PicButtonItem, FourLooksAndReleasePostsWithStateOver) {
  TestSkin skin;
  PageInWindow w;
  TestPage& page = w.page;
  auto* pic = ItemOf<UIPicButton>(page, kPagePicButton);
  const QPoint at = Centre(pic->GetRect());
  // Renders the page anew each time and reads one pixel beside the centre of the button. The four
  // pictures are flat colours, so that pixel tells which one was drawn: offset 0 is normal, 1
  // hovered, 2 pressed and 3 disabled.
  auto look = [&] { return page.grab().toImage().pixel(at + QPoint(1, 0)); };
  EXPECT_EQ(look(), FlatColour(kPicButtonFirst));
  MoveTo(&page, at);
  EXPECT_EQ(look(), FlatColour(kPicButtonFirst + 1));
  Press(&page, at);
  EXPECT_EQ(look(), FlatColour(kPicButtonFirst + 2));
  Release(&page, at);
  // The pointer has not left the button, so the release goes back to the hovered look and not to
  // the normal one.
  EXPECT_EQ(pic->GetState(), kStateOver);
  EXPECT_EQ(look(), FlatColour(kPicButtonFirst + 1));
  RunPosted();
  EXPECT_EQ(page.commands, (std::vector<Command>{{kWmCommand, kPagePicButton, 0}}));
  pic->Enable(false);
  EXPECT_EQ(look(), FlatColour(kPicButtonFirst + 3));
  pic->SetState(kStateOver);  // hovered while disabled: still the disabled look
  EXPECT_EQ(look(), FlatColour(kPicButtonFirst + 3));
  pic->OnMouseLBtnUp({});
  // Enabled again before it is hidden, so that the second release is held back by the hiding
  // alone.
  pic->Enable(true);
  pic->Show(false);
  pic->OnMouseLBtnUp({});
  RunPosted();
  EXPECT_EQ(page.commands.size(), 1u);  // neither disabled nor hidden posts
}

TEST(ItemCaptions, ReloadCaptionTranslatesEveryKindButNotTheLinkTarget) {
  TestSkin skin;
  PageInWindow w;
  TestPage& page = w.page;
  // The new file gives another LinkUrl too, which lets the test tell a kept link target from a
  // reloaded one.
  skin.WriteLanguage("TileTop=Disk\nTileBottom=1 TB\nOK=Okay\nLinkText=Help\n"
                     "LinkUrl=https://other.example/\nStaticText=Pick\nCheckText=Again\n");
  CUIResourceManager::Instance()->SetLanguageFile(0, "English.dat");
  // The result says whether the item has a caption to translate. The picture button, the band
  // picture and the link without a caption answer false, all the others true.
  for (auto& [id, item] : page.items()) EXPECT_EQ(item->ReloadCaption(), id != kPagePicButton &&
                                                   id != kPageBandPicture && id != kPageBareLink)
      << id;
  EXPECT_EQ(ItemOf<UiCheckBtnWithoutWnd>(page, kPageTile)->caption1(), "Disk");
  EXPECT_EQ(ItemOf<UiCheckBtnWithoutWnd>(page, kPageTile)->caption2(), "1 TB");
  EXPECT_STREQ(page.item(kPageButton)->GetText(), "Okay");
  EXPECT_STREQ(page.item(kPageLink)->GetText(), "Help");
  // The caption follows the language but the target stays as it was when the page was built; the
  // bare link goes on showing that address as its text.
  EXPECT_EQ(ItemOf<UILinkItem>(page, kPageLink)->link(), kPageLinkUrl);
  EXPECT_STREQ(page.item(kPageBareLink)->GetText(), kPageLinkUrl);
  EXPECT_STREQ(page.item(kPageStatic)->GetText(), "Pick");
  EXPECT_STREQ(page.item(kPageCheckBox)->GetText(), "Again");
}

// ---- screenshots ----

namespace {

// The test layout with the generated pictures of the build (buttons, check boxes) and drawn
// stand-ins for the page pictures that the pages bring later.
void UseGeneratedPictures(TestSkin& skin) {
  // Lays the shipped pictures over the test skin's own. The drawing comes after the copying, so
  // for an id that occurs in both the drawn picture stays.
  const std::filesystem::path shipped = std::string(SELVO_SHIPPED_DIR) + "skin/bitmap";
  for (const auto& entry : std::filesystem::directory_iterator(shipped))
    std::filesystem::copy_file(entry.path(), skin.file("skin/bitmap/" + entry.path().filename().string()),
                               std::filesystem::copy_options::overwrite_existing);
  auto draw = [&](int id, int w, int h, QColor fill, QColor edge) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(edge, 2));
    p.setBrush(fill);
    // For a 100 by 80 tile this is a box of 40 by 36 at (30, 16), which leaves the lower third
    // free for the captions.
    p.drawRoundedRect(QRectF(w * 0.3, h * 0.2, w * 0.4, h * 0.45), 4, 4);
    // Ends the painting explicitly, so that the image is complete when it is saved in the next
    // step.
    p.end();
    image.save(QString::fromStdString(skin.file("skin/bitmap/" + std::to_string(id) + ".png")));
  };
  draw(kTileNormal, 100, 80, QColor(200, 205, 212), QColor(120, 128, 140));
  draw(kTileOver, 100, 80, QColor(180, 200, 230), QColor(60, 110, 190));
  draw(kTilePress, 100, 80, QColor(120, 170, 240), QColor(30, 90, 190));
  draw(kPicButtonFirst, 40, 40, QColor(230, 230, 230), QColor(140, 140, 140));
  draw(kPicButtonFirst + 1, 40, 40, QColor(200, 220, 250), QColor(60, 110, 190));
  draw(kPicButtonFirst + 2, 40, 40, QColor(150, 190, 245), QColor(30, 90, 190));
  draw(kPicButtonFirst + 3, 40, 40, QColor(245, 245, 245), QColor(200, 200, 200));
  // A picture once read is kept even if its file changes, so without this the earlier ones could
  // still turn up in the shots.
  CUIResourceManager::Instance()->ClearPictureCache();
}

void SaveShot(QWidget& w, const char* name) {
  QDir().mkpath(SELVO_SHOTS_DIR);
  const QString path = QString(SELVO_SHOTS_DIR) + name;
  const QImage shot = w.grab().toImage();
  // On failure this leaves only the helper, and the calling test goes on.
  ASSERT_TRUE(shot.save(path, "PNG"));
  // Reads the file back, which shows that it holds a complete picture of the widget's size and not
  // merely that the write was reported as done.
  const QImage back(path);
  EXPECT_EQ(back.size(), w.size()) << name;
}

}  // namespace

TEST(Shots, PageWithEveryItemKind) {
  TestSkin skin;
  UseGeneratedPictures(skin);
  {
    // Each shot gets a window of its own, so the first shows the items as the layout makes them.
    PageInWindow w(true);
    SaveShot(w.page, "page-items.png");
  }
  {
    PageInWindow w(true);
    TestPage& page = w.page;
    static_cast<UiCheckBtnWithoutWnd*>(page.item(kPageRadioTile))->SetCheck(1);
    page.item(kPageTile)->SetState(kStateClick);
    static_cast<UiCheckBtn*>(page.item(kPageCheckBox))->SetCheck(1);
    page.item(kPageButton)->Enable(false);
    const WinRect link = page.item(kPageLink)->GetRect();
    // A real mouse move is used for the link, whereas the tile and the check box get their states
    // set directly.
    MoveTo(&page, QPoint(link.l + 4, (link.t + link.b) / 2));
    ASSERT_EQ(page.item(kPageLink)->GetState(), kStateOver);
    SaveShot(page, "page-items-states.png");
  }
}
