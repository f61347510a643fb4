#pragma once
// Every modal question a flow asks goes through here, so tests can answer it from a script.

#include <atomic>
#include <string>

class QWidget;  // opaque here: the owner window of a prompt

namespace UiCtrl {

struct WaitTipRequest {
  int formatNumber = -1;              // -1: no number
  std::string formatKey;              // language key of a text with one integer placeholder
  std::string text;                   // shown as written when no number is given
  const std::atomic<int>* watchedFlag = nullptr;  // the tip ends when it reads 0
};

class IPrompts {
 public:
  virtual ~IPrompts() = default;
  // The skinned message box: 1 for OK/Yes, 2 for Cancel/No or a close. Any thread.
  virtual int MessageBox(QWidget* owner, const std::string& text, const char* caption,
                         int style) = 0;
  // The wait tip; returns 1 when the watched flag became 0. GUI thread.
  virtual int WaitTip(QWidget* owner, const WaitTipRequest& request) = 0;
};

// The process's prompts; tests install a scripted one.
IPrompts* GetPrompts();
void SetPrompts(IPrompts* prompts);

}  // namespace UiCtrl
