#pragma once
// The band at the top of the right pane with its three view buttons: "Large icons", "Details"
// and "Preview pane", kept right-aligned and worked as one group. While a scan runs only
// "Details" can be chosen.

#include <QColor>
#include <QWidget>

#include "filesel/model/FileSelCtrlConfig.h"

namespace FileSelCtrl {

class CButtonEx;

enum ViewCommand : int {
  ID_VIEW_LARGEICONS = 4011,
  ID_VIEW_DETAILS = 4012,
  ID_VIEW_PREVIEWPANE = 4013,
  ID_VIEW_SHOWPREVIEW = 4014,
};

class ViewModeStrip : public QWidget {
  Q_OBJECT

 public:
  ViewModeStrip(const PublicResourceValues& values, int buttonPos, QWidget* parent = nullptr);
  CButtonEx* button(int command) const;
  void setBorderColour(const QColor& colour) { border_ = colour; }
  // WM_FILESEL_VIEWMODE: browsing shows details with the preview pane, scanning details alone.
  void setBrowsing(bool browsing);
  // The buttons' tips from the skin's values (again after a language change).
  void setTips(const PublicResourceValues& values);
  // The buttons' commands (also sent by others).
  void runCommand(int command);

 signals:
  // The right view's mode: which list view and whether the preview pane shows.
  void modeChosen(bool details, bool previewPane);
  void previewCurrentRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void hold(CButtonEx* chosen);

  CButtonEx* icons_;
  CButtonEx* details_;
  CButtonEx* pane_;
  int buttonWidth_, buttonHeight_, buttonPos_;
  QColor top_, bottom_;
  QColor border_{227, 232, 238};
};

}  // namespace FileSelCtrl
