// The tab strip's geometry and mouse state machine, without widgets.

#include <gtest/gtest.h>

#include "filesel/views/TabCtrl.h"

namespace FileSelCtrl {
namespace {

class TabStrip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m.AddItem("Path", 26, 1, false));
    ASSERT_TRUE(m.AddItem("Type", 28, 2, false));
    ASSERT_TRUE(m.AddItem("Time", 27, 3, false));
    ASSERT_TRUE(m.SelectItem(1));
  }
  std::pair<int, int> Edges(int id) const {
    const auto* t = m.Find(id);
    return t ? std::make_pair(t->left, t->right) : std::make_pair(-1, -1);
  }
  TabStripModel m;
};

TEST_F(TabStrip, LaysTabsOutFromTheirMeasuredWidths) {
  EXPECT_EQ(Edges(1), std::make_pair(6, 52));
  EXPECT_EQ(Edges(2), std::make_pair(53, 101));
  EXPECT_EQ(Edges(3), std::make_pair(102, 149));
  EXPECT_TRUE(m.AddItem("Search", 34, 4, true));
  EXPECT_EQ(Edges(4), std::make_pair(150, 224));
  EXPECT_FALSE(m.AddItem("Again", 10, 4, true));
  // Removing a middle tab moves the later ones left by its width.
  EXPECT_TRUE(m.RemoveItem(2));
  EXPECT_EQ(Edges(3), std::make_pair(54, 101));
  EXPECT_FALSE(m.RemoveItem(2));
  // New captions re-measure every tab from the left.
  m.SetCaptions({{"P", 10}, {"T", 12}, {"S", 14}});
  EXPECT_EQ(Edges(1), std::make_pair(6, 36));
  EXPECT_EQ(Edges(3), std::make_pair(37, 69));
  EXPECT_EQ(Edges(4), std::make_pair(70, 124));
}

TEST_F(TabStrip, HitTestsFollowTheEdgesAndTheCloseMark) {
  m.AddItem("Search", 34, 4, true);
  const auto* path = m.Find(1);
  const auto* search = m.Find(4);
  struct Case {
    const TabStripModel::Tab* tab;
    int x, y;
    bool onTab, onClose;
  } cases[] = {
      {path, 20, 3, false, false},   // the band above the tabs
      {path, 20, 4, true, false},
      {path, 6, 10, false, false},   // edges are outside
      {path, 52, 10, false, false},
      {search, 210, 8, true, true},  // right - 14, top of the mark
      {search, 218, 16, true, true},
      {search, 218, 17, true, false},
      {search, 219, 12, true, false},
      {search, 209, 10, true, false},
      {search, 220, 10, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(TabStripModel::TabHitTest(*c.tab, c.x, c.y), c.onTab);
    EXPECT_EQ(TabStripModel::TabCloseHitTest(*c.tab, c.x, c.y), c.onClose);
  }
}

TEST_F(TabStrip, AClickSelectsAPressReleasedOutsideDoesNothing) {
  EXPECT_TRUE(m.OnMouseMove(60, 10));
  EXPECT_TRUE(m.OnLButtonDown(60, 10));
  EXPECT_EQ(m.Find(2)->state, TabStripModel::kPressed);
  m.OnMouseMove(120, 10);  // left the tab with the button down
  TabStripModel::Hit hit = m.OnLButtonUp(120, 10);
  EXPECT_EQ(hit.id, -1);
  EXPECT_EQ(m.SelectedId(), 1);
  EXPECT_EQ(m.Find(2)->state, TabStripModel::kPressed);  // drawn like a normal tab

  m.OnMouseMove(120, 10);
  m.OnLButtonDown(120, 10);
  hit = m.OnLButtonUp(120, 10);
  EXPECT_EQ(hit.id, 3);
  EXPECT_FALSE(hit.close);
  EXPECT_EQ(m.SelectedId(), 3);
  EXPECT_EQ(m.Find(1)->state, TabStripModel::kNormal);
  // Pressing the selected tab presses nothing.
  EXPECT_FALSE(m.OnLButtonDown(120, 10));
  EXPECT_EQ(m.OnLButtonUp(120, 10).id, -1);
}

TEST_F(TabStrip, TheCloseMarkClosesSelectedAndUnselectedTabs) {
  m.AddItem("Search", 34, 4, true);
  // Unselected: pressed, then released on the mark: closed without being selected first.
  m.OnMouseMove(214, 12);
  m.OnLButtonDown(214, 12);
  TabStripModel::Hit hit = m.OnLButtonUp(214, 12);
  EXPECT_EQ(hit.id, 4);
  EXPECT_TRUE(hit.close);
  EXPECT_EQ(m.SelectedId(), 1);
  // Selected: a release on the mark closes it.
  m.SelectItem(4);
  m.OnMouseMove(214, 12);
  hit = m.OnLButtonUp(214, 12);
  EXPECT_EQ(hit.id, 4);
  EXPECT_TRUE(hit.close);
}

TEST_F(TabStrip, MovingOntoTheMarkChangesOnlyItsHoverLeavingClearsBoth) {
  m.AddItem("Search", 34, 4, true);
  EXPECT_TRUE(m.OnMouseMove(180, 12));
  EXPECT_TRUE(m.Find(4)->hover);
  EXPECT_FALSE(m.Find(4)->closeHover);
  EXPECT_TRUE(m.OnMouseMove(214, 12));
  EXPECT_TRUE(m.Find(4)->hover);
  EXPECT_TRUE(m.Find(4)->closeHover);
  EXPECT_FALSE(m.OnMouseMove(215, 12));  // still on the mark: nothing to repaint
  EXPECT_TRUE(m.OnHoverEnd());
  EXPECT_FALSE(m.Find(4)->hover);
  EXPECT_FALSE(m.Find(4)->closeHover);
  EXPECT_FALSE(m.OnHoverEnd());
}

TEST_F(TabStrip, SelectionAndRemovalRefuseUnknownIds) {
  EXPECT_FALSE(m.SelectItem(1));  // already selected
  EXPECT_FALSE(m.SelectItem(9));
  EXPECT_FALSE(m.RemoveItem(9));
  EXPECT_TRUE(m.RemoveItem(1));
  EXPECT_EQ(m.Selected(), nullptr);
}

}  // namespace
}  // namespace FileSelCtrl
