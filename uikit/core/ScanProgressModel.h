#pragma once
// The numbers and the pause gate behind the scan page's progress strip, without widgets. Engine
// threads report progress and park in Continued while the user pauses; the GUI thread starts,
// pauses, continues and stops the run and ticks the clock-driven parts (animation frame, time
// left). Nothing here touches a window: the few things the GUI must do in answer to an engine
// report are posted through the dispatcher, and ordinary reports post nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Event.h"

namespace UiCtrl {

class IGuiDispatcher;

class ScanProgressModel {
 public:
  // Run on the GUI thread, posted from an engine thread.
  struct Hooks {
    std::function<void()> nearlyDone;               // the bar reached 96 % (once per run)
    std::function<void(uint32_t total)> building;   // the engine reports the trees being built
    std::function<void()> userPauseReached;         // an engine thread parked in a pause
  };

  static constexpr int kNearlyDonePercent = 96;
  // A complete scan reports its reading as the first 80 % of its units and the building of the
  // trees as the rest: its bar and time left follow the bytes read, so its reports are scaled
  // back by this share (tenths).
  static constexpr uint64_t kCompleteReadingTenths = 8;
  static constexpr int kAnimationFrames = 36;
  // Kinds of a progress record that the strip treats apart.
  static constexpr uint32_t kKindBuilding = 3;
  static constexpr uint32_t kKindTargetDone = 4;
  static constexpr int kQuickMode = 0;

  // dispatcher null: the process's dispatcher at the time of each post.
  explicit ScanProgressModel(Hooks hooks, IGuiDispatcher* dispatcher = nullptr);
  ~ScanProgressModel();
  ScanProgressModel(const ScanProgressModel&) = delete;
  ScanProgressModel& operator=(const ScanProgressModel&) = delete;

  // The first guess of a run's length: 60 MiB a second plus one minute.
  static int64_t EstimateSeconds(uint64_t totalSectors, uint32_t sectorSize);

  // ---- GUI thread ----
  // A new run: running, not paused, every figure back to its start, the gate open. The
  // estimate is the first guess of the run's length; a complete scan's time left is measured
  // from its reading instead.
  void Start(int64_t estimateSeconds, int scanMode);
  // Closes the gate: engine threads park at their next Continued.
  void Pause();
  // Opens the gate again and moves the start by the paused time; false unless paused.
  bool Continue();
  // Not running; the gate opens so that parked threads learn of the stop.
  void Stop();
  // The run has ended (no gate change).
  void Finish();
  // Every 10 ms: the animation frame, and the time left with its seconds countdown.
  void OnTick();

  // ---- engine threads ----
  // -1 for a total of 0; else the answer of Continued after the record was taken in.
  int OnProgress(uint32_t kind, uint64_t totalUnits, uint64_t doneUnits);
  // Parks while paused; nonzero to go on, 0 to stop.
  int Continued();
  // 0 not running, 1 running, 2 paused.
  int GetState() const;
  // -1 for a report that is ignored (done 0, done above total, total 0); else 0.
  //
  // The bar: done of total, in a complete scan done of the reading's share of total (the bytes
  // read), never going back. The time left: in a quick scan the linear guess; in a complete
  // scan the time the reading took so far for the bytes read, stretched over the bytes not yet
  // read, counted down between reports.
  int SetProgress(uint64_t done, uint64_t total);

  // ---- read by the strip ----
  int highestPercent() const { return highest_.load(); }
  // The scan is putting its trees together: a quick scan's bar reached 96 %, a complete scan
  // reported its building. Pause and stop no longer apply.
  bool nearlyDone() const { return nearlyDone_.load(); }
  int secondsLeft() const { return secondsLeft_.load(); }
  int64_t estimateSeconds() const { return estimate_.load(); }
  int animationFrame() const { return frame_; }
  bool running() const { return running_.load() != 0; }
  bool paused() const { return paused_.load() != 0; }
  uint64_t startTick() const { return startTick_.load(); }
  uint64_t pauseTick() const { return pauseTick_.load(); }
  // "   hh:mm:ss" once the first estimate is known, else empty.
  const std::string& timeLeftText() const { return timeLeft_; }
  // The gate itself (tests look at it).
  Event& scanPauseEvent() { return ScanPauseEvent; }

 private:
  void Post(std::function<void()> work);
  // Tells the GUI once per run.
  void TellNearlyDone();
  bool Complete() const { return mode_.load() != kQuickMode; }

  // Shared with posted work, which must not outlive the model.
  std::shared_ptr<Hooks> hooks_;
  IGuiDispatcher* dispatcher_;
  Event ScanPauseEvent{true, true};
  std::atomic<int> running_{0};
  std::atomic<int> paused_{0};
  std::atomic<int> highest_{0};
  std::atomic<int> mode_{0};
  std::atomic<int64_t> estimate_{0};
  std::atomic<int> secondsLeft_{0};
  std::atomic<uint64_t> startTick_{0};
  std::atomic<uint64_t> pauseTick_{0};
  std::atomic<uint64_t> lastProgressTick_{0};
  // One notice per pause, however many engine threads park.
  std::atomic<bool> pauseNoticeDue_{false};
  // Set by a report, cleared when the countdown takes over the seconds.
  std::atomic<bool> reported_{false};
  std::atomic<bool> nearlyDone_{false};
  // A complete scan's time left was measured at least once.
  std::atomic<bool> measured_{false};
  // GUI thread only.
  int frame_ = 0;
  int countdown_ = 0;
  bool countingDown_ = false;
  std::string timeLeft_;
};

}  // namespace UiCtrl
