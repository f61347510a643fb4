// The Text and Hex views' scroll position: every request of the bar, full-int thumb positions,
// the forced rebuild at both ends, and the throttle whose dropped rebuild still comes.

#include "filesel/preview/ScrollState.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "filesel/preview/format/FilePreviewPages.h"

namespace FileSelCtrl {
namespace {

TEST(ScrollState, EachRequestMovesWithinTheRangeAndForcesARebuildAtTheEnds) {
  struct Case {
    const char* what;
    int from;
    int request;
    // Only the thumb rows use this value. The thumb position row passes 3 and still expects to
    // stay at 60, so only SB_THUMBTRACK moves to it.
    int thumb;
    int to;
    // Expected at position 0 and anywhere on the last page, not just at the maximum. With the end
    // position checked further down, 100 - 10 + 1 = 91, so 85 paged down to 95 is forced while 50
    // paged down to 60 is not.
    bool forced;
  };
  // Range 0 .. 100, page 10.
  const Case cases[] = {
      {"line up", 50, SB_LINEUP, 0, 49, false},
      {"line up at the top stays, forced", 0, SB_LINEUP, 0, 0, true},
      {"line down", 50, SB_LINEDOWN, 0, 51, false},
      {"line down at the bottom stays", 100, SB_LINEDOWN, 0, 100, true},
      {"page up", 50, SB_PAGEUP, 0, 40, false},
      {"page up stops at the top", 5, SB_PAGEUP, 0, 0, true},
      {"page down", 50, SB_PAGEDOWN, 0, 60, false},
      {"page down onto the last page", 85, SB_PAGEDOWN, 0, 95, true},
      {"page down stops at the maximum", 95, SB_PAGEDOWN, 0, 100, true},
      {"thumb track", 0, SB_THUMBTRACK, 37, 37, false},
      {"thumb track past the maximum", 0, SB_THUMBTRACK, 500, 100, true},
      {"top", 60, SB_TOP, 0, 0, true},
      {"bottom", 10, SB_BOTTOM, 0, 100, true},
      {"thumb position leaves it", 60, SB_THUMBPOSITION, 3, 60, false},
      {"end scroll leaves it", 60, SB_ENDSCROLL, 0, 60, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new state for each row, so no position carries over from the row before.
    ScrollState state;
    state.SetRange(0, 100);
    state.SetPage(10);
    state.SetPos(c.from);
    const ScrollState::Step step = state.Apply(c.request, c.thumb);
    // True even where the position stays, as for line up at 0 or end scroll. It does not mean that
    // the position changed.
    EXPECT_TRUE(step.moved);
    EXPECT_EQ(state.pos(), c.to);
    EXPECT_EQ(step.forced, c.forced);
  }
}

TEST(ScrollState, AFileThatFitsOnOnePageDoesNotScroll) {
  ScrollState state;
  state.SetRange(0, 30);
  state.SetPage(30);
  EXPECT_FALSE(state.CanScroll());
  for (int request : {SB_LINEDOWN, SB_PAGEDOWN, SB_BOTTOM}) {
    EXPECT_FALSE(state.Apply(request).moved);
    EXPECT_EQ(state.pos(), 0);
  }
  // Maximum minus page plus one would give 1 here, but a file that fits has no second position.
  EXPECT_EQ(state.LastThumbPos(), 0);
}

// 700,000 lines (5.6 MB): past 65,535 a 16-bit thumb position would wrap to the file's start.
TEST(ScrollState, DraggingAMillionLineFileToTheEndShowsItsLastPage) {
  constexpr int kLines = 700000;
  std::vector<uint8_t> text;
  text.reserve(kLines * 8);
  char line[16];
  for (int i = 0; i < kLines; ++i) {
    std::snprintf(line, sizeof line, "%07d\n", i);
    // Copies the seven digits and the newline, without the terminating null, so each line is
    // exactly 8 bytes.
    text.insert(text.end(), line, line + 8);
  }
  TextPreviewPages pages;
  ASSERT_TRUE(pages.Open(MemorySourceOpener(&text)));
  ASSERT_EQ(pages.GetLineCount(), static_cast<uint32_t>(kLines));
  pages.SetLinesPerPage(40);

  ScrollState state;
  state.SetRange(0, static_cast<int>(pages.GetLineCount()));
  state.SetPage(pages.GetLinesPerPage());
  const int end = state.LastThumbPos();
  EXPECT_EQ(end, kLines - 39);
  const ScrollState::Step step = state.Apply(SB_THUMBTRACK, end);
  EXPECT_TRUE(step.forced);
  EXPECT_EQ(state.pos(), end);
  const std::string page = pages.ShowPage(state.pos());
  // The shown last line is 11 characters long, so this match means that nothing follows it.
  EXPECT_EQ(page.rfind("0699999 \t\r\n"), page.size() - 11);
  EXPECT_EQ(page.find("0699960 "), 0u);

  // Half-way stays half-way.
  state.Apply(SB_THUMBTRACK, 350000);
  // Cut to 16 bits, 350000 would become 22320.
  EXPECT_EQ(pages.ShowPage(state.pos()).substr(0, 8), "0350000 ");
}

TEST(RefreshThrottle, ARebuildDroppedInsideTheIntervalRunsWhenItEnds) {
  // Times are passed in as milliseconds, so the test never waits.
  RefreshThrottle throttle;
  EXPECT_TRUE(throttle.Request(false, 1000));   // the first one runs
  EXPECT_FALSE(throttle.Request(false, 1040));  // inside 100 ms: deferred
  EXPECT_FALSE(throttle.Request(false, 1080));  // still one deferred
  ASSERT_TRUE(throttle.PendingDueIn(1080).has_value());
  // Counted from the run at 1000, not from the dropped requests: 1000 + 100 - 1080 = 20.
  EXPECT_EQ(*throttle.PendingDueIn(1080), 20);
  EXPECT_FALSE(throttle.TakeDue(1099));
  EXPECT_TRUE(throttle.TakeDue(1100));  // the trailing rebuild
  EXPECT_FALSE(throttle.TakeDue(1300));  // and only once
  EXPECT_FALSE(throttle.PendingDueIn(1300).has_value());

  EXPECT_TRUE(throttle.Request(true, 1110));  // forced runs whatever the time
  EXPECT_FALSE(throttle.PendingDueIn(1110).has_value());
  // The forced run at 1110 starts a new interval, and its end at exactly 1210 already counts as
  // outside.
  EXPECT_TRUE(throttle.Request(false, 1210));  // 100 ms later runs again
}

}  // namespace
}  // namespace FileSelCtrl
