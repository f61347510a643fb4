#pragma once
// What a scan shares with the outside: the scan mode, the progress receiver with its record,
// and the receiver of found trees.

#include <cstdint>
#include <string>
#include <vector>

class CFileNode;
class CFileSystemNode;

enum RecoveryMode : int {
  RECOVERY_MODE_QUICK = 0,     // deleted-file search of one known file system
  RECOVERY_MODE_COMPLETE = 1,  // complete ("deep") search
  RECOVERY_MODE_LOADED = 4,    // results loaded from a saved file; no scan runs
};

enum EScanProgressKind : uint32_t {
  PROGRESS_START = 0,      // the complete controller's first record; all Ext2/Ext3 progress
  PROGRESS_STEP = 2,
  PROGRESS_BUILDING = 3,   // reading finished, trees are being built
  PROGRESS_TARGET_DONE = 4,
};

// Built on the sender's stack, zeroed, then filled.
struct ScanProgressInfo {
  uint32_t Kind = 0;
  uint64_t TotalUnits = 0;  // a record with 0 is ignored
  uint64_t DoneUnits = 0;
  uint32_t ResultCode = 0;  // the NTFS quick search's present result; ignored by the receiver
  uint32_t Reserved[4] = {};
};

class IProgress {
 public:
  virtual ~IProgress() = default;
  // -1 for a null record or a total of 0; otherwise the answer of Continued.
  virtual int OnProgress(ScanProgressInfo* info) = 0;
  // Blocks while the scan is paused; nonzero to go on, 0 to stop.
  virtual int Continued() = 0;
  // 0 not running, 1 running, 2 paused.
  virtual int GetState() = 0;
};

// Receiver of found trees (the browser, through the scan driver's proxy).
class IDirectoryTree {
 public:
  virtual ~IDirectoryTree() = default;
  virtual int SetRootName(const std::string& name) = 0;
  virtual int AddNodes(std::vector<CFileNode*>& nodes, int flag) = 0;
  virtual int AddFileSystemNode(CFileSystemNode* root, int flag) = 0;
  virtual int RemoveFileSystemNode(CFileSystemNode* root) = 0;
  virtual void SetScanning(bool) {}
  virtual void OnFileFound(CFileNode*) {}
  virtual void RefreshFileNode(CFileNode*) {}
};
