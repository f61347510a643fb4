// The file-type page's decision table: clicks in, checked tiles, Next and the mask out.

#include <gtest/gtest.h>

#include <vector>

#include "uikit/core/FileTypeChoice.h"

using UiCtrl::FileTypeChoice;

namespace {

// A click as the page sees it: the tile has flipped its own flag first.
void Click(FileTypeChoice& c, int id) {
  c.SetChecked(id, !c.Checked(id));
  c.OnClick(id);
}

TEST(FileTypeChoice, ClickSequencesGiveTilesNextAndMask) {
  struct Case {
    const char* what;
    std::vector<int> clicks;
    bool allChecked;
    bool next;
    int mask;
    int allTypesFlag;
  };
  const Case cases[] = {
      {"start: all types", {}, true, true, 0x7E, 1},
      {"photos", {101}, false, true, 0x02, 0},
      {"music", {102}, false, true, 0x04, 0},
      {"documents", {103}, false, true, 0x20, 0},
      {"videos", {104}, false, true, 0x08, 0},
      {"e-mails", {105}, false, true, 0x10, 0},
      {"other files", {106}, false, true, 0x40, 0},
      {"photos and videos", {101, 104}, false, true, 0x0A, 0},
      {"all six one by one", {101, 102, 103, 104, 105, 106}, true, true, 0x7E, 0},
      {"100 twice: nothing, Next off", {100}, false, false, 0, 0},
      {"100 three times: all again", {100, 100}, true, true, 0x7E, 1},
      {"a type untick back to none", {101, 101}, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileTypeChoice choice;
    choice.Reset();
    for (int id : c.clicks) Click(choice, id);
    EXPECT_EQ(choice.Checked(100), c.allChecked);
    EXPECT_EQ(choice.NextEnabled(), c.next);
    EXPECT_EQ(choice.Mask(), c.mask);
    EXPECT_EQ(choice.AllTypesFlag(), c.allTypesFlag);
  }
}

TEST(FileTypeChoice, ATypeTickedWhileAllIsOnCountsAlone) {
  FileTypeChoice choice;
  choice.Reset();
  Click(choice, 105);
  EXPECT_FALSE(choice.Checked(100));
  EXPECT_EQ(choice.Mask(), 0x10);
  // Back to all: the single ticks are cleared.
  Click(choice, 100);
  EXPECT_TRUE(choice.Checked(100));
  EXPECT_FALSE(choice.Checked(105));
  EXPECT_EQ(choice.Mask(), 0x7E);
}

}  // namespace
