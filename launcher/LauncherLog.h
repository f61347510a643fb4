#pragma once
// "SelvoLog.log" beside the launcher and the shared log that feeds it.

#include <string>

#include "launcher/LauncherCore.h"

class CFileMappingLog;

inline constexpr const char kLauncherLogFileName[] = "SelvoLog.log";

// Opens the log file for this run: created 0640 when missing, never through a symlink, regular
// files only, and emptied only once this launcher holds its lock, so a second launcher leaves
// the first one's file alone. -1 when it cannot be had; the run goes on without it.
int OpenLauncherLogFile(const std::string& path);

// The launcher's log: the shared log's text and the launcher's own lines, into the file.
class LauncherLog : public ILauncherLog {
 public:
  LauncherLog(CFileMappingLog* shared, int fileFd) : shared_(shared), fd_(fileFd) {}
  void Flush() override;
  void Line(const std::string& text) override;

 private:
  CFileMappingLog* shared_;
  int fd_;
};
