#pragma once
// Prompts for the window's tests that answer everything at once and note what was asked.

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "uikit/core/IPrompts.h"
#include "uikit/core/Messages.h"

namespace testsupport {

// Answers every box with `answer` (OK, yes, unless told) and ends every wait tip at once,
// recording what was asked; runs a hook, once, inside the next wait tip.
class RecordingPrompts : public UiCtrl::IPrompts {
 public:
  int MessageBox(QWidget*, const std::string& text, const char*, int, const char*) override {
    std::lock_guard<std::mutex> lock(mutex);
    boxes.push_back(text);
    return answer;
  }
  int WaitTip(QWidget*, const UiCtrl::WaitTipRequest& r) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      tips.push_back(r.formatKey.empty() ? r.text : r.formatKey);
    }
    if (onWaitTip) {
      auto hook = std::move(onWaitTip);
      onWaitTip = nullptr;
      hook(r);
    }
    return 1;
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count(boxes.begin(), boxes.end(), text));
  }
  std::mutex mutex;
  int answer = UiCtrl::kIdOk;
  std::vector<std::string> boxes;
  std::vector<std::string> tips;
  std::function<void(const UiCtrl::WaitTipRequest&)> onWaitTip;
};

}  // namespace testsupport
