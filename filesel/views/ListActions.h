#pragma once
// What both list views of the right pane do alike with a row: a double click or Enter takes it
// down the preview road, and the context menu recovers the selected file (the scan held paused
// meanwhile) or previews it. Installed on a view as an event filter, so the views keep only
// their drawing and check boxes.

#include <QObject>
#include <QPoint>

#include <functional>

class QAbstractItemView;

namespace FileSelCtrl {

class FileListModel;
class FileList_Item;
class IFileSelCtrlSink;

class ListActions : public QObject {
  Q_OBJECT

 public:
  enum Command : int { ID_FILESEL_RECOVERY = 1023, ID_FILESEL_PREVIEW = 1024 };
  // Double clicks up to here are on the check column and preview nothing.
  static constexpr int kCheckColumnRight = 32;
  // Set on a view that takes Return for itself; a window that keeps Return lets it through.
  static constexpr const char* kTakesReturnProperty = "selvoTakesReturn";

  struct Hooks {
    std::function<void(FileList_Item*)> preview;  // the preview road
    std::function<IFileSelCtrlSink*()> sink;       // the browser's host; null when there is none
    std::function<int(bool)> pauseScan;            // empty: the scan driver's PauseScan
  };

  ListActions(QAbstractItemView* view, FileListModel* model, Hooks hooks);

  // The selected row with one reference for the caller, or null.
  FileList_Item* SelectedItem() const;
  void OnDoubleClick(const QPoint& viewportPos);
  void OnReturn();
  void OnContextMenu(const QPoint& globalPos);
  void RunCommand(int id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int PauseScan(bool pause);

  QAbstractItemView* view_;
  QObject* viewport_;
  FileListModel* model_;
  Hooks hooks_;
};

}  // namespace FileSelCtrl
