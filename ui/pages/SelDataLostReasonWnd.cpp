/*
 * Keeps one loss reason chosen among the radio tiles 100 to 103 and passes its number, 0 to 3, to
 * the scan driver, the usage reporter and the log. Creation and Reset go through the same command
 * handler as a click, so the tiles, reason_ and nLossKind change together. Commands from 200 up go
 * to the parent instead.
 */
#include "ui/pages/SelDataLostReasonWnd.h"

#include <string>

#include "engine/RecoveryGraph.h"
#include "platform/OwnLog.h"
#include "platform/UsageReporter.h"
#include "uikit/core/Messages.h"
#include "uikit/skin/UiCheckBtnWithoutWnd.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

namespace {
constexpr int kFirstReason = 100;
constexpr int kLastReason = 103;
constexpr int kUsageReason = 12289;
}  // namespace

SelDataLostReasonWnd::SelDataLostReasonWnd(RecoveryGraph* graph)
    : UiSdkWndBase("SelDataLostReasonWnd", true, false),
      graph_(graph ? graph : GetRecoveryGraph()) {}

int SelDataLostReasonWnd::Create(QWidget* parent, int left, int top, int right, int bottom,
                                 bool visible) {
  const int result = UiSdkWndBase::Create(parent, left, top, right, bottom, visible);
  // A repeated Create leaves the loaded items and the chosen reason as they are.
  if (built_) return result;
  built_ = true;
  LoadItems("DataLostReason", 0);
  return Reset();
}

int SelDataLostReasonWnd::ReloadLanguage() {
  for (auto& [id, item] : items())
    if (item) item->ReloadCaption();
  update();
  return 0;
}

int SelDataLostReasonWnd::WndProc(const UiMessageEvent& message) {
  UiSdkWndBase::WndProc(message);
  if (message.msg == kWmCommand) return OnCommand(static_cast<int>(message.wParam & 0xFFFF));
  return 0;
}

int SelDataLostReasonWnd::Reset() { return OnCommand(kFirstReason); }

int SelDataLostReasonWnd::OnCommand(int id) {
  if (id >= 200) {
    PostCommandToParent(id);
    return 0;
  }
  if (id < kFirstReason || id > kLastReason) return 0;
  // reason_ still names the old tile here, so this must come before reason_ changes: with reason 2
  // chosen, a click on 100 unchecks tile 102.
  if (auto* old = dynamic_cast<UiCheckBtnWithoutWnd*>(item(kFirstReason + reason_))) old->SetCheck(0);
  reason_ = id - kFirstReason;
  graph_->nLossKind = reason_;
  if (auto* chosen = dynamic_cast<UiCheckBtnWithoutWnd*>(item(id))) chosen->SetCheck(1);
  GetUsageReporter().SetText(kUsageReason, std::to_string(reason_).c_str());
  WriteLog("%s SelDataLostReason %d\r\n", "UiCtrl::SelDataLostReasonWnd::OnCommand", reason_);
  update();
  return 0;
}

}  // namespace UiCtrl
