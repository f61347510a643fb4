#pragma once
// Saving a scan result to a ".rsf" file and loading it back, on a worker thread with progress
// and cancel, free of any window: a dialog shows Percentage() on a timer, hides its cancel
// button above 50 % and ends when the finished callback runs.
//
// A save writes a new file beside the chosen name and renames it over the name only once
// everything was written, synced and closed; a failed or cancelled save removes it, so an older
// file at the name is never lost. It writes only into the folder its caller opened and judged
// (FolderFd), never into one found again by path. A load selects the stored target again in the
// scan driver, puts the driver in mode 4 (a loaded result, no scan thread) and hands the trees
// and totals to the driver's result tree, so that recovery works as after a scan.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/ScanResultContents.h"
#include "platform/SafeFiles.h"
#include "storage/ScanTarget.h"

class EnumCollectPartition;
class IResultTree;
class RecoveryGraph;

// The target a load matched, copied: the scan driver is given this record. A kind-1 load keeps
// its image device beside it until the next load.
extern CDiskVolumeInfo LoadedTarget;

class ScanResultTask : public IDIRBuildCallback {
 public:
  // save 1 saves, 0 loads. Null driver and enumerator: the process-wide ones.
  explicit ScanResultTask(int save, RecoveryGraph* graph = nullptr, EnumCollectPartition* enumerator = nullptr);
  // Waits for the worker.
  ~ScanResultTask() override;
  ScanResultTask(const ScanResultTask&) = delete;
  ScanResultTask& operator=(const ScanResultTask&) = delete;

  // Set before Start.
  std::string Path;
  IResultTree* Control = nullptr;  // the browser a save takes its trees from; null: the driver's
  std::function<void(ScanResultTask&)> OnFinished;  // runs once, on the worker, after Finish
  // Who gets a saved file: the caller decides from the chosen folder (OwnerForFolderAt).
  CreatedOwner Owner = CreatedOwner::Keep;
  // A save's folder, opened once and judged by the caller (not on the scanned disk), held open
  // by the caller until the task ends: the file is Path's last component made in it, the rest
  // of Path only names it. A save without it writes nothing.
  int FolderFd = -1;

  // Clears the driver's cancel flag and starts the worker; false when it could not start or
  // one already ran.
  bool Start();
  // The cancel button: the worker stops at its next progress report or cancel query.
  void Cancel();
  void Wait();
  // position x 100 / total.
  int Percentage() const;
  bool Succeeded() const { return bSucceeded.load() != 0; }
  bool Cancelled() const { return bCancelled.load() != 0; }

  int SetRange(const char* text, int total) override;
  int Step(int n) override;
  int SetPos(int position) override;
  int Finish() override;
  int IsCancelled() override;
  // The driver's scanned device: a save stamps its files' records through it.
  IStorageDevice* ScannedDevice() override;

  // The workers; the task may be null for a save without anyone watching.
  static unsigned long ExportThread(std::string path, int folderFd, IResultTree* control, ScanResultTask* task,
                                    RecoveryGraph* graph = nullptr);
  unsigned long ImportThread();

  // What a load waits on between two looks at the enumeration (on the injectable clock).
  static constexpr uint32_t kEnumPollMillis = 1000;

 private:
  void Finished();
  RecoveryGraph* Graph() const;

  std::atomic<int> bCancelled{0};
  const int nMode;  // 1 save, 0 load
  std::atomic<int> bSucceeded{0};
  std::atomic<int> Total{1};
  std::atomic<int> Position{0};

  RecoveryGraph* graph_;
  EnumCollectPartition* enumerator_;
  std::mutex threadMutex_;
  std::thread thread_;
  bool started_ = false;
};
