#pragma once
// The progress receiver a controller hands to its searches and builder: it forwards to the
// scan's receiver, and once the controller's stop flag is set its Continued answers 0, so a stop
// takes effect at the next unit of work instead of after the whole search.

#include <atomic>

#include "model/ScanInterfaces.h"

class StopAwareProgress : public IProgress {
 public:
  StopAwareProgress(IProgress* inner, const std::atomic<int>* stop) : inner_(inner), stop_(stop) {}

  int OnProgress(ScanProgressInfo* info) override {
    const int answer = inner_ ? inner_->OnProgress(info) : -1;
    return Stopped() && answer >= 0 ? 0 : answer;
  }
  int Continued() override {
    if (Stopped()) return 0;
    const int answer = inner_ ? inner_->Continued() : 1;
    return Stopped() ? 0 : answer;
  }
  int GetState() override { return inner_ ? inner_->GetState() : 0; }

 private:
  bool Stopped() const { return stop_ && stop_->load() != 0; }

  IProgress* inner_;
  const std::atomic<int>* stop_;
};
