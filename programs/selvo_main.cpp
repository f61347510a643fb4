#include <QApplication>
#include <QImageReader>

#include "fs/volume/FileSystems.h"
#include "platform/CrashHandler.h"
#include "programs/ProgramOptions.h"
#include "storage/ScanSettings.h"
#include "ui/app/AppMain.h"
#include "ui/app/Startup.h"

int main(int argc, char** argv) {
  if (std::optional<int> status =
          HandleProgramOptions(argc, argv, {"Selvo", "Finds deleted and lost files on disks and disk images."}))
    return *status;
  // First of all: whatever goes wrong from here on takes the crash road to the launcher.
  InstallCrashFilter();
  SetCrashRawFlag(&GetScanSettings().bScanRaw);
  // Before anything enumerates volumes or loads results: the file systems' analysers and
  // properties kinds.
  InstallFileSystemAnalyzers();

  UiApp::PrepareDisplayEnvironment();
  UiApp::InstallStartupMessageHandler();
  QApplication app(argc, argv);
  // A recovered picture is hostile input: no decoder may take more than this (MiB).
  QImageReader::setAllocationLimit(256);
  return UiApp::RunApplication();
}
