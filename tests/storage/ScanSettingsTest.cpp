/*
 * Pins the defaults of a fresh CScanSettings, the single object behind GetScanSettings, the
 * code-to-name table of file systems and the text FormatPartitionName builds for a volume. Label,
 * drive letter, file system name and number go into that text, and the call can also change the
 * record it runs on. The tests therefore start from fresh records instead of sharing one.
 */
#include "storage/ScanSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(ScanSettings, DefaultsOfAFreshObject) {
  CScanSettings s;
  EXPECT_EQ(s.bAnalyzeBootSectors, 1);
  EXPECT_EQ(s.bSkipBadSectors, 1);
  EXPECT_EQ(s.bCheckFatDates, 1);
  EXPECT_EQ(s.bCheckFatTimes, 1);
  EXPECT_EQ(s.bConfirmFirstFat, 1);
  EXPECT_EQ(s.bConfirmSecondFat, 1);
  EXPECT_EQ(s.bUseBitmapSize, 1);
  EXPECT_EQ(s.nNtfsPartitionOption1, 1);
  EXPECT_EQ(s.nNtfsPartitionOption2, 0);
  EXPECT_EQ(s.bScanRaw.load(), 1);
  EXPECT_EQ(s.bStopScan.load(), 0);
  EXPECT_EQ(s.i64MaxRawFileSize, 200000000);
  ASSERT_EQ(s.RawFileTypes.size(), 73u);
  for (size_t i = 0; i < s.RawFileTypes.size(); ++i) EXPECT_EQ(s.RawFileTypes[i], int(i) + 1);
  EXPECT_TRUE(s.VolumeLabel.Label.empty());
  EXPECT_EQ(s.VolumeLabel.DriveLetter, 255);
}

TEST(ScanSettings, OneObjectEvenWhenFirstCalledFromManyThreads) {
  // Sized before the threads start, so each one writes its own element and nothing moves
  // meanwhile; the results are read only after the joins.
  std::vector<CScanSettings*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &GetScanSettings(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, &GetScanSettings());
}

TEST(ScanSettings, FileSystemNames) {
  const char* expected[] = {"FAT12", "FAT16", "FAT32", "NTFS", "EXT2",
                            "EXT3",  "RAW",   "EXFAT", "UNKONWN"};
  for (int code = 0; code <= 8; ++code) EXPECT_STREQ(GetFileSystemName(code), expected[code]);
  EXPECT_EQ(GetFileSystemName(9), nullptr);
  EXPECT_EQ(GetFileSystemName(-1), nullptr);
}

TEST(FormatPartitionName, LetterAndLabelChooseTheForm) {
  struct Case {
    std::string label;
    unsigned char letter;
    const char* expected;
  } cases[] = {
      {"DATA", 'E', "E:(DATA - NTFS 2)"},
      {"DATA", 255, "DATA(NTFS 2)"},
      {"", 'E', "E:(NTFS 2)"},
      {"", 255, "NTFS 2"},
      {"DATA", 0, "DATA(NTFS 2)"},  // letter 0 counts as none
      {"", 0, "NTFS 2"},
  };
  for (const auto& c : cases) {
    // A new record per case, because formatting turns letter 0 into 255 and would carry over.
    CVolumeLabelInfo r;
    r.Label = c.label;
    r.DriveLetter = c.letter;
    EXPECT_EQ(r.FormatPartitionName("NTFS", 2), c.expected) << c.label << "/" << int(c.letter);
  }
}

TEST(FormatPartitionName, LetterZeroReadsAsNoneAfterwards) {
  CVolumeLabelInfo r;
  r.DriveLetter = 0;
  r.FormatPartitionName("FAT32", 1);
  EXPECT_EQ(r.DriveLetter, 255);
}

TEST(FormatPartitionName, LongLabelIsCutToWholeCharactersWithin254Bytes) {
  CVolumeLabelInfo ascii;
  ascii.Label = std::string(300, 'A');
  std::string name = ascii.FormatPartitionName("NTFS", 2);
  EXPECT_EQ(name.size(), 254u);
  // The label alone fills the limit, so "(NTFS 2)" is cut away entirely.
  EXPECT_EQ(name, std::string(254, 'A'));

  // 100 three-byte characters: the cut may not split one.
  CVolumeLabelInfo cjk;
  for (int i = 0; i < 100; ++i) cjk.Label += "\xE6\x97\xA5";
  cjk.DriveLetter = 'E';
  std::string cut = cjk.FormatPartitionName("NTFS", 2);
  EXPECT_LE(cut.size(), 254u);
  EXPECT_EQ(cut.substr(0, 3), "E:(");
  // After the 3 bytes of "E:(" there is room for 251, which holds 83 whole characters (249 bytes);
  // an 84th would end at byte 255.
  EXPECT_EQ((cut.size() - 3) % 3, 0u) << "a character was split";
}
