#pragma once
// One scan strategy behind IRecoveryController: the deleted-file ("quick") search of one known
// file system, or the complete ("deep") search. The scan driver makes one per scan, initialises
// it with the scan parameters and lets it scan each chosen target on the driver's scan thread.
// After the scan the driver keeps it: it owns the builder and with it every tree the browser
// shows, and the recovery writer asks it where a found file's clusters lie.

#include <atomic>
#include <cstdint>
#include <functional>

#include "storage/ScanSettings.h"

class CFileNode;
class IDirectoryTree;
class IProgress;
class IRecoveryFilter;
class IStorageDevice;

// Results of IRecoveryController::Scan (the driver does not look at them).
enum ScanErrorCode : int {
  SCAN_OK = 0,
  SCAN_COMPLETE_BAD_ARGUMENTS = 0x360005,
  SCAN_COMPLETE_NO_BUILDER = 0x1590004,
  SCAN_COMPLETE_BUILDER_INIT = 0x15E0002,
  SCAN_COMPLETE_NO_SEARCH = 0x14F0010,
  SCAN_COMPLETE_NO_PROGRESS = 0xE50005,
  SCAN_COMPLETE_NO_SECTORS = 0xEA0011,
  SCAN_QUICK_NO_BUILDER = 0x470004,
  SCAN_QUICK_BUILDER_INIT = 0x4D0001,
  SCAN_QUICK_NO_SEARCH = 0x5C0012,
};

class IRecoveryController {
 public:
  virtual ~IRecoveryController() = default;
  // 1 for the complete controller, 0 for the deleted-file controller.
  virtual int GetVersion() = 0;
  // 1 when ready; anything else and the driver releases the controller.
  virtual int Init(IRecoveryFilter* filter) = 0;
  // Scans one target synchronously: 0 success, else a ScanErrorCode or a search's own code.
  virtual int Scan(IStorageDevice* target, IProgress* progress, IDirectoryTree* resultTree,
                   const char* displayName, int nLossKind) = 0;
  // Deletes the controller, its builder and every found tree.
  virtual void Release() = 0;
  // The target's file system and display name (null keeps the name), before Scan.
  virtual void SetFileSystem(EFileSystemType type, const char* displayName) = 0;
  // Where the clusters of a found file's file system lie; 1 when answered.
  virtual int GetFileSystemInfo(CFileNode* node, int64_t* baseSector, int* sectorsPerCluster) = 0;
  virtual void Reserved1() = 0;
  virtual void Reserved2() = 0;
  // Stops the scan at its next unit of work; callable from any thread.
  virtual void Stop() = 0;
};

// 0 a new CDeletedRecoveryController; 1 a new CCompleteRecoveryController; any other mode null (mode 4, loaded results, has no controller).
IRecoveryController* CreateRecoveryController(int mode);

// Tests replace the controller factory; an empty function restores the real one.
using RecoveryControllerFactory = std::function<IRecoveryController*(int mode)>;
void SetRecoveryControllerFactoryForTesting(RecoveryControllerFactory factory);
