#pragma once
// The wizard's pages as the main window sees them: five roles and only the calls the main
// window's router makes. The real pages and the test fakes both stand behind this.

#include <QRect>

class QWidget;

namespace UiApp {

enum class PageRole { Banner, FileType, LossReason, Target, Scan };

class MainWindowPages {
 public:
  virtual ~MainWindowPages() = default;

  // Creates the five windows as children of the main window, all hidden.
  virtual void Create(QWidget* mainWindow, const QRect& banner, const QRect& page,
                      const QRect& scan) = 0;
  virtual QWidget* Window(PageRole role) = 0;

  virtual void BannerNextStep() = 0;
  virtual void BannerPrevStep() = 0;
  virtual void ResetTargetGroups() = 0;
  // A command the main window hands on (203: rebuild the target list; 204: deep scan).
  virtual void SendCommand(PageRole role, int id) = 0;
  virtual void StartScan(int lossKind) = 0;
  // The file-type page's choice, then the loss reason's (which resets the loss kind).
  virtual void ResetChoices() = 0;
  virtual void ReloadLanguage(PageRole role) = 0;
  // A volume (letter, 0 for any) or device node went away.
  virtual void CheckLostDevice(int letter) = 0;
  // The window is closing: stop a running scan and wait for it (pumping events).
  virtual void Tip2Quit() = 0;
  // A load of a saved result failed: the scan page's browser shows nothing of it.
  virtual void ClearBrowser() {}
  // The scan page runs a scan or shows found files that were not saved: the exit drops them.
  virtual bool HoldsUnsavedResults() { return false; }
};

}  // namespace UiApp
