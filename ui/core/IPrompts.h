#pragma once
// Every modal question a flow asks goes through here, so tests can answer it from a script.

#include <atomic>
#include <string>
#include <vector>

class QWidget;  // opaque here: the owner window of a prompt

namespace UiCtrl {

struct WaitTipRequest {
  int formatNumber = -1;              // -1: no number
  std::string formatKey;              // language key of a text with one integer placeholder
  std::string text;                   // shown as written when no number is given
  const std::atomic<int>* watchedFlag = nullptr;  // the tip ends when it reads 0
};

// One entry of a popup menu; an entry with a submenu is a popup of its own.
struct MenuEntry {
  int id = 0;
  std::string text;
  bool checked = false;
  bool disabled = false;
  int iconId = 0;  // a 13 x 13 picture beside the text; 0 for none
  std::vector<MenuEntry> submenu;
};

class IPrompts {
 public:
  virtual ~IPrompts() = default;
  // The skinned message box: 1 for OK/Yes, 2 for Cancel/No or a close. Any thread. okText,
  // when given, labels the confirming button (501) instead of its usual text.
  virtual int MessageBox(QWidget* owner, const std::string& text, const char* caption,
                         int style, const char* okText = nullptr) = 0;
  // The wait tip; returns 1 when the watched flag became 0. GUI thread.
  virtual int WaitTip(QWidget* owner, const WaitTipRequest& request) = 0;
  // A popup menu at the screen point (x, y); the chosen id, 0 when nothing was chosen. GUI
  // thread.
  virtual int PopupMenu(QWidget* owner, const std::vector<MenuEntry>& entries, int x, int y) {
    (void)owner, (void)entries, (void)x, (void)y;
    return 0;
  }
};

// The process's prompts; tests install a scripted one.
IPrompts* GetPrompts();
void SetPrompts(IPrompts* prompts);

}  // namespace UiCtrl
