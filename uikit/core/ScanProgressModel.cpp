/*
 * Turns progress reports into a percentage and a remaining time, and holds the reporting threads
 * at an event while the run is paused. A report goes through OnProgress into SetProgress and then
 * waits in Continued, whose answer tells the thread whether to go on. Start, Pause, Continue and
 * Stop change the same atomics before they open or close the event, so a thread that wakes reads
 * the new state. OnTick later makes the displayed text from the latest figures.
 */
#include "uikit/core/ScanProgressModel.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "platform/Clock.h"
#include "uikit/core/IGuiDispatcher.h"

namespace UiCtrl {

namespace {
using u128 = unsigned __int128;

constexpr uint64_t kBytesPerEstimatedSecond = 0x3C00000;  // 60 MiB
constexpr int64_t kEstimateSlackSeconds = 60;

// Compared at full width, because narrowing first could turn a huge value into a small or negative
// one.
int ClampToInt(u128 v) { return v > static_cast<u128>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

// A pause tick of 0 means "not paused", so a clock reading of 0 is moved off it.
uint64_t NonZeroNow() {
  const uint64_t now = SteadyMillis();
  return now ? now : 1;
}
}  // namespace

ScanProgressModel::ScanProgressModel(Hooks hooks, IGuiDispatcher* dispatcher)
    : hooks_(std::make_shared<Hooks>(std::move(hooks))), dispatcher_(dispatcher) {}

ScanProgressModel::~ScanProgressModel() {
  // Work already posted finds the hooks gone and does nothing.
  *hooks_ = Hooks{};
}

int64_t ScanProgressModel::EstimateSeconds(uint64_t totalSectors, uint32_t sectorSize) {
  // Widened before multiplying. 1953525168 sectors of 512 bytes give 15897 whole seconds, 15957
  // with the slack.
  const u128 bytes = static_cast<u128>(totalSectors) * sectorSize;
  const u128 seconds = bytes / kBytesPerEstimatedSecond + kEstimateSlackSeconds;
  return seconds > static_cast<u128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(seconds);
}

void ScanProgressModel::Post(std::function<void()> work) {
  // With no dispatcher at all, the work runs at once on the calling thread.
  IGuiDispatcher* d = dispatcher_ ? dispatcher_ : GetGuiDispatcher();
  if (d)
    d->post(std::move(work));
  else
    work();
}

void ScanProgressModel::Start(int64_t estimateSeconds, int scanMode) {
  running_ = 1;
  paused_ = 0;
  mode_ = scanMode;
  estimate_ = estimateSeconds;
  const uint64_t now = SteadyMillis();
  startTick_ = now;
  lastProgressTick_ = now;
  highest_ = 0;
  pauseTick_ = 0;
  secondsLeft_ = 0;
  reported_ = false;
  nearlyDone_ = false;
  measured_ = false;
  frame_ = 0;
  countdown_ = 0;
  countingDown_ = false;
  timeLeft_.clear();
  ScanPauseEvent.Set();
}

void ScanProgressModel::Pause() {
  running_ = 1;
  paused_ = 1;
  pauseTick_ = NonZeroNow();
  pauseNoticeDue_ = true;
  ScanPauseEvent.Reset();
}

bool ScanProgressModel::Continue() {
  if (GetState() != 2) return false;
  running_ = 1;
  paused_ = 0;
  const uint64_t now = SteadyMillis();
  const uint64_t pausedAt = pauseTick_.load();
  // The paused time counts neither as reading nor as time since the last report.
  if (now > pausedAt) {
    // Started at 1000, paused at 5000 and continued at 9000, the start moves to 5000, so the
    // elapsed time is still 4000 ms.
    startTick_ += now - pausedAt;
    lastProgressTick_ += now - pausedAt;
  }
  pauseTick_ = 0;
  ScanPauseEvent.Set();
  return true;
}

void ScanProgressModel::Stop() {
  // Cleared before the gate opens, so that a woken thread reads 0 in Continued and ends.
  running_ = 0;
  paused_ = 0;
  ScanPauseEvent.Set();
}

void ScanProgressModel::Finish() { running_ = 0; }

int ScanProgressModel::GetState() const {
  if (!running_.load()) return 0;
  return pauseTick_.load() != 0 ? 2 : 1;
}

int ScanProgressModel::OnProgress(uint32_t kind, uint64_t totalUnits, uint64_t doneUnits) {
  if (totalUnits == 0) return -1;
  if (kind == kKindBuilding) {
    const uint32_t low = static_cast<uint32_t>(totalUnits);
    std::weak_ptr<Hooks> hooks = hooks_;
    Post([hooks, low] {
      if (auto h = hooks.lock(); h && h->building) h->building(low);
    });
    // Fills the bar in either mode: in a complete scan the reading share of 100 is 80, and 100 is
    // capped to it. SetProgress does not announce the end for a complete scan, hence the separate
    // call after it.
    SetProgress(100, 100);
    TellNearlyDone();
  } else if (kind != kKindTargetDone) {
    SetProgress(doneUnits, totalUnits);
  }
  return Continued();
}

int ScanProgressModel::Continued() {
  // The exchange gives the notice to one thread when several arrive together. It is posted before
  // the wait, as a parked thread could not post it.
  if (paused_.load() && pauseNoticeDue_.exchange(false)) {
    std::weak_ptr<Hooks> hooks = hooks_;
    Post([hooks] {
      if (auto h = hooks.lock(); h && h->userPauseReached) h->userPauseReached();
    });
  }
  ScanPauseEvent.Wait();
  return running_.load();
}

void ScanProgressModel::TellNearlyDone() {
  if (nearlyDone_.exchange(true)) return;
  std::weak_ptr<Hooks> hooks = hooks_;
  Post([hooks] {
    if (auto h = hooks.lock(); h && h->nearlyDone) h->nearlyDone();
  });
}

int ScanProgressModel::SetProgress(uint64_t done, uint64_t total) {
  // Refusing a done of 0 also protects the divisions by done and read below.
  if (done == 0 || done > total || total == 0) return -1;
  const bool complete = Complete();
  // 128 bits: a large disk over hours passes 64 bits in these products.
  const u128 reading = complete ? std::max<u128>(1, static_cast<u128>(total) * kCompleteReadingTenths / 10)
                                : static_cast<u128>(total);
  // In a complete scan with a total of 1000 the reading is 800: a done of 200 shows 25 %, and 900
  // is capped to 100 %.
  const u128 read = std::min<u128>(done, reading);
  const uint64_t now = SteadyMillis();
  uint64_t start = startTick_.load();
  // A start that is unset or later than now would make the elapsed time wrap. A failed exchange
  // reloads start, so a value set by another thread is checked again.
  while ((start == 0 || start > now) && !startTick_.compare_exchange_weak(start, now)) {
  }
  if (start == 0 || start > now) start = now;
  const uint64_t elapsed = now - start;
  if (complete) {
    // 10000 ms for 200 of 800 leaves 30000 ms, shown as 30 s; the 500 rounds to the nearest
    // second.
    secondsLeft_ = ClampToInt((static_cast<u128>(elapsed) * (reading - read) / read + 500) / 1000);
    measured_ = true;
  }
  lastProgressTick_ = now;
  reported_ = true;
  const int percent = static_cast<int>(read * 100 / reading);
  int highest = highest_.load();
  // Only ever raises the mark, so a slower thread with an older report cannot pull the bar back.
  while (percent > highest && !highest_.compare_exchange_weak(highest, percent)) {
  }
  // A complete scan's bar reaches its end with the reading, and stop still applies until the
  // trees are being built (the building record tells).
  if (!complete && percent >= kNearlyDonePercent) TellNearlyDone();
  if (complete) return 0;
  const u128 linear = static_cast<u128>(total - done) * elapsed / done / 1000;
  // A result below one second keeps the previous figure, since OnTick takes 0 as nothing to show
  // in a quick scan.
  if (linear != 0) secondsLeft_ = ClampToInt(linear);
  return 0;
}

void ScanProgressModel::OnTick() {
  frame_ = frame_ >= kAnimationFrames - 1 ? 0 : frame_ + 1;
  int left = secondsLeft_.load();
  if (!running_.load() || paused_.load()) return;
  char text[32];
  if (Complete()) {
    if (!measured_.load()) return;
    // Measured: the seconds run down with the clock until the next report measures again.
    const uint64_t now = SteadyMillis();
    const uint64_t last = lastProgressTick_.load();
    const uint64_t since = now > last ? (now - last) / 1000 : 0;
    // With 30 s measured and 4 s since the report, 26 is shown; the comparison stops it at 0.
    left = since >= static_cast<uint64_t>(left) ? 0 : left - static_cast<int>(since);
    std::snprintf(text, sizeof text, "   %02d:%02d:%02d", left / 3600, left / 60 % 60, left % 60);
    timeLeft_ = text;
    return;
  }
  if (left == 0) return;
  const int hours = left / 3600;
  const int minutes = left / 60 % 60;
  int seconds = left % 60;
  const uint64_t now = SteadyMillis();
  if (reported_.exchange(false)) countingDown_ = false;
  // After a second without a report the countdown takes over. Moving the tick makes the next step
  // wait another second. From 0 the counter is set to 60 and lowered at once, so 59 shows first,
  // while hours and minutes stay with the estimate.
  if (now >= lastProgressTick_.load() + 1000) {
    lastProgressTick_ = now;
    if (countdown_ <= 0) countdown_ = 60;
    --countdown_;
    countingDown_ = true;
  }
  // Between reports the seconds run down 59 to 0 so the line visibly moves.
  if (countingDown_) seconds = countdown_;
  std::snprintf(text, sizeof text, "   %02d:%02d:%02d", hours, minutes, seconds);
  timeLeft_ = text;
}

}  // namespace UiCtrl
