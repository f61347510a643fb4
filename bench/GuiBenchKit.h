#pragma once
// What the benchmarks that drive the real main window offscreen (gui_scan, preview_stall) share:
// prompts that never wait, the recorder of the GUI thread's gaps, and their number formatting.

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"

namespace guibench {

using Clock = std::chrono::steady_clock;

inline double MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Every box answered with OK, every wait tip ended.
class QuietPrompts : public UiCtrl::IPrompts {
 public:
  int MessageBox(QWidget*, const std::string&, const char*, int, const char*) override { return UiCtrl::kIdOk; }
  int WaitTip(QWidget*, const UiCtrl::WaitTipRequest&) override { return 1; }
};

// The time between the ticks of a 5-ms precise timer on the GUI thread, from Start to Stop: a long
// one is a stretch the thread did not get back to its events.
class GapRecorder {
 public:
  GapRecorder() {
    ticker_.setTimerType(Qt::PreciseTimer);
    ticker_.setInterval(5);
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      gapsMs_.push_back(MsBetween(last_, now));
      last_ = now;
    });
  }
  void Start() {
    last_ = Clock::now();
    ticker_.start();
  }
  void Stop() { ticker_.stop(); }

  // The gaps, shortest first.
  std::vector<double> Sorted() const {
    std::vector<double> gaps = gapsMs_;
    std::sort(gaps.begin(), gaps.end());
    return gaps;
  }

 private:
  QTimer ticker_;
  Clock::time_point last_ = Clock::now();
  std::vector<double> gapsMs_;
};

// The longest and the 99th-percentile gap of sorted gaps; 0 without any.
inline double MaxOf(const std::vector<double>& sorted) { return sorted.empty() ? 0 : sorted.back(); }
inline double P99Of(const std::vector<double>& sorted) {
  return sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
}

inline std::string Fixed(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// The drive list given on the command line, else SELVO_DRIVES; empty when neither names one.
inline std::string DrivesOrEnvironment(const std::string& given) {
  if (!given.empty()) return given;
  const char* env = std::getenv("SELVO_DRIVES");
  return env ? env : "";
}

}  // namespace guibench
