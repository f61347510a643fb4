/*
 * Plays back a queue of prompt answers to code that asks through IPrompts. A test first pushes
 * entries in the order the prompts will appear; each override then hands its call to Answer, which
 * records it, compares its kind with the front entry and pops that entry on a match. Export runs
 * need more than a number and a string, so their outcomes wait in a second queue filled alongside
 * the first. One mutex guards all of this state, and no method holds it while calling another that
 * locks.
 */
#pragma once
// Prompts answered from a script: each expected prompt is queued with its answer; an
// unexpected one fails the test and answers Cancel. Calls are recorded.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "uikit/core/IPrompts.h"

namespace testsupport {

class ScriptedPrompts : public UiCtrl::IPrompts {
 public:
  // The fields change meaning with kind: ExportResult keeps the success flag in style and its
  // counts in okText, WaitTip keeps its number in style, and ScanResult keeps the save flag there.
  struct Call {
    std::string kind;  // "MessageBox", "WaitTip", "SaveFile", ...
    std::string text;  // message text, or the wait tip's key or text
    int style = 0;
    std::string okText;  // the confirming button's own label, when one was given
  };

  void ExpectMessageBox(int answer) { Push("MessageBox", answer); }
  void ExpectWaitTip(int answer = 1) { Push("WaitTip", answer); }
  void ExpectPopupMenu(int answer) { Push("PopupMenu", answer); }
  // A file chooser answering path ("" cancels).
  void ExpectSaveFile(const std::string& path) { Push("SaveFile", 1, path); }
  void ExpectOpenFile(const std::string& path) { Push("OpenFile", 1, path); }
  void ExpectRecoveryTip(int answer) { Push("RecoveryTip", answer); }
  void ExpectChooseExportFolder(int answer, const std::string& folder = "") {
    Push("ChooseExportFolder", answer, folder);
  }
  // The progress run answers with endCode and fills the run with the scripted outcome.
  void ExpectExportProgress(int endCode, UiCtrl::ExportRun outcome) {
    // Push takes and releases the mutex itself. Locking before this call would deadlock, since
    // std::mutex is not recursive.
    Push("ExportProgress", endCode);
    std::lock_guard<std::mutex> lock(mutex_);
    runs_.push_back(std::move(outcome));
  }
  void ExpectExportResult(int answer) { Push("ExportResult", answer); }
  void ExpectScanResult(int answer, bool succeeded, bool cancelled = false) {
    // The outcome travels in the entry's text: "1" for succeeded, "c" for cancelled, empty for
    // neither. When both flags are true, succeeded wins.
    Push("ScanResult", answer, succeeded ? "1" : cancelled ? "c" : "");
  }

  std::string SaveFile(QWidget*, const UiCtrl::FileDialogRequest& r) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastFileRequest_ = r;
    }
    // The numeric answer is dropped here; an unexpected prompt returns an empty path, which reads
    // as cancelled.
    return AnswerText({"SaveFile", r.name, 0, ""});
  }
  std::string OpenFile(QWidget*, const UiCtrl::FileDialogRequest& r) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastFileRequest_ = r;
    }
    return AnswerText({"OpenFile", r.name, 0, ""});
  }
  int RecoveryTip(QWidget*) override { return Answer({"RecoveryTip", "", 0, ""}); }
  int ChooseExportFolder(QWidget*, const UiCtrl::ExportFolderRequest&, std::string& folder) override {
    std::string text;
    const int answer = Answer({"ChooseExportFolder", "", 0, ""}, &text);
    // Overwrites the caller's folder on every path, with an empty string when the prompt was
    // unexpected.
    folder = text;
    return answer;
  }
  int RunExportProgress(QWidget*, UiCtrl::ExportRun& run) override {
    // Records the target path as the caller passed it, before the outcome below can replace it.
    const int answer = Answer({"ExportProgress", run.targetPath, 0, ""});
    std::lock_guard<std::mutex> lock(mutex_);
    if (!runs_.empty()) {
      UiCtrl::ExportRun outcome = std::move(runs_.front());
      runs_.pop_front();
      // An empty path in the outcome keeps the caller's, and node and roots are always the
      // caller's, so a test scripts results only.
      if (outcome.targetPath.empty()) outcome.targetPath = run.targetPath;
      outcome.node = run.node;
      outcome.roots = run.roots;
      run = std::move(outcome);
    }
    return answer;
  }
  int ShowExportResult(QWidget*, const UiCtrl::ExportSummary& s) override {
    // With 3 recovered, 1 failed, 2 partial, stopped and 4 not copied, this builds "3/1 partial 2
    // stopped, not copied 4"; zero counts after the first pair are left out.
    std::string counts = std::to_string(s.recovered) + "/" + std::to_string(s.failed);
    if (s.partial) counts += " partial " + std::to_string(s.partial);
    if (s.stopped) counts += " stopped, not copied " + std::to_string(s.notCopied);
    if (s.unreadSectors) counts += " unread " + std::to_string(s.unreadSectors);
    return Answer({"ExportResult", s.folder, s.success ? 1 : 0, counts});
  }
  int RunScanResult(QWidget*, UiCtrl::ScanResultRun& run) override {
    std::string text;
    const int answer = Answer({"ScanResult", run.path, run.save ? 1 : 0, ""}, &text);
    run.succeeded = text == "1";
    run.cancelled = text == "c";
    return answer;
  }
  UiCtrl::FileDialogRequest lastFileRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFileRequest_;
  }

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
  // Tells of queued prompts that never came; extra prompts are reported by Answer instead.
  bool allAnswered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.empty();
  }

 private:
  struct Entry {
    std::string kind;
    int answer = 0;
    std::string text;
  };
  void Push(const char* kind, int answer, std::string text = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({kind, answer, std::move(text)});
  }
  // A mismatch leaves the front entry queued and *text untouched. With MessageBox then WaitTip
  // queued, an early WaitTip fails and gets 2, and a following MessageBox still finds its entry.
  int Answer(Call call, std::string* text = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the check, so calls() lists unexpected prompts too.
    calls_.push_back(call);
    if (script_.empty() || script_.front().kind != call.kind) {
      ADD_FAILURE() << "unexpected prompt " << call.kind << ": " << call.text;
      return 2;
    }
    const int answer = script_.front().answer;
    if (text) *text = script_.front().text;
    script_.pop_front();
    return answer;
  }
  std::string AnswerText(Call call) {
    std::string text;
    Answer(std::move(call), &text);
    return text;
  }

  mutable std::mutex mutex_;
  std::deque<Entry> script_;
  std::deque<UiCtrl::ExportRun> runs_;
  UiCtrl::FileDialogRequest lastFileRequest_;
  std::vector<Call> calls_;
  std::vector<UiCtrl::MenuEntry> lastMenu_;
  std::pair<int, int> lastMenuPoint_{0, 0};
};

}  // namespace testsupport
