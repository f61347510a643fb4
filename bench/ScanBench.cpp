// selvo-bench scan: the deleted-file scan, and with --recover the recovery of everything found,
// run headlessly over image files (or the SELVO_DRIVES drives), one JSON line per target and a
// total line.
//
//   selvo-bench scan --mode quick|complete [--target N] [--recover DIR] [--split MAIN]... IMAGE...
//
// --split MAIN scans a split, compressed image (MAIN is its main file) as a target inside an
// image file, after the IMAGEs.
//
// Exit: 0 the run completed (each target's code in scan_result); 1 an image would not open or
// DIR could not be made; 2 the mode is not available yet; 64 usage.

#include <sys/resource.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Bench.h"
#include "engine/DeletedRecoveryController.h"
#include "engine/FileRecoverer.h"
#include "engine/RecoveryController.h"
#include "engine/RecoveryGraph.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "fs/ntfs/NtfsBootSector.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "platform/Clock.h"
#include "platform/DriveTable.h"
#include "platform/SafeFiles.h"
#include "storage/DiskDevice.h"
#include "storage/ImageFileDevice.h"
#include "storage/ScanTarget.h"
#include "storage/VolumeAnalysis.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TestProgressStrip.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNotAvailable = 2;
constexpr int kExitUsage = 64;

// Every device read of a run, scan and recovery, goes through here: bytes of successful reads.
class CountingDevice : public IStorageDevice {
 public:
  explicit CountingDevice(IStorageDevice* inner) : inner_(inner) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    const int r = inner_->ReadSectors(buffer, first, count);
    if (r) bytes_ += count * static_cast<uint64_t>(inner_->GetSectorSize());
    return r;
  }
  uint64_t GetTotalSectors() override { return inner_->GetTotalSectors(); }
  int GetSectorSize() override { return inner_->GetSectorSize(); }
  int Open() override { return inner_->Open(); }
  int Close() override { return inner_->Close(); }
  uint64_t Bytes() const { return bytes_.load(); }

 private:
  IStorageDevice* inner_;
  std::atomic<uint64_t> bytes_{0};
};

// The real clock, except that the driver's hold after a short scan (3 s, so that the user sees
// the strip) is skipped: a benchmark measures the work.
class NoHoldClock : public IClock {
 public:
  uint64_t NowMillis() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void SleepMillis(uint32_t ms) override {
    if (ms == 3000) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

// Wraps each controller the driver makes to learn the code its Scan answered; everything else
// is passed through.
class ScanCodeController : public IRecoveryController {
 public:
  ScanCodeController(IRecoveryController* inner, std::atomic<int>* code) : inner_(inner), code_(code) {}
  int GetVersion() override { return inner_->GetVersion(); }
  int Init(IRecoveryFilter* filter) override { return inner_->Init(filter); }
  int Scan(IStorageDevice* target, IProgress* progress, IDirectoryTree* tree, const char* name, int loss) override {
    const int code = inner_->Scan(target, progress, tree, name, loss);
    code_->store(code);
    return code;
  }
  void Release() override {
    inner_->Release();
    delete this;
  }
  void SetFileSystem(EFileSystemType type, const char* name) override { inner_->SetFileSystem(type, name); }
  int GetFileSystemInfo(CFileNode* node, int64_t* base, int* spc) override {
    return inner_->GetFileSystemInfo(node, base, spc);
  }
  void Reserved1() override { inner_->Reserved1(); }
  void Reserved2() override { inner_->Reserved2(); }
  void Stop() override { inner_->Stop(); }

 private:
  IRecoveryController* inner_;
  std::atomic<int>* code_;
};

// The recording tree, except that the per-file calls are not recorded: a call record a found file
// would put the test tree's own bytes into the figure of the engine's memory (peak_rss_kb).
class LeanResultTree : public testsupport::RecordingResultTree {
 public:
  int AddNodesFiltered(std::vector<CFileNode*>& nodes, std::vector<CFileNode*>& accepted, int) override {
    accepted.insert(accepted.end(), nodes.begin(), nodes.end());
    return 1;
  }
};

class CountingCallback : public IFileRecoverCallback {
 public:
  int Start(int, int64_t) override { return 0; }
  int AddFileCount(int count) override {
    files += count;
    return 0;
  }
  int AddBytes(int64_t) override { return 0; }
  int OnFileDone(int32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return 0; }
  int IsCancelled() override { return 0; }
  uint64_t files = 0;
};

struct Counts {
  uint64_t files = 0, deleted = 0, folders = 0, bytesFound = 0, ok = 0, failed = 0;
  void Add(const Counts& o) {
    files += o.files;
    deleted += o.deleted;
    folders += o.folders;
    bytesFound += o.bytesFound;
    ok += o.ok;
    failed += o.failed;
  }
};

// Counts the nodes below a root (not the root); with check, sets every node to checked.
void CountTree(CFileNode* root, Counts* counts, bool check) {
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* n = queue.front();
    queue.pop_front();
    if (check) n->SetCheckState(CHECK_CHECKED);
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
    if (n == root) continue;
    IFileProperties* p = n->GetProperties();
    if (!p) continue;
    if (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) {
      ++counts->folders;
      continue;
    }
    ++counts->files;
    if (p->GetStatusFlags() & FILE_STATUS_DELETED) ++counts->deleted;
    if (p->GetFileSize() > 0) counts->bytesFound += static_cast<uint64_t>(p->GetFileSize());
  }
}

uint64_t PeakRssKb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss);
}

std::string Seconds(double s) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", s);
  return b;
}
std::string Rate(uint64_t bytes, double seconds) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
  return b;
}

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The file-system type of a volume at sector 0, and its label.
int32_t TypeOfVolume(IStorageDevice* device, std::string* label) {
  const int sectorSize = device->GetSectorSize();
  if (sectorSize < 512) return FS_UNKNOWN;
  std::vector<uint8_t> sector(static_cast<size_t>(sectorSize));
  if (!device->ReadSectors(sector.data(), 0, 1)) return FS_UNKNOWN;
  if (IsValidNTFSBootSector(sector.data(), sector.size())) {
    CNTFSDBR boot;
    if (boot.SetData(sector.data())) {
      char text[kMaxNtfsLabelBytes + 1] = {};
      if (CNTFSVolumeLabelReader(device).ReadVolumeLabel(0, boot, text)) *label = text;
    }
    return FS_NTFS;
  }
  // Other file systems through the volume analysers (FAT12/16/32 so far).
  const VolumeAnalysis other = AnalyzeVolumeAt(device, 0);
  if (other.Recognised()) *label = other.Label;
  return other.FileSystemType;
}

int Usage(const char* why) {
  std::fprintf(stderr, "selvo-bench scan: %s\nusage: selvo-bench scan --mode quick|complete [--target N] "
               "[--recover DIR] [--split MAIN]... IMAGE...\n", why);
  return kExitUsage;
}

int RunScanBench(const std::vector<std::string>& args) {
  std::string mode, recoverDir;
  long target = -1;
  std::vector<std::string> images;
  std::vector<std::string> splits;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--split") {
      if (i + 1 >= args.size()) return Usage("missing value");
      splits.push_back(args[++i]);
      continue;
    }
    if (a == "--mode" || a == "--target" || a == "--recover") {
      if (i + 1 >= args.size()) return Usage("missing value");
      const std::string& v = args[++i];
      if (a == "--mode") {
        mode = v;
      } else if (a == "--recover") {
        recoverDir = v;
      } else {
        char* end = nullptr;
        target = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || target < 0) return Usage("--target takes a number from 0");
      }
    } else if (a.rfind("--", 0) == 0) {
      return Usage("unknown option");
    } else {
      images.push_back(a);
    }
  }
  if (mode != "quick" && mode != "complete") return Usage("--mode quick or complete");
  InstallFileSystemAnalyzers();
  if (mode == "complete") {
    PrintLine("{\"kind\":\"error\",\"error\":\"not available yet\"}");
    return kExitNotAvailable;
  }

  std::vector<DriveEntry> table;
  if (!images.empty()) {
    for (const std::string& image : images) {
      std::vector<DriveEntry> one = ParseDriveList(image);
      if (one.size() != 1) return Usage("an IMAGE is a path with an optional @SECTORSIZE");
      table.push_back(one.front());
    }
    InstallDriveTable(table);
  } else if (splits.empty()) {
    RefreshDriveTable();
    table = GetDriveTable();
    for (const DriveEntry& e : table) images.push_back(e.path);
  }
  if (table.empty() && splits.empty()) return Usage("no IMAGE and no SELVO_DRIVES");
  if (target >= static_cast<long>(table.size() + splits.size())) return Usage("--target is out of range");

  if (!recoverDir.empty()) {
    DirHandle dir;
    if (const int err = MakePathAndOpenDir(recoverDir, &dir)) {
      std::fprintf(stderr, "selvo-bench scan: cannot make %s: %s\n", recoverDir.c_str(), std::strerror(err));
      return kExitFailed;
    }
  }

  // Open every drive first: a run either measures all its targets or none.
  std::vector<std::unique_ptr<IStorageDevice>> disks;
  for (size_t i = 0; i < table.size(); ++i) {
    auto disk = std::make_unique<CDiskDevice>(static_cast<int>(i));
    if (!disk->Open()) {
      std::fprintf(stderr, "selvo-bench scan: cannot open %s\n", images[i].c_str());
      return kExitFailed;
    }
    disks.push_back(std::move(disk));
  }
  // Split images follow the drives, as targets inside an image file.
  for (const std::string& main : splits) {
    auto image = std::make_unique<CImageFileDeviceWithDecompress>(main.c_str());
    if (!image->IsImageComplete() || image->GetTotalSectors() == 0) {
      std::fprintf(stderr, "selvo-bench scan: %s is not a complete split image\n", main.c_str());
      return kExitFailed;
    }
    disks.push_back(std::move(image));
    images.push_back(main);
  }

  NoHoldClock clock;
  SetClockForTesting(&clock);
  std::atomic<int> scanCode{-1};
  // The factory is called under the driver's factory lock: make the controller directly.
  SetRecoveryControllerFactoryForTesting([&scanCode](int m) -> IRecoveryController* {
    return m == RECOVERY_MODE_QUICK ? new ScanCodeController(new CDeletedRecoveryController(), &scanCode) : nullptr;
  });
  RecoveryGraph* graph = GetRecoveryGraph();
  Counts total;
  int targets = 0;
  double totalSeconds = 0;
  uint64_t totalDeviceBytes = 0;
  for (size_t i = 0; i < disks.size(); ++i) {
    if (target >= 0 && static_cast<size_t>(target) != i) continue;
    CountingDevice device(disks[i].get());
    CDiskVolumeInfo record;
    record.Kind = 1;
    const bool split = i >= table.size();
    if (split) {
      // A target inside an image file, as a saved result stores it: kind 1, the image's path
      // from byte 280 on (over the extents, which such a record does not have).
      uint8_t packed[kDiskVolumeInfoSize] = {};
      packed[0] = 1;
      const std::string& main = images[i];
      std::memcpy(packed + kImagePathOffset, main.data(), std::min(main.size(), kDiskVolumeInfoSize - kImagePathOffset - 1));
      UnpackDiskVolumeInfo(packed, sizeof packed, record);
    }
    std::string label;
    record.FileSystemType = TypeOfVolume(disks[i].get(), &label);
    record.SetLabel(label);
    if (!split) record.SetExtent(0, 0, device.GetTotalSectors(), &device, static_cast<int>(i));
    record.Device = &device;

    testsupport::TestProgressStrip strip;
    LeanResultTree tree;
    graph->SetProgressSink(&strip);
    graph->SetResultTree(&tree);
    graph->SelectPartition(nullptr);
    graph->SelectPartition(&record);
    const double start = bench::SecondsNow();
    if (graph->DoScan(RECOVERY_MODE_QUICK) != 0) {
      std::fprintf(stderr, "selvo-bench scan: the scan thread did not start\n");
      SetClockForTesting(nullptr);
      SetRecoveryControllerFactoryForTesting({});
      return kExitFailed;
    }
    while (strip.finishedCount.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double scanned = bench::SecondsNow();
    const int scanResult = scanCode.exchange(-1);

    Counts counts;
    const std::vector<CFileSystemNode*> roots = graph->GetRoots();
    for (CFileSystemNode* root : roots) CountTree(root, &counts, !recoverDir.empty());
    double recovered = scanned;
    if (!recoverDir.empty()) {
      CountingCallback callback;
      for (CFileSystemNode* root : roots) {
        CFileRecoverer recoverer;
        recoverer.RecoverTree(&callback, &device, root, recoverDir.c_str(), nullptr, 0);
      }
      recovered = bench::SecondsNow();
      counts.ok = callback.files;
      counts.failed = counts.files > counts.ok ? counts.files - counts.ok : 0;
    }
    graph->ReleaseController(true);
    graph->SetResultTree(nullptr);
    graph->SetProgressSink(nullptr);
    graph->SelectPartition(nullptr);

    const double seconds = recovered - start;
    const uint64_t deviceBytes = device.Bytes();
    std::string line = "{\"kind\":\"target\",\"target\":" + std::to_string(i) +
                       ",\"image\":" + bench::JsonString(images[i]) +
                       ",\"name\":" + bench::JsonString(RecoveryGraph::FormatTargetName(record)) +
                       ",\"fs_type\":" + std::to_string(record.FileSystemType) + ",\"start_sector\":0" +
                       ",\"sectors\":" + std::to_string(device.GetTotalSectors()) +
                       ",\"scan_result\":" + std::to_string(scanResult) + ",\"files\":" + std::to_string(counts.files) +
                       ",\"deleted\":" + std::to_string(counts.deleted) + ",\"folders\":" + std::to_string(counts.folders) +
                       ",\"bytes_found\":" + std::to_string(counts.bytesFound) +
                       ",\"recovered_ok\":" + std::to_string(counts.ok) +
                       ",\"recovered_failed\":" + std::to_string(counts.failed) +
                       ",\"scan_seconds\":" + Seconds(scanned - start) +
                       ",\"recover_seconds\":" + Seconds(recovered - scanned) + ",\"seconds\":" + Seconds(seconds) +
                       ",\"device_bytes\":" + std::to_string(deviceBytes) +
                       ",\"mb_per_s\":" + Rate(deviceBytes, seconds) + ",\"peak_rss_kb\":" + std::to_string(PeakRssKb()) +
                       "}";
    PrintLine(line);
    total.Add(counts);
    ++targets;
    totalSeconds += seconds;
    totalDeviceBytes += deviceBytes;
  }
  SetClockForTesting(nullptr);
  SetRecoveryControllerFactoryForTesting({});
  PrintLine("{\"kind\":\"total\",\"targets\":" + std::to_string(targets) + ",\"files\":" + std::to_string(total.files) +
            ",\"deleted\":" + std::to_string(total.deleted) + ",\"folders\":" + std::to_string(total.folders) +
            ",\"bytes_found\":" + std::to_string(total.bytesFound) + ",\"recovered_ok\":" + std::to_string(total.ok) +
            ",\"recovered_failed\":" + std::to_string(total.failed) + ",\"seconds\":" + Seconds(totalSeconds) +
            ",\"device_bytes\":" + std::to_string(totalDeviceBytes) +
            ",\"mb_per_s\":" + Rate(totalDeviceBytes, totalSeconds) + ",\"peak_rss_kb\":" + std::to_string(PeakRssKb()) +
            "}");
  return kExitOk;
}

}  // namespace

static BenchCommand scanCommand("scan", "--mode quick|complete [--target N] [--recover DIR] [--split MAIN]... IMAGE...",
                                &RunScanBench);
