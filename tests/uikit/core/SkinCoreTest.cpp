// Qt-free pieces of the skin and the windowless items, without a QApplication.

#include <gtest/gtest.h>

#include <clocale>
#include <vector>
#include <tinyxml.h>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "uikit/core/CaptionLayout.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/core/TextFormat.h"
#include "uikit/skin/QtConvert.h"
#include "uikit/skin/SkinState.h"
#include "uikit/skin/UiItem.h"

using namespace UiCtrl;

// A WinRect holds edges while a QRect holds a size, so right 30 minus left 10 becomes width 20,
// and bottom 50 minus top 20 becomes height 30.
TEST(SkinTypes, RectAndColourConversions) {
  EXPECT_EQ(toQRect(WinRect{10, 20, 30, 50}), QRect(10, 20, 20, 30));
  const WinRect r{10, 20, 30, 50};
  // Left and top belong to the rectangle, right and bottom do not: 29,49 is the last point inside.
  // Neighbours that share an edge therefore never both claim a point on it.
  EXPECT_TRUE(r.contains(10, 20));
  EXPECT_TRUE(r.contains(29, 49));
  EXPECT_FALSE(r.contains(30, 20));
  EXPECT_FALSE(r.contains(10, 50));

  const ColorRef frame = MakeColorRef(50, 38, 23);
  EXPECT_EQ(frame, 0x172632u);  // red in the low byte
  EXPECT_EQ(toQColor(frame), QColor(50, 38, 23));
  EXPECT_EQ(fromQColor(QColor(0x27, 0x30, 0x39)), 0x393027u);
  // The round trip would expose red and blue swapped on one side only. 0x123456 has three
  // different bytes, so a swap shows there, while the grey 0xE6E6E6 would hide it.
  for (ColorRef c : {0u, 0xFFFFFFu, 0x123456u, 0xE6E6E6u}) EXPECT_EQ(fromQColor(toQColor(c)), c);
}

TEST(SkinTypes, AttributeReadersKeepTheLayoutDefaults) {
  TiXmlDocument doc;
  doc.Parse(R"(<e a="12abc" b="-5" c="" d="  7" show="0" colour="16777215" big="99999999999"/>)");
  const TiXmlElement* e = doc.RootElement();
  ASSERT_NE(e, nullptr);
  // The default stands in only for a missing attribute or element. An empty value is present and
  // reads as 0 despite the default 3, leading blanks and trailing letters are tolerated, and
  // 99999999999 is held at INT32_MAX instead of wrapping.
  struct Case { const char* name; int def; int expected; };
  for (const Case& c : {Case{"a", 0, 12}, Case{"b", 0, -5}, Case{"c", 3, 0}, Case{"d", 0, 7},
                        Case{"missing", 0, 0}, Case{"missing", 9, 9}, Case{"big", 0, INT32_MAX}})
    EXPECT_EQ(XmlInt(e, c.name, c.def), c.expected) << c.name;
  EXPECT_FALSE(XmlShow(e));
  TiXmlDocument doc2;
  doc2.Parse("<e/>");
  EXPECT_TRUE(XmlShow(doc2.RootElement()));
  // This reader takes decimal text, 16777215 being 0xFFFFFF, unlike the hexadecimal reader further
  // down; the same digits would give another colour there.
  EXPECT_EQ(XmlColorRef(e, "colour"), 0xFFFFFFu);
  EXPECT_EQ(XmlColorRef(e, "none"), 0u);
  EXPECT_EQ(XmlInt(nullptr, "a", 4), 4);

  // Item colours are hexadecimal text, read as far as "%x" reads.
  TiXmlDocument hex;
  hex.Parse(R"(<e a="FF8A00" b="0x985404" c="12zz" d="zz" e="ff"/>)");
  struct HexCase { const char* name; ColorRef expected; };
  // A 0x prefix is accepted and reading stops at the first character that is no hex digit, so 12zz
  // gives 0x12. Text with no digit at its start gives 0, which a caller cannot tell from a missing
  // attribute.
  for (const HexCase& c : {HexCase{"a", 0xFF8A00u}, HexCase{"b", 0x985404u}, HexCase{"c", 0x12u},
                           HexCase{"d", 0u}, HexCase{"e", 0xFFu}, HexCase{"missing", 0u}})
    EXPECT_EQ(XmlHexColorRef(hex.RootElement(), c.name), c.expected) << c.name;
}

TEST(SkinTypes, NumberFormatTakesOneNumberOnly) {
  struct Case { const char* format; const char* expected; bool ok; };
  // Text without a conversion is accepted, and %% comes out as a single percent sign. A refused
  // format is handed back unchanged with ok false, so the result is usable as text either way.
  for (const Case& c : {Case{"%d", "3", true}, Case{"left %i%%", "left 3%", true},
                        Case{"no number", "no number", true}, Case{"%s%n", "%s%n", false},
                        Case{"%d and %d", "%d and %d", false}, Case{"%x", "%x", false},
                        Case{"tail %", "tail %", false}, Case{"%ld", "%ld", false}}) {
    // ok starts as the opposite of the expected answer, so a formatter that forgets to set it
    // fails the check below.
    bool ok = !c.ok;
    EXPECT_EQ(FormatNumberText(c.format, 3, &ok), c.expected) << c.format;
    EXPECT_EQ(ok, c.ok) << c.format;
  }
}

TEST(SkinTypes, TypedFormatTakesExactlyItsConversionsInOrder) {
  using A = std::vector<TextArg>;
  const A tip = {TextArg::Int(12), TextArg::Double(3.14159), TextArg::String("MB")};
  struct Case { const char* format; A args; const char* expected; bool ok; };
  // The conversions must match the arguments in number, order and type. In the second row 12 is
  // padded to five places, 3.14159 becomes 0003.1 (six places, zero filled, one decimal) and MB is
  // filled to four places on the right. Width follows the argument's type too: Int64 needs %lld or
  // %I64d, and %d is refused for it.
  const Case cases[] = {
      {"Found %d files (%.2f %s).", tip, "Found 12 files (3.14 MB).", true},
      {"%5d|%06.1f|%-4s|%%", tip, "   12|0003.1|MB  |%", true},
      {"%s%n", tip, "%s%n", false},                     // a write conversion
      {"%d %d %.2f %s", tip, "%d %d %.2f %s", false},    // one number too many
      {"%d %.2f", tip, "%d %.2f", false},                // a value left over
      {"%.2f %d %s", tip, "%.2f %d %s", false},          // out of order
      {"%*d %.2f %s", tip, "%*d %.2f %s", false},        // width from the arguments
      {"%lld %.2f %s", tip, "%lld %.2f %s", false},      // 64 bits for a 32-bit number
      {"tail %", tip, "tail %", false},
      {"%lld so far", {TextArg::Int64(-5000000000LL)}, "-5000000000 so far", true},
      {"%I64d", {TextArg::Int64(7)}, "7", true},
      {"%d", {TextArg::Int64(7)}, "%d", false},
      {"%f", {TextArg::Double(-0.5)}, "-0.500000", true},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(FormatTypedText(c.format, c.args, &ok), c.expected) << c.format;
    EXPECT_EQ(ok, c.ok) << c.format;
  }
  // "." whatever the locale says.
  const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // Under a German locale printf would write 1,00. Where that locale is not installed setlocale
  // returns null and changes nothing, so the check still passes but proves less, and the reset
  // below is skipped.
  EXPECT_EQ(FormatTypedText("%.2f", {TextArg::Double(1.0)}), "1.00");
  if (previous) std::setlocale(LC_NUMERIC, "C");
}

TEST(SkinTypes, CountSizeFormatTakesACountASizeAndAUnitOrFallsBack) {
  const std::string fallback = "Selected %d files (%.2f %s)";
  struct Case { const char* format; const char* expected; bool ok; };
  // A refused format is replaced by the fallback, filled with the same 3, 1.5 and MB, instead of
  // coming back raw as from FormatTypedText. The rule here is also stricter: a width as in %5.2f
  // is refused, and six decimals are the limit, which a bare %f meets.
  const Case cases[] = {
      {"%d files, %.2f %s", "3 files, 1.50 MB", true},
      {"%i: %f%s %%", "3: 1.500000MB %", true},
      {"%d %.6f %s", "3 1.500000 MB", true},
      {"%d %.7f %s", "Selected 3 files (1.50 MB)", false},   // more than 6 decimals
      {"%s %d %.2f", "Selected 3 files (1.50 MB)", false},   // out of order
      {"%d %.2f", "Selected 3 files (1.50 MB)", false},      // the unit missing
      {"%d %.2f %s %s", "Selected 3 files (1.50 MB)", false},
      {"%d %5.2f %s", "Selected 3 files (1.50 MB)", false},  // a width
      {"%d %.2f %s %n", "Selected 3 files (1.50 MB)", false},
      {"%d %.2f %s %", "Selected 3 files (1.50 MB)", false},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(FormatCountSizeText(c.format, 3, 1.5, "MB", fallback, &ok), c.expected) << c.format;
    EXPECT_EQ(ok, c.ok) << c.format;
  }
  const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(FormatCountSizeText("%d %.2f %s", 1, 2.5, "KB", fallback), "1 2.50 KB");
  if (previous) std::setlocale(LC_NUMERIC, "C");
}

// One rule for every size shown: the strip's found files, the selected files under the list and
// the list's own column read the same bytes the same way (2655.49 MB is 2.59 GB everywhere).
TEST(SkinTypes, SizesTakeKilobytesUpToAMebibyteAndGigabytesAboveAGibibyte) {
  struct Case {
    uint64_t bytes;
    double value;
    const char* unit;
  };
  // The limits are inclusive: 1048576 bytes still read as 1024 KB, and one byte more switches to
  // MB. GB is the largest unit, so 20 TiB stays 20480 GB.
  const Case cases[] = {{0, 0, "KB"},
                        {1048576, 1024, "KB"},
                        {1048577, 1048577 / 1048576.0, "MB"},
                        {1073741824, 1024, "MB"},
                        {2784485048, 2784485048 / 1073741824.0, "GB"},
                        {uint64_t{20} << 40, 20480, "GB"}};
  for (const Case& c : cases) {
    // The value is compared unrounded; cutting it to two decimals is left to the format.
    const SizeInUnit size = SizeWithUnit(c.bytes);
    EXPECT_DOUBLE_EQ(size.value, c.value) << c.bytes;
    EXPECT_STREQ(size.unit, c.unit) << c.bytes;
  }
}

TEST(UiItemBase, DefaultsAndEnable) {
  UiItem item;
  EXPECT_EQ(item.GetState(), kStateNormal);
  EXPECT_EQ(item.IsShown(), 1);
  EXPECT_TRUE(item.enabled());
  EXPECT_STREQ(item.GetText(), "");
  EXPECT_EQ(item.GetRect(), WinRect{});
  // The id 5 and the rectangle passed here are dropped and false comes back, so an item that wants
  // its layout read has to override this method.
  EXPECT_FALSE(item.InitFromXml(nullptr, 5, 1, 2, 3, 4, nullptr));
  EXPECT_EQ(item.id(), 0);  // the base stores nothing

  // Enabling does not bring back the look from before: an item disabled while hovered or pressed
  // returns as normal, so no stale highlight is left.
  for (int before : {kStateOver, kStateClick}) {
    item.SetState(before);
    item.Enable(false);
    EXPECT_EQ(item.GetState(), kStateDisabled);
    item.Enable(true);
    EXPECT_EQ(item.GetState(), kStateNormal) << before;
  }
}

TEST(UiItemBase, HitTestTable) {
  UiItemMap items;
  auto add = [&](int id, WinRect r) {
    auto item = std::make_unique<UiItem>();
    item->Init(nullptr, id, 3, r.l, r.t, r.r, r.b);
    // The raw pointer is taken before the move empties the unique_ptr. The map owns the item, so
    // the pointer is good only while its entry stays.
    UiItem* raw = item.get();
    items[id] = std::move(item);
    return raw;
  };
  add(20, {0, 0, 100, 50});
  add(10, {50, 0, 150, 50});  // overlaps 20; lower id wins
  UiItem* hidden = add(5, {0, 60, 100, 80});
  hidden->Show(false);
  UiItem* disabled = add(30, {0, 90, 100, 110});
  disabled->Enable(false);

  struct Case { int x, y, expected; };
  // An expected 0 stands for no hit. 99,49 lies in both 20 and 10 and goes to 10 although 20 was
  // added first; 150,10 and 10,50 fall on exclusive edges; 10,70 meets only the hidden item. The
  // disabled item 30 is still found, so refusing input is up to the host.
  for (const Case& c : {Case{0, 0, 20}, Case{99, 49, 10}, Case{60, 10, 10}, Case{149, 10, 10},
                        Case{150, 10, 0}, Case{10, 50, 0}, Case{10, 70, 0}, Case{10, 95, 30}}) {
    UiItem* hit = HitTestItems(items, c.x, c.y);
    EXPECT_EQ(hit ? hit->id() : 0, c.expected) << c.x << "," << c.y;
  }
}

TEST(UiItemBase, HostRoutingStates) {
  UiItemMap items;
  auto item = std::make_unique<UiItem>();
  item->Init(nullptr, 1, 3, 0, 0, 10, 10);
  UiItem* a = item.get();
  items[1] = std::move(item);
  auto disabledItem = std::make_unique<UiItem>();
  disabledItem->Init(nullptr, 2, 3, 20, 0, 30, 10);
  disabledItem->Enable(false);
  UiItem* d = disabledItem.get();
  items[2] = std::move(disabledItem);

  // The flag decides what a press on a disabled item does: with true the host swallows it, with
  // false it passes it on.
  ItemHost page(true), dialog(false);
  EXPECT_TRUE(page.MouseMove(items, {0, 5, 5}));
  EXPECT_EQ(a->GetState(), kStateOver);
  EXPECT_FALSE(page.MouseMove(items, {0, 6, 6}));  // same item: its own move only
  EXPECT_TRUE(page.MousePress(items, {0, 5, 5}));
  EXPECT_EQ(a->GetState(), kStateClick);
  // Moving away resets the pressed item to normal without a release, while the item entered is not
  // given the hover state because it is disabled.
  EXPECT_TRUE(page.MouseMove(items, {0, 25, 5}));  // onto the disabled one: keeps state 3
  EXPECT_EQ(a->GetState(), kStateNormal);
  EXPECT_EQ(d->GetState(), kStateDisabled);
  EXPECT_FALSE(page.MousePress(items, {0, 25, 5}));  // pages ignore it
  EXPECT_EQ(d->GetState(), kStateDisabled);
  // This host has seen no move, so the press finds its item from the point itself. The base item
  // then takes the click state even though it was disabled.
  EXPECT_TRUE(dialog.MousePress(items, {0, 25, 5}));  // dialogs leave it to the item
  EXPECT_EQ(d->GetState(), kStateClick);
  // The page still holds the disabled item as hovered from the earlier move; leaving has to clear
  // that pointer.
  EXPECT_TRUE(page.MouseLeave());
  EXPECT_EQ(page.hovered(), nullptr);
}

class LayoutFiles : public ::testing::Test {
 protected:
  // The skin state is shared by the whole process, so it is reset on both sides of a test: nothing
  // is inherited from an earlier one or handed to the next.
  void SetUp() override { ResetSkinStateForTesting(); }
  void TearDown() override { ResetSkinStateForTesting(); }
  // The file must be written before the layout is reset, so that the next LayoutSection call reads
  // this text and not the layout of an earlier Write.
  void Write(const std::string& xml) {
    testsupport::WriteFileText(dir_.file("Resource.xml"), xml);
    ResetLayoutForTesting();
  }
  testsupport::ProgramDirOverride dir_;
};

TEST_F(LayoutFiles, CaptionButtonsRightToLeft) {
  Write(R"(<Resource><HomeCaption>
    <I id="148" left="0" right="30" bottom="35" normal="1" over="2" click="3" disable="4" caption="Close"/>
    <I id="0" left="0" right="99" bottom="35"/>
    <I id="133" left="10" right="50" bottom="35" show="0"/>
    <I id="136" left="0" right="40" bottom="35" Catalog="x"/>
    <I id="139" left="0" right="20" bottom="33"/>
    <I id="177" left="0" right="30" bottom="35"/>
  </HomeCaption><PopBaseCaption><I id="148" right="30" bottom="35"/></PopBaseCaption></Resource>)");

  // Six elements give five buttons: id 0 is skipped, and its width of 99 does not reach the next
  // button either, since 133 is still 30 wide like 148.
  const auto main = LayoutCaptionButtons(LayoutSection("HomeCaption"), 500, CaptionKind::MainWindow);
  ASSERT_EQ(main.size(), 5u);
  struct Want { int id; WinRect rect; };
  // w = 499; each next right = previous left - 6; width from the element before (first 30).
  const Want want[] = {{148, {469, 0, 499, 35}}, {133, {433, 0, 463, 35}},
                       {136, {433, 0, 463, 35}}, {139, {387, 0, 427, 33}},
                       {177, {361, 0, 381, 35}}};
  // Traced: 133 ends at 469 - 6 = 463 and starts at 433. 136 takes the very same place, so
  // maximize and restore can replace each other. 139 ends at 433 - 6 = 427 and is 40 wide after
  // 136, and 177 ends at 387 - 6 = 381 and is 20 wide after 139.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(main[i].id, want[i].id);
    EXPECT_EQ(main[i].rect, want[i].rect) << want[i].id;
  }
  EXPECT_EQ(main[0].normal, 1);
  EXPECT_EQ(main[0].disable, 4);
  EXPECT_EQ(main[0].captionKey, "Close");
  EXPECT_FALSE(main[1].shown);
  EXPECT_FALSE(main[1].enabled);  // the main window's maximize starts disabled
  EXPECT_TRUE(main[2].shown);     // "show" defaults to 1
  // The Catalog attribute is what sets jpeg; 136 is the one button here that carries it.
  EXPECT_TRUE(main[2].jpeg);
  EXPECT_FALSE(main[0].jpeg);

  // The same section serves the resizable popup, but 139 and 177 are left out and the maximize
  // button starts enabled.
  const auto popup =
      LayoutCaptionButtons(LayoutSection("HomeCaption"), 500, CaptionKind::ResizablePopup);
  ASSERT_EQ(popup.size(), 3u);  // stops after the restore button
  EXPECT_EQ(popup.back().id, 136);
  EXPECT_TRUE(popup[1].enabled);

  EXPECT_STREQ(CaptionSectionName(CaptionKind::PlainPopup), "PopBaseCaption");
  EXPECT_STREQ(CaptionSectionName(CaptionKind::ResizablePopup), "HomeCaption");
  // A section the file lacks yields an empty list, so callers need no check of their own before
  // laying out.
  EXPECT_TRUE(LayoutCaptionButtons(LayoutSection("Missing"), 500, CaptionKind::MainWindow).empty());
}
