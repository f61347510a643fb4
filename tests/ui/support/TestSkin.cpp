/*
 * Builds a skin on disk whose pictures are recognised by colour, so a rendered pixel tells a test
 * which picture was drawn. The constructor clears the skin state shared by the process, then
 * writes the layout, the texts and the pictures into its own folder; the destructor clears that
 * state again. The Write methods can also replace single files later, and the two colour functions
 * give both the pixels written here and the values a test can compare with.
 */
#include "tests/ui/support/TestSkin.h"

#include <QDir>
#include <QPainter>

#include "platform/Language.h"
#include "tests/support/Files.h"
#include "uikit/core/LayoutXml.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/SkinState.h"

namespace testsupport {

// The multipliers are odd, so two ids share a colour only when they differ by a multiple of 256.
// Id 910 gives red 33681 % 256 = 145, green 129 and blue 119.
QRgb FlatColour(int id) {
  return qRgb((id * 37 + 11) % 256, (id * 91 + 7) % 256, (id * 53 + 17) % 256);
}

// A pixel can be traced back to its id: id 920 at column 5 gives (5, 152, 53), and (53 - 50) * 256
// + 152 = 920. Red wraps after 256 columns.
QRgb ColumnColour(int id, int column) { return qRgb(column & 0xFF, id % 256, 50 + id / 256); }

// The captions and urls are keys into the texts the constructor writes. Items 10 and 11 measure
// 100 x 80, and 16 and 18 measure 40 x 40, to match their pictures, so change both together.
std::string TestSkin::DefaultResourceXml() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<Resource>
  <ShowAd value="0"/>
  <PopBaseCaption>
    <Item id="148" left="0" top="0" right="30" bottom="35" normal="1100" over="1101" click="1102" disable="1103" caption="Close"/>
  </PopBaseCaption>
  <HomeCaption>
    <Item id="148" left="0" top="0" right="30" bottom="35" normal="1100" over="1101" click="1102" disable="1103" caption="Close"/>
    <Item id="133" left="0" top="0" right="30" bottom="35" normal="1104" over="1105" click="1106" disable="1107" caption="Maximize"/>
    <Item id="136" left="0" top="0" right="30" bottom="35" normal="1108" over="1109" click="1110" disable="1111" show="0"/>
    <Item id="139" left="0" top="0" right="30" bottom="35" normal="1112" over="1113" click="1114" disable="1115"/>
    <Item id="177" left="0" top="0" right="30" bottom="35" normal="1112" over="1113" click="1114" disable="1115"/>
    <Item id="299" left="0" top="0" right="30" bottom="35" normal="1112" over="1113" click="1114" disable="1115"/>
  </HomeCaption>
  <MessageBox>
    <Size id="0" width="400" height="180"/>
    <Item id="501" type="3" left="177" top="143" right="280" bottom="171" caption="OK"/>
    <Item id="500" type="3" left="290" top="143" right="393" bottom="171" caption="Cancel"/>
  </MessageBox>
  <TestPage>
    <Item id="10" type="2" left="20" top="20" right="120" bottom="100" normal="930" over="931" press="932" caption1="TileTop" caption2="TileBottom" root="0"/>
    <Item id="11" type="2" left="140" top="20" right="240" bottom="100" normal="930" over="931" press="932" radio="1" caption1="TileTop"/>
    <Item id="12" type="3" left="260" top="20" right="363" bottom="48" caption="OK"/>
    <Item id="13" type="4" left="20" top="120" right="400" bottom="140" caption="LinkText" url="LinkUrl" color="FF0000"/>
    <Item id="14" type="4" left="20" top="150" right="400" bottom="170" url="LinkUrl" MaxRight="120"/>
    <Item id="15" type="5" left="20" top="180" right="400" bottom="200" caption="StaticText" color="404040"/>
    <Item id="16" type="6" left="260" top="60" right="300" bottom="100" normal="940" over="941" click="942" disable="943"/>
    <Item id="17" type="7" left="20" top="210" right="300" bottom="230" caption="CheckText"/>
    <Item id="18" type="6" left="400" top="290" right="440" bottom="330" normal="940" over="941" click="942" disable="943"/>
  </TestPage>
</Resource>
)";
}

static void ResetSkin() {
  UiCtrl::CUIResourceManager::Instance()->Shutdown();
  UiCtrl::ResetSkinStateForTesting();
  UiCtrl::ResetLayoutForTesting();
}

TestSkin::TestSkin(const std::string& resourceXml) {
  ResetSkin();
  // QImage::save does not create missing folders, so both must exist before the first picture is
  // written.
  QDir().mkpath(QString::fromStdString(dir_.file("skin/bitmap")));
  QDir().mkpath(QString::fromStdString(dir_.file("skin/jpeg")));
  WriteResourceXml(resourceXml.empty() ? DefaultResourceXml() : resourceXml);
  WriteLanguage(
      "caption=Test Caption\nhelpUrl=https://help.example/selvo\nYES=Yes\nNO=No\nOK=OK\n"
      "Cancel=Cancel\nStop=Stop\nClose=Close\nMaximize=Maximize\n"
      "Wait4Stoped=Stopping, %d seconds left\nWait4Freeze=Finishing %d\n"
      "Wait4Search=Searching\nNumberOnly=%d\nBadFormat=%s%n\n"
      "TileTop=Local disk\nTileBottom=120 GB\nLinkText=Get help online\n"
      "LinkUrl=https://help.example/x\nStaticText=Choose what to look for\n"
      "CheckText=Show this tip again\n");
  UiCtrl::CUIResourceManager::Instance()->SetLanguageFile(0, "English.dat");

  // Every table picture, flat; the push-button sets column-coded.
  for (const UiCtrl::PictureSpec& s : UiCtrl::kSkinPictures) {
    // Push-button pictures are written at 80 x 28 whatever size the table gives; a JPEG entry
    // stays flat even if it is a button.
    const bool button = s.kind == UiCtrl::PictureKind::ButtonPrimary ||
                        s.kind == UiCtrl::PictureKind::ButtonSecondary ||
                        s.kind == UiCtrl::PictureKind::ButtonDisabled;
    if (s.jpeg) {
      QImage image(s.width, s.height, QImage::Format_RGB32);
      image.fill(FlatColour(s.id));
      image.save(QString::fromStdString(dir_.file("skin/jpeg/" + std::to_string(s.id) + ".jpg")),
                 "JPEG", 100);
    } else if (button)
      WriteColumns(s.id, 80, 28);
    else
      WriteFlat(s.id, s.width, s.height);
  }
  for (int i = 0; i < 4; ++i) WriteColumns(kOwnButtonFirst + i, 80, 28);

  for (int id : {kTileNormal, kTileOver, kTilePress}) WriteFramed(id, 100, 80);
  for (int i = 0; i < 4; ++i) WriteFramed(kPicButtonFirst + i, 40, 40);

  QImage key(10, 10, QImage::Format_RGB32);
  key.fill(QColor(0, 200, 0));
  // Columns 0 to 4 take the key colour and 5 to 9 stay green, leaving a sharp edge in the middle.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 5; ++x) key.setPixel(x, y, kMagenta);
  key.save(QString::fromStdString(dir_.file("skin/bitmap/900.png")));

  QImage jpeg(16, 16, QImage::Format_RGB32);
  jpeg.fill(QColor(200, 40, 40));
  jpeg.save(QString::fromStdString(dir_.file("skin/jpeg/901.jpg")), "JPEG", 100);

  QImage strip(72, 18, QImage::Format_RGB32);
  // Quarter 2, for example, fills columns 36 to 53 with FlatColour(912).
  for (int q = 0; q < 4; ++q)
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 18; ++x) strip.setPixel(q * 18 + x, y, FlatColour(910 + q));
  strip.save(QString::fromStdString(dir_.file("skin/bitmap/902.png")));
}

// Runs before dir_ is destroyed, so the skin is shut down while its folder is still in place.
TestSkin::~TestSkin() { ResetSkin(); }

void TestSkin::WriteResourceXml(const std::string& xml) {
  WriteFileText(dir_.file("Resource.xml"), xml);
  // Drops the layout document already loaded, which would otherwise still describe the replaced
  // file.
  UiCtrl::ResetLayoutForTesting();
}

// Writes the file and resets nothing, unlike WriteResourceXml.
void TestSkin::WriteLanguage(const std::string& iniBody) {
  WriteFileText(dir_.file("English.dat"), "[string]\n" + iniBody);
}

void TestSkin::WriteFlat(int id, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(FlatColour(id));
  image.save(QString::fromStdString(dir_.file("skin/bitmap/" + std::to_string(id) + ".png")));
}

void TestSkin::WriteFramed(int id, int w, int h, int margin) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  // With a margin of 8, a 100 x 80 picture is coloured from (8, 8) to (91, 71). A margin of half a
  // side or more leaves it all white.
  for (int y = margin; y < h - margin; ++y)
    for (int x = margin; x < w - margin; ++x) image.setPixel(x, y, FlatColour(id));
  image.save(QString::fromStdString(dir_.file("skin/bitmap/" + std::to_string(id) + ".png")));
}

void TestSkin::WriteColumns(int id, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, ColumnColour(id, x));
  image.save(QString::fromStdString(dir_.file("skin/bitmap/" + std::to_string(id) + ".png")));
}

}  // namespace testsupport
