#pragma once
// Prompts answered from a script: each expected prompt is queued with its answer; an
// unexpected one fails the test and answers Cancel. Calls are recorded.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ui/core/IPrompts.h"

namespace testsupport {

class ScriptedPrompts : public UiCtrl::IPrompts {
 public:
  struct Call {
    std::string kind;  // "MessageBox" or "WaitTip"
    std::string text;  // message text, or the wait tip's key or text
    int style = 0;
    std::string okText;  // the confirming button's own label, when one was given
  };

  void ExpectMessageBox(int answer) { Push("MessageBox", answer); }
  void ExpectWaitTip(int answer = 1) { Push("WaitTip", answer); }
  void ExpectPopupMenu(int answer) { Push("PopupMenu", answer); }

  int MessageBox(QWidget*, const std::string& text, const char*, int style,
                 const char* okText = nullptr) override {
    return Answer({"MessageBox", text, style, okText ? okText : ""});
  }
  int WaitTip(QWidget*, const UiCtrl::WaitTipRequest& r) override {
    return Answer({"WaitTip", r.formatKey.empty() ? r.text : r.formatKey, r.formatNumber, ""});
  }

  int PopupMenu(QWidget*, const std::vector<UiCtrl::MenuEntry>& entries, int x, int y) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastMenu_ = entries;
      lastMenuPoint_ = {x, y};
    }
    return Answer({"PopupMenu", "", 0, ""});
  }
  std::vector<UiCtrl::MenuEntry> lastMenu() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastMenu_;
  }
  std::pair<int, int> lastMenuPoint() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastMenuPoint_;
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool allAnswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.empty();
  }

 private:
  void Push(const char* kind, int answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({kind, answer});
  }
  int Answer(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    if (script_.empty() || script_.front().first != call.kind) {
      ADD_FAILURE() << "unexpected prompt " << call.kind << ": " << call.text;
      return 2;
    }
    const int answer = script_.front().second;
    script_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, int>> script_;
  std::vector<Call> calls_;
  std::vector<UiCtrl::MenuEntry> lastMenu_;
  std::pair<int, int> lastMenuPoint_{0, 0};
};

}  // namespace testsupport
