#pragma once
// Opening a web address or a folder in the desktop user's own programs.

#include <memory>
#include <string>

class IOpener {
 public:
  virtual ~IOpener() = default;
  // 0 when the request was handed to the desktop, -1 when it was refused or failed.
  virtual int OpenAddress(const std::string& address) = 0;
  virtual int OpenFolder(const std::string& path) = 0;
  // The same, waiting longer for a desktop that takes its time to find it has no way to open a
  // folder (xdg-open tries one program after another): for a caller off the GUI thread.
  virtual int OpenFolderPatiently(const std::string& path) { return OpenFolder(path); }
  // A copy that a worker may keep past this opener's life; null when there is none (the caller
  // then opens on its own thread).
  virtual std::unique_ptr<IOpener> Clone() const { return nullptr; }
};

// The process's opener. Until a real one is installed the default refuses every request and
// logs it.
IOpener& GetOpener();
// Installs an opener (the program's, or a test fake); nullptr restores the default.
void SetOpener(IOpener* opener);

// True for "http://" and "https://" addresses (case-insensitive scheme), the only addresses
// handed to the desktop.
bool IsWebAddress(const std::string& address);
