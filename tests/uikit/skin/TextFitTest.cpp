// Names cut where they say least: the ending that tells a name from its like stays.

#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include "uikit/skin/TextFit.h"

using namespace UiCtrl;

namespace {

TEST(TextFit, ADistinctEndIsTheNumberAndTheParenthesisedPartsAfterIt) {
  const struct {
    const char* name;
    int at;  // -1: none
  } cases[] = {
      {"Lost partition-12 (NTFS)", 14},  // the number with its file system
      {"Lost partition-1 (NTFS) (3)", 14},  // and the count after them
      {"DATA (sdb1:FAT32)", 4},
      {"Backup 2026 (sdb1:NTFS)", 11},  // a number without its dash is the label's
      {"photo.jpg", -1},
      {"(NTFS)", -1},  // nothing before it to cut
      {"report (draft", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(DistinctEnd(QString::fromUtf8(c.name)), c.at) << c.name;
}

TEST(TextFit, ALongNameKeepsItsDistinctEndAndIsCutBeforeIt) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(15);
  const QFontMetrics fm(font);
  const QChar ellipsis(0x2026);
  const auto width = [&](const char* text) { return fm.horizontalAdvance(QString::fromUtf8(text)); };
  const struct {
    const char* what;
    const char* name;
    int room;
    const char* start;  // what the cut text starts with
    const char* end;    // and ends with
  } cases[] = {
      {"fits", "Lost partition-1 (NTFS)", width("Lost partition-1 (NTFS)"), "Lost partition-1 (NTFS)", ""},
      {"start cut", "消失したパーティション-12 (NTFS) (3)", width("消失した") + width("-12 (NTFS) (3)"), "消", "…-12 (NTFS) (3)"},
      {"a volume's label cut", "Familienfotos und Urlaubsvideos (sdb1:NTFS)", width("Familienfotos (sdb1:NTFS)"), "Fam",
       "… (sdb1:NTFS)"},
      // An ending longer than two thirds: a third for the start, the ending cut after its bracket.
      {"ending cut too", "Lost partition-1 (a-disk-image-with-a-long-name.img)", width("Lost partition-1 (a-disk…img)"),
       "Lo", "name.img)"},
      // Two images whose names differ only at their end: the end stays.
      {"a device's name cut", "TESTVOL (ntfs_recovery_disk_long_name_a.img:NTFS)", width("TESTVOL (ntfs_rec…mg:NTFS)"),
       "TE", "_a.img:NTFS)"},
      {"no ending: its middle", "holiday photos of the bay at dusk.jpg", width("holiday photos.jpg"), "hol", ".jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = ElideKeepingEnd(fm, QString::fromUtf8(c.name), c.room);
    EXPECT_LE(fm.horizontalAdvance(shown), c.room) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.start))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8(c.end))) << shown.toStdString();
    EXPECT_EQ(shown.contains(ellipsis), shown != QString::fromUtf8(c.name)) << shown.toStdString();
  }
  // The ending cut keeps the number: the cut is inside the disk's name.
  const QString lost = ElideKeepingEnd(fm, QStringLiteral("Lost partition-1 (a-disk-image-with-a-long-name.img)"),
                                       width("Lost partition-1 (a-disk…img)"));
  EXPECT_TRUE(lost.contains(QStringLiteral("-1 ("))) << lost.toStdString();
  // Without an ending, the way asked for.
  const QString file = QStringLiteral("holiday photos of the bay at dusk.jpg");
  EXPECT_EQ(ElideKeepingEnd(fm, file, width("holiday photos"), Qt::ElideRight),
            fm.elidedText(file, Qt::ElideRight, width("holiday photos")));
}

}  // namespace
