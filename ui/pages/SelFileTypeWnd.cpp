/*
 * Keeps the set of ticked file types in step with the tiles on screen and hands it to the scan
 * driver as a mask. A click reaches the handler after the tile has flipped; the tiles are read
 * into the choice, the choice applies its rules for the clicked id, and the result is written back
 * to the tiles. Next stores the mask, then asks the parent to move on.
 */
#include "ui/pages/SelFileTypeWnd.h"

#include <QPainter>

#include "engine/RecoveryGraph.h"
#include "uikit/core/Messages.h"
#include "uikit/core/SkinConstants.h"
#include "uikit/core/SkinPictures.h"
#include "uikit/skin/ResourceManager.h"
#include "uikit/skin/UiCheckBtnWithoutWnd.h"
#include "uikit/skin/UiMessageEvent.h"

namespace UiCtrl {

SelFileTypeWnd::SelFileTypeWnd(RecoveryGraph* graph)
    : UiSdkWndBase("SelFileTypeWnd", false, false), graph_(graph ? graph : GetRecoveryGraph()) {}

int SelFileTypeWnd::Create(QWidget* parent, int left, int top, int right, int bottom,
                           bool visible) {
  const int result = UiSdkWndBase::Create(parent, left, top, right, bottom, visible);
  if (!built_) {
    built_ = true;
    LoadItems("SelFileType", 1);
    SetDefaultItem(FileTypeChoice::kNextItem);
    AnchorItemsBottomRight({FileTypeChoice::kNextItem});
    picture_ = CUIResourceManager::Instance()->LoadPicture(kPicFileTypePage);
    // Set by the first Create alone; the picture is drawn to this rectangle from then on.
    clientRect_ = {0, 0, right - left, bottom - top};
    Reset();
  }
  return result;
}

int SelFileTypeWnd::ReloadLanguage() {
  for (auto& [id, item] : items())
    if (item) item->ReloadCaption();
  update();
  return 0;
}

int SelFileTypeWnd::WndProc(const UiMessageEvent& message) {
  UiSdkWndBase::WndProc(message);
  if (message.msg == kWmCommand) return OnCommand(static_cast<int>(message.wParam & 0xFFFF));
  return 0;
}

int SelFileTypeWnd::DrawForeground(QPainter& painter) {
  CUIResourceManager::Instance()->DrawPicture(&painter, picture_, clientRect_.l, clientRect_.t,
                                              clientRect_.r, clientRect_.b, WhiteColor);
  // The first row of tiles lies on the picture's panel: drawn again on top of it.
  for (int id = 100; id <= 104; ++id)
    if (UiItem* tile = item(id)) tile->Draw(painter);
  return 1;
}

// An id with no check tile is skipped, and the choice keeps what it had for it.
void SelFileTypeWnd::ReadTiles() {
  for (int id = FileTypeChoice::kAllTypesItem; id <= FileTypeChoice::kLastTypeItem; ++id)
    if (auto* tile = dynamic_cast<UiCheckBtnWithoutWnd*>(item(id)))
      choice_.SetChecked(id, tile->GetCheck() != 0);
}

void SelFileTypeWnd::ShowChoice() {
  for (int id = FileTypeChoice::kAllTypesItem; id <= FileTypeChoice::kLastTypeItem; ++id)
    if (auto* tile = dynamic_cast<UiCheckBtnWithoutWnd*>(item(id)))
      tile->SetCheck(choice_.Checked(id) ? 1 : 0);
  if (UiItem* next = item(FileTypeChoice::kNextItem)) next->Enable(choice_.NextEnabled());
  update();
}

void SelFileTypeWnd::Reset() {
  choice_.Reset();
  ShowChoice();
}

int SelFileTypeWnd::OnCommand(int id) {
  if (id == FileTypeChoice::kNextItem) {
    // The mask is stored before the parent hears of Next, so it is in place when the wizard moves
    // on.
    graph_->SetFileTypes(choice_.Mask());
    PostCommandToParent(kCmdNext);
    return 0;
  }
  // The order matters: ReadTiles overwrites the choice from the tiles, so after OnClick it would
  // undo what OnClick changed.
  ReadTiles();
  choice_.OnClick(id);
  ShowChoice();
  return 0;
}

}  // namespace UiCtrl
