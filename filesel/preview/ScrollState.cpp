/*
 * Turns scroll requests into a new line position and limits how often the page is rebuilt for
 * them. Apply's forced flag is meant for Request's force; a refused Request leaves a rebuild
 * pending, which PendingDueIn times and TakeDue claims.
 */
#include "filesel/preview/ScrollState.h"

#include <algorithm>

namespace FileSelCtrl {

int ScrollState::LastThumbPos() const {
  // With a range of 0 to 100 and a page of 10 the last thumb position is 91.
  if (!CanScroll()) return min_;
  const int64_t last = static_cast<int64_t>(max_) - (page_ > 0 ? page_ - 1 : 0);
  return static_cast<int>(std::max<int64_t>(min_, last));
}

ScrollState::Step ScrollState::Apply(int request, int thumb) {
  Step step;
  if (!CanScroll()) return step;
  int64_t pos = pos_;
  switch (request) {
    case SB_LINEUP:
      if (pos > min_) --pos;
      break;
    case SB_LINEDOWN:
      if (pos < max_) ++pos;
      break;
    case SB_PAGEUP:
      pos = std::max<int64_t>(min_, pos - page_);
      break;
    case SB_PAGEDOWN:
      pos = std::min<int64_t>(max_, pos + page_);
      break;
    case SB_THUMBTRACK:
      pos = std::min<int64_t>(max_, thumb);
      break;
    case SB_TOP:
      pos = min_;
      break;
    case SB_BOTTOM:
      pos = max_;
      break;
    // SB_THUMBPOSITION and SB_ENDSCROLL keep the position but still report moved.
    default:
      break;
  }
  pos = std::clamp<int64_t>(pos, min_, max_);
  pos_ = static_cast<int>(pos);
  step.moved = true;
  step.forced = pos + page_ >= max_ || pos == min_;
  return step;
}

bool RefreshThrottle::Request(bool force, int64_t nowMs) {
  // After a rebuild at 1000, a request at 1040 waits and is due in 60 ms.
  if (!force && last_ && nowMs - *last_ < kIntervalMs) {
    pending_ = true;
    return false;
  }
  last_ = nowMs;
  pending_ = false;
  return true;
}

std::optional<int64_t> RefreshThrottle::PendingDueIn(int64_t nowMs) const {
  if (!pending_) return std::nullopt;
  if (!last_) return 0;
  return std::max<int64_t>(0, *last_ + kIntervalMs - nowMs);
}

bool RefreshThrottle::TakeDue(int64_t nowMs) {
  if (!pending_) return false;
  if (last_ && nowMs - *last_ < kIntervalMs) return false;
  last_ = nowMs;
  pending_ = false;
  return true;
}

}  // namespace FileSelCtrl
