#pragma once
// The scroll position of the preview dialog's Text and Hex views, counted in lines, and the
// throttle that rebuilds their page at most every 100 ms while the user drags. Qt-free: the
// dialog mirrors the state on the one visible QScrollBar.
//
// The state is a Windows-style bar: a range min .. max (the line count), a page (lines per
// page) and a position that may go up to max; the view clamps the page it shows. Positions are
// full ints, so a drag reaches every line of a file of millions of lines.

#include <cstdint>
#include <optional>

namespace FileSelCtrl {

// The requests of a vertical scroll bar, numbered as the system numbers them.
enum ScrollRequest : int {
  SB_LINEUP = 0,
  SB_LINEDOWN = 1,
  SB_PAGEUP = 2,
  SB_PAGEDOWN = 3,
  SB_THUMBPOSITION = 4,
  SB_THUMBTRACK = 5,
  SB_TOP = 6,
  SB_BOTTOM = 7,
  SB_ENDSCROLL = 8,
};

class ScrollState {
 public:
  void SetRange(int minimum, int maximum) {
    min_ = minimum;
    max_ = maximum < minimum ? minimum : maximum;
    if (pos_ > max_) pos_ = max_;
    if (pos_ < min_) pos_ = min_;
  }
  void SetPage(int page) { page_ = page < 0 ? 0 : page; }
  void SetPos(int pos) { pos_ = pos > max_ ? max_ : (pos < min_ ? min_ : pos); }

  int min() const { return min_; }
  int max() const { return max_; }
  int page() const { return page_; }
  int pos() const { return pos_; }
  // Whether the page leaves anything to scroll to.
  bool CanScroll() const { return static_cast<int64_t>(page_) < static_cast<int64_t>(max_) - min_; }
  // The largest thumb position a bar shows: the last page starts there.
  int LastThumbPos() const;

  struct Step {
    bool moved = false;    // the request was acted on
    bool forced = false;   // at either end: rebuild the page now, whatever the throttle says
  };
  // Applies a scroll request; thumb is the track position for SB_THUMBTRACK.
  Step Apply(int request, int thumb = 0);

 private:
  int min_ = 0;
  int max_ = 0;
  int page_ = 0;
  int pos_ = 0;
};

// At most one page rebuild per interval; a request inside the interval is kept and comes due
// when the interval ends, so after a drag the page always catches up with the bar.
class RefreshThrottle {
 public:
  static constexpr int64_t kIntervalMs = 100;

  // True when the rebuild runs now (the time is stored); false when it was deferred.
  bool Request(bool force, int64_t nowMs);
  // When a deferred rebuild comes due (ms from now, at least 0); none when nothing waits.
  std::optional<int64_t> PendingDueIn(int64_t nowMs) const;
  // Takes the deferred rebuild when it is due: true means run it now.
  bool TakeDue(int64_t nowMs);
  void Reset() {
    last_.reset();
    pending_ = false;
  }

 private:
  std::optional<int64_t> last_;
  bool pending_ = false;
};

}  // namespace FileSelCtrl
