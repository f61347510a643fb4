#include "model/FileTypeTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "model/FileSample.h"

namespace {

// The user rows are process-wide, so one test walks them in order: the first name lands at
// 1000, the same name in other case finds it again, and the built-in rows never move.
TEST(FileTypeTables, UserNamesTakeTheFirstFreeRowWholeAndOnce) {
  const std::string sixteen = "ABCDEFGHIJKLMNOP";
  ASSERT_EQ(sixteen.size(), 16u);
  ASSERT_EQ(FindOrAddUserFileType(sixteen), 1000);
  EXPECT_EQ(std::string(FileTypeExtensionTable[1000]), sixteen);
  EXPECT_STREQ(FileTypeDescriptionTable[1000], "");
  EXPECT_EQ(FindOrAddUserFileType("abcdefghijklmnop"), 1000);

  EXPECT_EQ(FindOrAddUserFileType("abc"), 1001);
  EXPECT_EQ(FindOrAddUserFileType("ABC"), 1001);
  EXPECT_STREQ(FileTypeExtensionTable[1001], "abc");

  EXPECT_EQ(FindOrAddUserFileType(sixteen + "Q"), -1);
  EXPECT_EQ(FindOrAddUserFileType(""), -1);
  EXPECT_EQ(FindOrAddUserFileType(std::string("a\0b", 3)), -1);
  EXPECT_STREQ(FileTypeExtensionTable[1002], "");

  // Built-in rows and the extension map the NTFS samples use stay as they were.
  EXPECT_STREQ(FileTypeExtensionTable[0], "Raw");
  EXPECT_STREQ(FileTypeExtensionTable[33], "JPG");
  EXPECT_STREQ(FileTypeExtensionTable[72], "ACCDB");
  EXPECT_STREQ(FileTypeExtensionTable[74], "MPG");
  EXPECT_STREQ(FileTypeDescriptionTable[73], "Nikon NEF file");
  for (int id = 75; id < 1000; ++id) {
    ASSERT_STREQ(FileTypeExtensionTable[id], "") << id;
    ASSERT_STREQ(FileTypeDescriptionTable[id], "") << id;
  }
  EXPECT_EQ(FileTypeOfExtension("jpg"), 33);
  EXPECT_EQ(FileTypeOfExtension("ABC"), 0);
  EXPECT_EQ(FileTypeOfExtension("MPG"), 0);

  // Concurrent callers agree on one id per name and fill the rest of the rows exactly.
  std::vector<std::thread> threads;
  std::vector<std::vector<int>> seen(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < 1100; ++i) seen[t].push_back(FindOrAddUserFileType("n" + std::to_string(i)));
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < 4; ++t) EXPECT_EQ(seen[t], seen[0]);
  int added = 0;
  for (int id : seen[0]) added += id >= 1002 && id <= 1999;
  EXPECT_EQ(added, 998);
  EXPECT_EQ(seen[0].back(), -1);
  EXPECT_EQ(FindOrAddUserFileType("abc"), 1001);
  EXPECT_EQ(FindOrAddUserFileType("fresh"), -1);
}

}  // namespace
