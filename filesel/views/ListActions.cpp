/*
 * Turns double clicks, Return and context menus on a list view into previews and recoveries of the
 * selected row. The event filter passes each event to its handler, which takes the row from
 * SelectedItem and calls a hook or, by way of the menu, RunCommand. Each row fetched carries a
 * reference, held by HeldRow until the handler is done with it. Preview, host and scan control
 * come in as hooks, so nothing here depends on which view it serves.
 */
#include "filesel/views/ListActions.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <exception>

#include "engine/RecoveryGraph.h"
#include "filesel/model/BindingNode.h"
#include "filesel/model/FileListData.h"
#include "filesel/preview/PreviewTexts.h"
#include "filesel/views/FileListModel.h"
#include "platform/OwnLog.h"
#include "uikit/core/IPrompts.h"

namespace FileSelCtrl {

namespace {

// Holds the reference SelectedItem gave.
struct HeldRow {
  // Takes over the caller's reference without adding one; null is allowed and releases nothing.
  explicit HeldRow(FileList_Item* r) : row(r) {}
  ~HeldRow() {
    if (row) row->Release();
  }
  // A copy would release the same reference twice.
  HeldRow(const HeldRow&) = delete;
  HeldRow& operator=(const HeldRow&) = delete;
  FileList_Item* row;
};

// False for a null row and for a row with no node, so callers need no checks of their own before
// using FileNode.
bool IsFileRow(const FileList_Item* row) { return row && row->FileNode && !IsFolderNode(row->FileNode); }

}  // namespace

// The view is the parent, so this object goes when the view does. Two filters are needed because
// mouse and menu events are taken from the viewport, but keys from the view itself.
ListActions::ListActions(QAbstractItemView* view, FileListModel* model, Hooks hooks)
    : QObject(view), view_(view), viewport_(view->viewport()), model_(model), hooks_(std::move(hooks)) {
  view_->installEventFilter(this);
  viewport_->installEventFilter(this);
  // Return in a file list previews its row: the main window, which keeps Return and Esc for
  // itself everywhere else, lets it through to a widget marked so.
  view_->setProperty(kTakesReturnProperty, true);
}

FileList_Item* ListActions::SelectedItem() const {
  if (!model_ || !model_->list() || !view_->selectionModel()) return nullptr;
  const QModelIndex current = view_->currentIndex();
  // The current row can be unselected, as after a Ctrl+click that clears it; such a row does not
  // count.
  if (!current.isValid() || !view_->selectionModel()->isSelected(current)) return nullptr;
  return model_->list()->GetItem(current.row());
}

int ListActions::PauseScan(bool pause) {
  if (hooks_.pauseScan) return hooks_.pauseScan(pause);
  return GetRecoveryGraph()->PauseScan(pause);
}

void ListActions::OnDoubleClick(const QPoint& viewportPos) {
  const QModelIndex index = view_->indexAt(viewportPos);
  if (!index.isValid() || !view_->selectionModel() || !view_->selectionModel()->isSelected(index)) return;
  // The bound is inclusive: a click at x = 32 is ignored, one at 33 previews.
  if (viewportPos.x() <= kCheckColumnRight) return;
  // SelectedItem goes by the current index, so the clicked row is made current first.
  view_->setCurrentIndex(index);
  HeldRow held(SelectedItem());
  if (!held.row) return;
  // While a scan runs a folder is not opened: the tree it would select is still growing.
  if (!model_->checksEnabled() && !IsFileRow(held.row)) return;
  if (hooks_.preview) hooks_.preview(held.row);
}

void ListActions::OnReturn() {
  // Stricter than a double click, which still previews a file while checks are disabled.
  if (!model_->checksEnabled()) return;
  HeldRow held(SelectedItem());
  if (held.row && hooks_.preview) hooks_.preview(held.row);
}

void ListActions::OnContextMenu(const QPoint& globalPos) {
  UiCtrl::IPrompts* prompts = UiCtrl::GetPrompts();
  if (!prompts) return;
  {
    // The reference is given back before the menu opens. RunCommand fetches the row again, so a
    // command acts on what is selected when the menu closes.
    HeldRow held(SelectedItem());
    if (!IsFileRow(held.row)) return;
  }
  const PreviewWndValues& texts = PreviewTexts();
  std::vector<UiCtrl::MenuEntry> entries(2);
  entries[0].id = ID_FILESEL_RECOVERY;
  entries[0].text = texts.ButRecovery.value;
  entries[1].id = ID_FILESEL_PREVIEW;
  entries[1].text = texts.Button;
  const int chosen = prompts->PopupMenu(view_, entries, globalPos.x(), globalPos.y());
  // Zero means that no entry was chosen.
  if (chosen) RunCommand(chosen);
}

// Preview takes folders as well as files; recovery goes on only with a file row and a host to do
// it.
void ListActions::RunCommand(int id) {
  HeldRow held(SelectedItem());
  if (!held.row) return;
  if (id == ID_FILESEL_PREVIEW) {
    if (hooks_.preview) hooks_.preview(held.row);
    return;
  }
  if (id != ID_FILESEL_RECOVERY || !IsFileRow(held.row)) return;
  IFileSelCtrlSink* sink = hooks_.sink ? hooks_.sink() : nullptr;
  if (!sink) return;
  // The scan waits while the file is written; whatever the recovery does, it goes on after.
  PauseScan(true);
  // Both handlers log and swallow the exception, so control reaches the call below that resumes
  // the scan. The held row keeps its name readable for the log.
  try {
    sink->RecoverFile(held.row->FileNode);
  } catch (const std::exception& e) {
    WriteLog("%s: the recovery of \"%s\" failed: %s\r\n", __func__, held.row->Name.c_str(), e.what());
  } catch (...) {
    WriteLog("%s: the recovery of \"%s\" failed\r\n", __func__, held.row->Name.c_str());
  }
  PauseScan(false);
}

bool ListActions::eventFilter(QObject* watched, QEvent* event) {
  // Only pointers are compared: the filter also sees the events of a view being destroyed.
  if (watched == viewport_) {
    if (event->type() == QEvent::MouseButtonDblClick) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Other buttons are passed on to the view.
      if (mouse->button() != Qt::LeftButton) return false;
      OnDoubleClick(mouse->position().toPoint());
      return true;
    }
    if (event->type() == QEvent::ContextMenu) {
      OnContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    }
  } else if (event->type() == QEvent::KeyPress && watched == static_cast<QObject*>(view_)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OnReturn();
      // Consumed even when OnReturn previewed nothing, so the view does not act on the key as
      // well.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace FileSelCtrl
