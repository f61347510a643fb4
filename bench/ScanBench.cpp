// selvo-bench scan: the deleted-file scan, and with --recover the recovery of everything found,
// run headlessly over image files (or the SELVO_DRIVES drives), one JSON line per target and a
// total line.
//
//   selvo-bench scan --mode quick|complete [--target N] [--recover DIR] [--split MAIN]...
//                    [--enumerate] [--save FILE] [--listing FILE] IMAGE...
//   selvo-bench load FILE [--recover DIR] [--listing FILE] [IMAGE...]
//
// --enumerate takes the targets from one run of the scan-target enumerator (as the wizard
// lists them) instead of the collection. --save FILE (with --enumerate, one target) saves the
// scanned result after the scan, before recovery; FILE's folder is judged as DIR is (refused on a
// scanned image or disk, --accept-unsure-destination where that cannot be told, --accept-same-disk
// where it lies beside the scanned bytes on their disk). load installs
// the drives as scan does, runs one enumeration, loads FILE (the target is found again among the
// drives, or its image reopened) and prints the same lines; its scan_seconds is the load's time.
// --listing FILE writes one line per found node below the roots, breadth first in child order.
// --carved FILE writes a JSON line per file of the "More Lost Files" trees (path, file_type,
// start_sector, size, title), for scoring the carving against other tools. With --recover, a
// "file_result" line (path, result, cause) tells each file that did not come back whole, and each
// carved file that did but that no check confirmed (result "not_checked").
//   complete mode also takes [--searches all|none|LIST] [--baseline] [--loss-kind N] [--threads N]
//
// --split MAIN scans a split, compressed image (MAIN is its main file) as a target inside an
// image file, after the IMAGEs.
//
// The images become the drives of the drive table, and the targets are what the scan-target
// collection makes of them, in its order: one per partition of an MBR or GPT disk, typed by the
// volume analysers; a drive that gives no target (no table, or nothing on it recognised) is one
// volume from sector 0. --target N picks the N-th of those targets. A target on which no file
// system is recognised is still scanned (and finds nothing); stderr says where it looked.
//
// Complete mode scans the drives (sector 0 to the end), not the partitions. --searches picks the
// complete searches by name (ntfs, fat, ext2, exfat, raw, comma-separated; "all" is the default,
// and a search not built yet gets a stderr line); "none" runs only a bench search that reads the
// first 8 bytes of every sector through the cache's view, to measure the reading alone. Before
// each target line come a "partition" line per kept partition, a "root" line per shown tree and a
// "search" line per search (seconds in AnalyzeSectors; in the parts of its first pass, summed
// over the threads that ran them; and from EndSearch to its last AddRawFilesToPartitions; and
// the device bytes its own calls read beside the read-ahead's blocks, while the blocks are read
// and from EndSearch on). The target line's device_ratio is every byte read from the drive over
// its size: 1 when each byte is read once.
// --baseline times a plain pread pass of the image first (after a warm-up pass) and adds
// read_mb_per_s and read_ratio. --loss-kind sets the driver's nLossKind. --threads N caps the
// threads that analyse (default: the processors the process may use); 1 runs the searches one
// after the other on the scan's own thread.
//
// Exit: 0 the run completed (each target's code in scan_result); 1 an image would not open, DIR
// or FILE's folder was refused or could not be made, or a save or load failed; 64 usage.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Bench.h"
#include "engine/CompleteRecoveryController.h"
#include "engine/DeletedRecoveryController.h"
#include "engine/EnumCollectPartition.h"
#include "engine/FileRecoverer.h"
#include "engine/RecoveryController.h"
#include "engine/RecoveryGraph.h"
#include "engine/ScanResultTask.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "model/FileTypeTables.h"
#include "model/MappingPairs.h"
#include "model/UnreadFolders.h"
#include "model/PackedDataRuns.h"
#include "fs/volume/VolumeAnalyzers.h"
#include "model/SearchController.h"
#include "platform/Clock.h"
#include "platform/DriveIo.h"
#include "platform/DriveTable.h"
#include "platform/SafeFiles.h"
#include "storage/DiskDevice.h"
#include "storage/DynamicVolumeDevice.h"
#include "storage/ImageFileDevice.h"
#include "storage/ScanTarget.h"
#include "storage/ScannedArea.h"
#include "storage/TargetCollection.h"
#include "storage/VolumeAnalysis.h"
#include "tests/support/FaultyDevice.h"
#include "tests/support/RecordingResultTree.h"
#include "tests/support/TestProgressStrip.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 64;
constexpr size_t kBaselineBlockBytes = 4194304;

// Every device read of a run, scan and recovery, goes through the shared counting wrapper
// (bytes of successful reads); what its source could not read is passed on through it.
using CountingDevice = testsupport::FaultyDevice;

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
  IRecoveryController* Inner() { return inner_; }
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
// would put the test tree's own bytes into the figure of the engine's memory (peak_rss_kb). So
// a loaded root is walked as the browser walks it (the callback after each node, the root
// first), but through the nodes' own links, keeping no list of them.
class LeanResultTree : public testsupport::RecordingResultTree {
 public:
  int AddNodesFiltered(std::vector<CFileNode*>& nodes, std::vector<CFileNode*>& accepted, int) override {
    accepted.insert(accepted.end(), nodes.begin(), nodes.end());
    return 1;
  }
  int AddFileSystemNodeEx(CFileSystemNode* root, FileNodeCallback callback, void* context, int flag) override {
    RecordingResultTree::AddFileSystemNodeEx(root, nullptr, nullptr, 0);  // the root only
    if (flag == 0 || !root) return 1;
    CFileNode* node = root;
    while (node) {
      if (callback && !callback(node, context)) break;
      if (CFileNode* child = node->GetFirstChild()) {
        node = child;
        continue;
      }
      while (node != root && !node->GetNextSibling()) node = node->GetParent();
      node = node == root ? nullptr : node->GetNextSibling();
    }
    return 1;
  }
};

class CountingCallback : public IFileRecoverCallback {
 public:
  int Start(int, int64_t) override { return 0; }
  int AddFileCount(int count) override {
    files += count;
    const double now = bench::SecondsNow();
    if (firstWhole < 0) firstWhole = now;
    lastDone = now;
    return 0;
  }
  int AddBytes(int64_t) override { return 0; }
  int OnFileDone(int32_t) override { return 0; }
  int SetCurrentFile(const char*) override { return 0; }
  int IsCancelled() override { return 0; }
  void OnFileResult(const RecoverFileReport& report) override {
    if (report.result == RECOVER_PARTIAL) ++partial;
    lastDone = bench::SecondsNow();
    // Only the files that did not come back whole are kept: a line each once the run ended.
    static const char* const kCauses[] = {"none",        "no_space",     "no_inodes", "permission",
                                          "write_error", "read_error",   "overwritten", "data_missing",
                                          "encrypted",   "damaged",      "stopped",   "uncertain",
                                          "not_found",   "read_only",    "changed"};
    static_assert(std::size(kCauses) == kRecoverCauseCount, "a word for every cause");
    const char* result = report.result == RECOVER_PARTIAL ? "partial" : report.result == RECOVER_CANCELLED ? "cancelled" : "failed";
    const char* cause = report.cause >= 0 && report.cause < kRecoverCauseCount ? kCauses[report.cause] : "none";
    reports.push_back("{\"kind\":\"file_result\",\"path\":" + bench::JsonString(report.path) + ",\"result\":\"" +
                      result + "\",\"cause\":\"" + cause + "\"}");
  }
  // A carved file written whole that no check confirmed: its own result, apart from recovered_ok.
  void OnFileNotChecked(const char* path) override {
    ++notChecked;
    reports.push_back("{\"kind\":\"file_result\",\"path\":" + bench::JsonString(path ? path : "") +
                      ",\"result\":\"not_checked\",\"cause\":\"none\"}");
  }
  uint64_t files = 0, partial = 0, notChecked = 0;
  // When the first file came back whole, and when the last file was told (bench::SecondsNow).
  double firstWhole = -1, lastDone = -1;
  std::vector<std::string> reports;
};

// The folders the scan could not read whole, as the result names them.
std::string UnreadFoldersJson(const UnreadFolderList& folders) {
  std::string paths, records;
  for (const std::string& p : folders.paths) paths += (paths.empty() ? "" : ",") + bench::JsonString(p);
  for (uint64_t r : folders.records) records += (records.empty() ? "" : ",") + std::to_string(r);
  return "{\"count\":" + std::to_string(folders.count) + ",\"paths\":[" + paths + "],\"records_lost\":" +
         std::to_string(folders.recordsLost) + ",\"records\":[" + records + "]}";
}

// The failed reads the target's disk was sent so far, by what they were sent for (the pass's own
// reads, each stage of reading back), as a key of the target's line; none for a disk that keeps
// no map.
std::string FailedReadsByStageJson(IStorageDevice* disk) {
  auto* d = dynamic_cast<CDiskDevice*>(disk);
  if (!d) return "";
  const CBadSectorMap& map = d->GetBadSectorMap();
  std::string out;
  for (int k = 0; k < CBadSectorMap::kStageCount; ++k) {
    const auto stage = static_cast<CBadSectorMap::ReadStage>(k);
    out += std::string(out.empty() ? "" : ",") + "\"" + CBadSectorMap::StageName(stage) +
           "\":" + std::to_string(map.GetFailedReads(stage));
  }
  return ",\"failed_reads_by_stage\":{" + out + "}";
}

// Seconds from start to a time CountingCallback kept, or null for none.
std::string SecondsSince(double start, double at);

// Waits for the read back of what the scan (or a load) could not read yet, which runs once the
// list is shown; answers when it ended.
double WaitForReadBack(RecoveryGraph* graph) {
  while (graph->IsReadingBack()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return bench::SecondsNow();
}

struct Counts {
  uint64_t files = 0, deleted = 0, folders = 0, bytesFound = 0, ok = 0, partial = 0, failed = 0, notChecked = 0;
  void Add(const Counts& o) {
    files += o.files;
    deleted += o.deleted;
    folders += o.folders;
    bytesFound += o.bytesFound;
    ok += o.ok;
    partial += o.partial;
    failed += o.failed;
    notChecked += o.notChecked;
  }
};

// Counts the nodes below a root (not the root); with check, sets every node to checked.
// Walks the links, not a queue: the figure of the engine's peak memory must not hold a pointer
// per found file of the bench's own.
void CountTree(CFileNode* root, Counts* counts, bool check) {
  for (CFileNode* n = root; n; n = NextInSubtree(n, root)) {
    if (check) n->SetCheckState(CHECK_CHECKED);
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

// One line per node below the roots, breadth first in child order: "/"-joined path (from the
// root's index), "d" or "f", size, status, attributes, the three FILETIMEs.
bool WriteListing(const std::string& path, const std::vector<CFileSystemNode*>& roots) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (size_t r = 0; r < roots.size(); ++r) {
    std::deque<std::pair<CFileNode*, std::string>> queue{{roots[r], std::to_string(r)}};
    while (!queue.empty()) {
      auto [node, name] = queue.front();
      queue.pop_front();
      for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        IFileProperties* p = c->GetProperties();
        if (!p) continue;
        const std::string childPath = name + "/" + (p->GetName() ? p->GetName() : "");
        const bool folder = (p->GetAttributes() & FILE_ATTRIBUTE_FOLDER) != 0;
        uint64_t created = 0, modified = 0, accessed = 0;
        p->GetCreationTime(&created);
        p->GetModificationTime(&modified);
        p->GetAccessTime(&accessed);
        out << childPath << '\t' << (folder ? 'd' : 'f') << '\t' << p->GetFileSize() << '\t' << p->GetStatusFlags()
            << '\t' << p->GetAttributes() << '\t' << created << '\t' << modified << '\t' << accessed << '\n';
        queue.push_back({c, childPath});
      }
    }
  }
  return static_cast<bool>(out.flush());
}

// A JSON line per carved file below the "More Lost Files" roots: the path from the root, the
// file type (by its folder's name), the first sector of its run, its size, and the title its
// name starts with ("" for "Bravik_" names).
bool WriteCarved(const std::string& path, const std::vector<CFileSystemNode*>& roots) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (CFileSystemNode* root : roots) {
    IFileProperties* rp = root->GetProperties();
    if (!rp || !rp->GetName() || std::strcmp(rp->GetName(), "More Lost Files") != 0) continue;
    for (CFileNode* folder = root->GetFirstChild(); folder; folder = folder->GetNextSibling()) {
      IFileProperties* fp = folder->GetProperties();
      const std::string folderName = fp && fp->GetName() ? fp->GetName() : "";
      int type = -1;
      for (int id = 0; id < kFileTypeCount && type < 0; ++id) {
        const char* shown = FileTypeDescriptionTable[id][0] ? FileTypeDescriptionTable[id] : FileTypeExtensionTable[id];
        if (shown[0] && folderName == shown) type = id;
      }
      for (CFileNode* file = folder->GetFirstChild(); file; file = file->GetNextSibling()) {
        auto* p = dynamic_cast<CRAWFileProperties*>(file->GetProperties());
        if (!p || !p->GetName()) continue;
        int64_t start = -1, length = 0;
        if (const CPackedDataRuns* runs = p->GetPackedRuns()) {
          MappingPairsReader reader(runs->GetMappingPairs(), static_cast<size_t>(runs->GetByteLength()));
          if (!reader.Next(start, length)) start = -1;
        }
        // "<title><number>.<ext>": the title is what stands before the digits.
        std::string title = p->GetName();
        const size_t dot = title.rfind('.');
        if (dot != std::string::npos) title.resize(dot);
        while (!title.empty() && title.back() >= '0' && title.back() <= '9') title.pop_back();
        if (title == "Bravik_") title.clear();
        out << "{\"path\":" << bench::JsonString("More Lost Files/" + folderName + "/" + p->GetName())
            << ",\"file_type\":" << type << ",\"start_sector\":" << start << ",\"size\":" << p->GetFileSize()
            << ",\"title\":" << bench::JsonString(title) << "}\n";
      }
    }
  }
  return static_cast<bool>(out.flush());
}

uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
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

// ---- Complete mode: the searches and their timing ----

const char* const kSearchNames[COMPLETE_SLOT_COUNT] = {"ntfs", "fat", "ext2", "exfat", "raw"};

// Time spent by one slot's search during one target, and the device bytes it read itself.
struct SearchTiming {
  std::string name;
  bool made = false;
  double analyzeSeconds = 0;
  // Summed over the parts of the first pass, which run on several threads at once.
  std::atomic<int64_t> prescanNanos{0};
  double endStart = -1;  // when EndSearch began
  double endLast = -1;   // when the last AddRawFilesToPartitions (or EndSearch) returned
  // Bytes read from the device on the search's own calls, beside the read-ahead's blocks: while
  // the blocks are read, and from EndSearch on (the trees).
  std::atomic<uint64_t> passBytes{0};
  std::atomic<uint64_t> endBytes{0};

  SearchTiming() = default;
  SearchTiming& operator=(const SearchTiming& o) {
    name = o.name;
    made = o.made;
    analyzeSeconds = o.analyzeSeconds;
    prescanNanos = o.prescanNanos.load();
    endStart = o.endStart;
    endLast = o.endLast;
    passBytes = o.passBytes.load();
    endBytes = o.endBytes.load();
    return *this;
  }
};
SearchTiming g_timing[COMPLETE_SLOT_COUNT];

// The search whose call the thread is in (-1: none, e.g. a reader of the read-ahead), and
// whether its end steps have begun.
thread_local int t_readingSlot = -1;
std::atomic<bool> g_endStepsBegun[COMPLETE_SLOT_COUNT] = {};

// Marks the thread as reading for a search while one of its calls runs.
class ReadingFor {
 public:
  explicit ReadingFor(int slot) : saved_(t_readingSlot) { t_readingSlot = slot; }
  ~ReadingFor() { t_readingSlot = saved_; }
  ReadingFor(const ReadingFor&) = delete;
  ReadingFor& operator=(const ReadingFor&) = delete;

 private:
  int saved_;
};

// Over the scanned device: adds what each read delivered to the search the reading thread is
// in. Reads on other threads (the read-ahead's, and threads a search starts of its own) are
// the device's total less these.
class AttributingDevice : public IStorageDevice {
 public:
  explicit AttributingDevice(IStorageDevice* inner) : inner_(inner) {}
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    const int ok = inner_->ReadSectors(buffer, first, count);
    const int slot = t_readingSlot;
    if (ok && slot >= 0 && slot < COMPLETE_SLOT_COUNT) {
      const uint64_t bytes = count * static_cast<uint64_t>(std::max(inner_->GetSectorSize(), 0));
      (g_endStepsBegun[slot].load() ? g_timing[slot].endBytes : g_timing[slot].passBytes) += bytes;
    }
    return ok;
  }
  uint64_t GetTotalSectors() override { return inner_->GetTotalSectors(); }
  int GetSectorSize() override { return inner_->GetSectorSize(); }
  int Open() override { return inner_->Open(); }
  int Close() override { return inner_->Close(); }
  IStorageDevice* GetInnerDevice() override { return inner_->GetInnerDevice(); }
  uint64_t CountUnreadSectors(uint64_t first, uint64_t count) override {
    return inner_->CountUnreadSectors(first, count);
  }
  uint64_t CountSkippedSectors(uint64_t first, uint64_t count) override {
    return inner_->CountSkippedSectors(first, count);
  }
  uint64_t ReadBackSkipped(uint64_t first, uint64_t count, bool endOfPass, const std::function<bool()>& stop) override {
    return inner_->ReadBackSkipped(first, count, endOfPass, stop);
  }
  std::vector<CSectorMapRange> GetUnreadRanges(uint64_t first, uint64_t count) override {
    return inner_->GetUnreadRanges(first, count);
  }
  bool AddUnreadRange(const CSectorMapRange& range) override { return inner_->AddUnreadRange(range); }
  bool IsGone() override { return inner_->IsGone(); }

 private:
  IStorageDevice* inner_;
};
CompleteSearchFactory g_realSearch[COMPLETE_SLOT_COUNT] = {};

// Passes everything to the real search and adds up the time in AnalyzeSectors and from
// EndSearch to the end of its last AddRawFilesToPartitions.
class TimedSearch : public ICompleteFileSystemSearchController {
 public:
  TimedSearch(int slot, ICompleteFileSystemSearchController* inner) : slot_(slot), inner_(inner) {
    g_timing[slot].made = true;
  }
  ~TimedSearch() override { delete inner_; }
  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { inner_->SetTreeBuilder(builder); }
  int GetSearchedPartitions(SearchedPartitionList& list) override { return inner_->GetSearchedPartitions(list); }
  void SetDevice(IStorageDevice* device) override { inner_->SetDevice(device); }
  void SetBlockSectors(int sectors) override { inner_->SetBlockSectors(sectors); }
  void BeginSearch() override { inner_->BeginSearch(); }
  void EndSearch() override {
    g_timing[slot_].endStart = bench::SecondsNow();
    g_endStepsBegun[slot_] = true;
    ReadingFor reading(slot_);
    inner_->EndSearch();
    g_timing[slot_].endLast = bench::SecondsNow();
  }
  int AnalyzeSectors(uint64_t first, uint64_t count) override {
    const double start = bench::SecondsNow();
    ReadingFor reading(slot_);
    const int r = inner_->AnalyzeSectors(first, count);
    g_timing[slot_].analyzeSeconds += bench::SecondsNow() - start;
    return r;
  }
  int TakesBlockParts() override { return inner_->TakesBlockParts(); }
  int PrescanParts() override { return inner_->PrescanParts(); }
  int AnalysisOverlapsParts() override { return inner_->AnalysisOverlapsParts(); }
  void BeginBlock(uint64_t first, uint64_t count, int parts) override {
    ReadingFor reading(slot_);
    inner_->BeginBlock(first, count, parts);
  }
  void PrescanSectors(uint64_t first, uint64_t count, int part) override {
    const double start = bench::SecondsNow();
    ReadingFor reading(slot_);
    inner_->PrescanSectors(first, count, part);
    g_timing[slot_].prescanNanos += static_cast<int64_t>((bench::SecondsNow() - start) * 1e9);
  }
  void SetFoundFileIndex(CFoundFileIndex* index) override { inner_->SetFoundFileIndex(index); }
  void BuildPartitionTrees(const SearchedPartitionList& list) override {
    ReadingFor reading(slot_);
    inner_->BuildPartitionTrees(list);
  }
  void AddRawFilesToPartitions(const SearchedPartitionList& list) override {
    ReadingFor reading(slot_);
    inner_->AddRawFilesToPartitions(list);
    g_timing[slot_].endLast = bench::SecondsNow();
  }
  int IsValidFileNode(CFileNode* node, CSearchedPartitionInfo* p) override { return inner_->IsValidFileNode(node, p); }
  int BuildFileDataRuns(CFileNode* node, CSearchedPartitionInfo* p) override {
    ReadingFor reading(slot_);
    return inner_->BuildFileDataRuns(node, p);
  }
  void SaveSearchState(IRSData* stream) override { inner_->SaveSearchState(stream); }
  void LoadSearchState(IRSData* stream) override { inner_->LoadSearchState(stream); }
  EControllerType GetControllerType() override { return inner_->GetControllerType(); }

 private:
  int slot_;
  ICompleteFileSystemSearchController* inner_;
};

template <int Slot>
ICompleteFileSystemSearchController* MakeTimedSearch(IProgress* progress) {
  ICompleteFileSystemSearchController* inner = g_realSearch[Slot] ? g_realSearch[Slot](progress) : nullptr;
  return inner ? new TimedSearch(Slot, inner) : nullptr;
}
const CompleteSearchFactory kTimedFactories[COMPLETE_SLOT_COUNT] = {
    &MakeTimedSearch<0>, &MakeTimedSearch<1>, &MakeTimedSearch<2>, &MakeTimedSearch<3>, &MakeTimedSearch<4>};

// The "none" search: the least a search does, looking at every sector of each block, through
// the view when there is one.
std::atomic<uint64_t> g_viewSink{0};
class ViewReadSearch : public ICompleteFileSystemSearchController {
 public:
  void SetTreeBuilder(IDirecotryTreeBuilder*) override {}
  int GetSearchedPartitions(SearchedPartitionList&) override { return 0; }
  void SetDevice(IStorageDevice* device) override { device_ = device; }
  void SetBlockSectors(int) override {}
  void BeginSearch() override {}
  int AnalyzeSectors(uint64_t first, uint64_t count) override {
    const size_t ss = static_cast<size_t>(device_->GetSectorSize() > 0 ? device_->GetSectorSize() : 512);
    const uint8_t* p = device_->GetCachedSectors(first, count);
    if (!p) {
      buffer_.resize(static_cast<size_t>(count) * ss);
      if (!device_->ReadSectors(buffer_.data(), first, count)) return 0;
      p = buffer_.data();
    }
    uint64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t v;
      std::memcpy(&v, p + i * ss, sizeof v);
      sum ^= v;
    }
    g_viewSink.fetch_xor(sum, std::memory_order_relaxed);
    return 1;
  }
  void SetFoundFileIndex(CFoundFileIndex*) override {}
  void BuildPartitionTrees(const SearchedPartitionList&) override {}
  void AddRawFilesToPartitions(const SearchedPartitionList&) override {}
  int IsValidFileNode(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  int BuildFileDataRuns(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  void SaveSearchState(IRSData*) override {}
  void LoadSearchState(IRSData*) override {}
  EControllerType GetControllerType() override { return CONTROLLER_RAW; }

 private:
  IStorageDevice* device_ = nullptr;
  std::vector<uint8_t> buffer_;
};
ICompleteFileSystemSearchController* MakeViewReadSearch(IProgress*) { return new ViewReadSearch(); }

// Puts the timed wrappers of the chosen searches in the slots (the others emptied); false and a
// message for a name that is no search. The slots as they were come back with RestoreSearches.
CompleteSearchFactory g_savedSlots[COMPLETE_SLOT_COUNT] = {};
bool g_slotsSaved = false;
bool ChooseSearches(const std::string& list, std::string* error) {
  bool chosen[COMPLETE_SLOT_COUNT] = {};
  bool none = false;
  if (list == "all") {
    for (bool& c : chosen) c = true;
  } else if (list == "none") {
    none = true;
  } else {
    size_t at = 0;
    while (at <= list.size()) {
      const size_t comma = std::min(list.find(',', at), list.size());
      const std::string name = list.substr(at, comma - at);
      int slot = -1;
      for (int i = 0; i < COMPLETE_SLOT_COUNT; ++i)
        if (name == kSearchNames[i]) slot = i;
      if (slot < 0) {
        *error = "unknown search \"" + name + "\" (ntfs, fat, ext2, exfat, raw, all or none)";
        return false;
      }
      chosen[slot] = true;
      at = comma + 1;
    }
  }
  for (int slot = 0; slot < COMPLETE_SLOT_COUNT; ++slot) {
    g_savedSlots[slot] = GetCompleteSearchFactory(slot);
    g_realSearch[slot] = none ? (slot == 0 ? &MakeViewReadSearch : nullptr) : chosen[slot] ? g_savedSlots[slot] : nullptr;
    g_timing[slot] = SearchTiming{};
    g_timing[slot].name = none ? "none" : kSearchNames[slot];
    if (chosen[slot] && !g_realSearch[slot])
      std::fprintf(stderr, "selvo-bench scan: the %s search is not built yet\n", kSearchNames[slot]);
  }
  g_slotsSaved = true;
  for (int slot = 0; slot < COMPLETE_SLOT_COUNT; ++slot)
    SetCompleteSearchFactory(slot, g_realSearch[slot] ? kTimedFactories[slot] : nullptr);
  return true;
}
void RestoreSearches() {
  if (!g_slotsSaved) return;
  for (int slot = 0; slot < COMPLETE_SLOT_COUNT; ++slot) SetCompleteSearchFactory(slot, g_savedSlots[slot]);
  g_slotsSaved = false;
}

// Seconds of one plain pread pass of the file in 4 MiB blocks; -1 when it does not open.
double PlainReadPass(const std::string& path, std::vector<uint8_t>& buffer, uint64_t* bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  buffer.resize(kBaselineBlockBytes);
  uint64_t total = 0;
  const double start = bench::SecondsNow();
  for (;;) {
    const int64_t got = PreadFull(fd, buffer.data(), buffer.size(), total);
    if (got <= 0) break;
    total += static_cast<uint64_t>(got);
  }
  const double seconds = bench::SecondsNow() - start;
  ::close(fd);
  *bytes = total;
  return seconds;
}

std::string Ratio(double value) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", value);
  return b;
}
// The bytes read over the bytes scanned, to four places: a few MiB re-read on a large drive
// show.
std::string DeviceRatio(uint64_t read, uint64_t scanned) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", scanned ? static_cast<double>(read) / static_cast<double>(scanned) : 0.0);
  return b;
}

// One scan target: its record and the drive (index into the drive table) it lies on.
struct BenchTarget {
  CDiskVolumeInfo record;
  size_t drive = 0;
};

// A drive the collection gave nothing for, as one volume from sector 0, typed by the analysers
// (so with nothing recognised on it: type 8).
BenchTarget WholeDriveTarget(CDiskDevice& disk, size_t drive) {
  BenchTarget t;
  t.drive = drive;
  CDiskVolumeInfo& r = t.record;
  const VolumeAnalysis analysis = AnalyzeVolumeAt(&disk, 0);
  r.FileSystemType = analysis.FileSystemType;
  r.SetLabel(std::string(analysis.Label, strnlen(analysis.Label, sizeof analysis.Label)));
  r.SetExtent(0, 0, disk.GetTotalSectors(), &disk, disk.GetDiskIndex());
  r.Device = &disk;
  CDiskInfo info;
  disk.GetDiskInfo(&info);
  const std::string text = DiskTextOf(info);
  std::memcpy(r.DiskText, text.data(), std::min(text.size(), sizeof r.DiskText - 1));
  return t;
}

// The collection's targets in its order, with each drive that gave none as a whole-drive volume
// placed where its drive index puts it among the targets without a drive letter (which the
// collection keeps in drive order).
std::vector<BenchTarget> OrderTargets(const DiskList& disks, const TargetLists& lists) {
  auto driveOf = [&disks](const CDiskVolumeInfo& r) -> size_t {
    for (size_t d = 0; d < disks.size(); ++d)
      if (r.Extents[0].Disk == disks[d].get()) return d;
    return disks.size();
  };
  std::vector<bool> hasTarget(disks.size(), false);
  for (const CDiskVolumeInfo& r : lists.Targets) {
    const size_t d = driveOf(r);
    if (d < disks.size()) hasTarget[d] = true;
  }
  std::vector<BenchTarget> ordered;
  size_t next = 0;
  auto wholeDrivesBefore = [&](size_t drive) {
    for (; next < disks.size() && next < drive; ++next)
      if (!hasTarget[next]) ordered.push_back(WholeDriveTarget(*disks[next], next));
  };
  for (const CDiskVolumeInfo& r : lists.Targets) {
    const size_t d = driveOf(r);
    if (d >= disks.size()) continue;  // not on a drive of this run
    if (r.DriveLetter == 0) wholeDrivesBefore(d);
    ordered.push_back(BenchTarget{r, d});
  }
  wholeDrivesBefore(disks.size());
  return ordered;
}

// One run of the scan-target enumerator over the installed drives; its targets in its order.
// False (after a message) when a drive did not open or the run did not end.
bool RunEnumeration(EnumCollectPartition& enumerator, const std::vector<std::string>& images, size_t drives,
                    std::vector<BenchTarget>* targets) {
  enumerator.StartEnumThread();
  if (!enumerator.WaitUntilIdle(600000)) {
    std::fprintf(stderr, "selvo-bench: the enumeration did not end\n");
    return false;
  }
  const DiskList& disks = enumerator.GetDisks();
  for (size_t i = 0; i < drives; ++i) {
    if (i < disks.size() && disks[i]->GetDiskIndex() == static_cast<int>(i)) continue;
    std::fprintf(stderr, "selvo-bench: cannot open %s\n", i < images.size() ? images[i].c_str() : "?");
    return false;
  }
  if (targets) {
    // The volumes, then the lost-partition targets (gaps, drives with no volume), as the
    // target page offers them.
    for (const auto* list : {&enumerator.GetPartitionList(), &enumerator.GetLostPartitionList()})
      for (const CDiskVolumeInfo& r : *list) {
        size_t drive = 0;
        while (drive < disks.size() && disks[drive].get() != r.Extents[0].Disk) ++drive;
        targets->push_back(BenchTarget{r, drive});
      }
  }
  return true;
}

// The image a target's line names: for a target on disks, the image of each extent's disk in
// extent order, joined with ":" (a dynamic volume reads from several); otherwise the target's own.
std::string ImageKey(const CDiskVolumeInfo& record, const DiskList& disks, const std::vector<std::string>& images,
                     size_t drive) {
  std::string joined;
  const int count = record.Kind == 0 ? GetExtentCount(record) : 0;
  for (int e = 0; e < count; ++e) {
    size_t d = 0;
    while (d < disks.size() && disks[d].get() != record.Extents[e].Disk) ++d;
    if (d >= disks.size() || d >= images.size()) continue;
    if (!joined.empty()) joined += ':';
    joined += images[d];
  }
  if (!joined.empty()) return joined;
  return drive < images.size() ? images[drive] : std::string();
}

// Why an image or drive path did not open, in words.
std::string WhyNotOpened(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return "not a regular file or block device";
  if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  return "not readable as a disk image";
}

// The keys that tell a dynamic volume from a basic one: its class, its layout's name ("" for a
// basic target) and how many member extents it reads from.
std::string VolumeKeys(const CDiskVolumeInfo& record, IStorageDevice* device) {
  std::string type;
  if (auto* dynamic = dynamic_cast<IDynamicDevice*>(device)) GetDynamicVolumeTypeName(dynamic->GetVolumeType(), type);
  return ",\"volume_class\":" + std::to_string(record.VolumeClass) + ",\"volume_type\":" + bench::JsonString(type) +
         ",\"extents\":" + std::to_string(GetExtentCount(record));
}

// The --recover folder: opened once (while it is missing, the nearest existing folder above it),
// judged as opened, and made below that open folder only once every check passed. The recovery
// writes through the folder made, so what was judged is what is written into, whatever the path
// names by then.
struct RecoverFolder {
  std::string path;
  DirHandle base;
  std::vector<std::string> missing;
  DirHandle folder;
};

// false (after saying why) when no part of dir can be opened.
bool OpenRecoverFolder(const char* command, const std::string& dir, RecoverFolder& out) {
  out.path = dir;
  if (const int err = OpenNearestFolder(dir, &out.base, &out.missing)) {
    std::fprintf(stderr, "selvo-bench %s: cannot open %s: %s\n", command, dir.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

// Makes what is missing of the folder; false after saying why.
bool MakeRecoverFolder(const char* command, RecoverFolder& folder) {
  if (const int err = MakeFoldersAt(folder.base.fd(), folder.missing, &folder.folder)) {
    std::fprintf(stderr, "selvo-bench %s: cannot make %s: %s\n", command, folder.path.c_str(), std::strerror(err));
    return false;
  }
  return true;
}

// A test's pause: until path exists, at most a minute.
// Says it waits by making PATH.waiting (the test must not move an image while the drives are
// still being opened and looked at: a drive whose path names another file by then is taken for
// gone), then waits until PATH exists.
void WaitForFile(const std::string& path) {
  const int said = ::open((path + ".waiting").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (said >= 0) ::close(said);
  for (int i = 0; i < 600 && ::access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// One drive or split image the run reads, as it holds it open: what a destination is judged
// against (never found again by its path, which may name another file by now).
struct ScannedSource {
  std::string name;
  std::vector<ScannedDisk> areas;
};

std::vector<ScannedSource> ScannedSources(const DiskList& disks, const std::vector<std::string>& paths,
                                          const std::vector<std::unique_ptr<CImageFileDeviceWithDecompress>>& splits,
                                          const std::vector<std::string>& splitPaths) {
  std::vector<ScannedSource> out;
  for (size_t d = 0; d < paths.size(); ++d) {
    // The drive of table entry d, wherever it stands in the list (one that did not open is none).
    const auto disk = std::find_if(disks.begin(), disks.end(), [d](const std::unique_ptr<CDiskDevice>& k) {
      return k && k->GetDiskIndex() == static_cast<int>(d);
    });
    ScannedDisk area;
    if (disk == disks.end() || !ScannedAreaOfDisk(disk->get(), 0, 0, area)) {
      area = ScannedDisk{};  // not opened: cannot be examined
      area.ImagePath = paths[d];
      area.Unknown = true;
    }
    out.push_back({paths[d], {area}});
  }
  for (size_t i = 0; i < splits.size() && i < splitPaths.size(); ++i)
    out.push_back({splitPaths[i], ScannedAreasOfImage(splits[i].get(), splitPaths[i])});
  return out;
}

// Nothing may be written onto what is being scanned: false (after saying why) when the folder
// lies on one of the sources, or when that cannot be told, or it lies on a scanned disk beside
// the scanned bytes, and the caller did not accept it.
bool DestinationAllowed(const char* command, const RecoverFolder& folder, const std::vector<ScannedSource>& sources,
                        bool acceptUnsure, bool acceptSameDisk) {
  for (const ScannedSource& source : sources) {
    const RecoveryDestinationCheck check = CheckRecoveryDestination(folder.base.fd(), folder.path, source.areas,
                                                                    source.name);
    if (check.verdict == DestinationVerdict::Elsewhere) continue;
    std::fprintf(stderr, "selvo-bench %s: %s\n", command, check.message.c_str());
    if (check.verdict == DestinationVerdict::OnScannedDisk) return false;
    if (check.verdict == DestinationVerdict::SameDisk && !acceptSameDisk) {
      std::fprintf(stderr, "selvo-bench %s: nothing was written; --accept-same-disk recovers there anyway\n", command);
      return false;
    }
    if (check.verdict == DestinationVerdict::Unsure && !acceptUnsure) {
      std::fprintf(stderr, "selvo-bench %s: nothing was written; --accept-unsure-destination recovers there anyway\n",
                   command);
      return false;
    }
  }
  return true;
}

int Usage(const char* why) {
  std::fprintf(stderr, "selvo-bench scan: %s\nusage: selvo-bench scan --mode quick|complete [--target N] "
               "[--recover DIR [--accept-unsure-destination] [--accept-same-disk]] [--split MAIN]... [--enumerate] "
               "[--save FILE] [--listing FILE] [--carved FILE] [--wait-after-open FILE] "
               "[--searches all|none|LIST] [--baseline] [--loss-kind N] [--threads N] IMAGE...\n",
               why);
  return kExitUsage;
}

constexpr const char* kScanHelp =
    "usage: selvo-bench scan --mode quick|complete [--target N] [--recover DIR [--accept-unsure-destination]\n"
    "       [--accept-same-disk]] [--split MAIN]... [--enumerate] [--save FILE] [--listing FILE] [--carved FILE]\n"
    "       [--wait-after-open FILE]\n"
    "       [--searches all|none|LIST] [--baseline] [--loss-kind N] [--threads N] IMAGE...\n"
    "\n"
    "Scans disk images headlessly, one JSON line per target, and with --recover DIR writes what it\n"
    "finds there (recovered_ok, recovered_partial and recovered_failed count the files; a carved\n"
    "file written whole that no check confirmed counts in recovered_unchecked, not recovered_ok).\n"
    "\n"
    "--accept-unsure-destination  recover into DIR (save FILE) even where it cannot be told whether\n"
    "               it lies on a scanned image or disk (a FUSE mount whose source is out of sight).\n"
    "               A folder that does lie on one is refused whatever is given.\n"
    "--accept-same-disk  recover into DIR (save FILE) where it lies outside the scanned bytes but on\n"
    "               their disk or image file (another partition): writing there may overwrite lost\n"
    "               files outside the scanned area.\n"
    "--wait-after-open FILE  once the images are open and their volumes listed, and before DIR\n"
    "               (FILE's folder) is judged, make FILE.waiting and wait until FILE exists (at\n"
    "               most a minute): a test renames or moves an image meanwhile.\n"
    "--loss-kind N  (complete mode) the user's answer to how the data was lost. 0, the default:\n"
    "               the whole-drive scan keeps one file system per drive (two when a second one\n"
    "               fits the target's size), the best-supported one. Any other number says a\n"
    "               partition was lost or formatted: up to four file systems of the drive are kept,\n"
    "               so every volume of a disk whose partition table was wiped comes back.\n"
    "--threads N    (complete mode) at most N threads analyse (default: the processors the\n"
    "               process may use); 1 runs the searches one after the other on one thread.\n";

int RunScanBench(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(kScanHelp, stdout);
      return kExitOk;
    }
  }
  std::string mode, recoverDir, savePath, listingPath, carvedPath, searches;
  bool enumerate = false;
  long target = -1;
  long lossKind = 0;
  long threads = 0;
  bool baseline = false, lossKindGiven = false, acceptUnsure = false, acceptSameDisk = false;
  std::string waitFile;
  std::vector<std::string> images;
  std::vector<std::string> splits;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--enumerate") {
      enumerate = true;
      continue;
    }
    if (a == "--accept-unsure-destination") {
      acceptUnsure = true;
      continue;
    }
    if (a == "--accept-same-disk") {
      acceptSameDisk = true;
      continue;
    }
    if (a == "--wait-after-open") {
      if (i + 1 >= args.size()) return Usage("missing value");
      waitFile = args[++i];
      continue;
    }
    if (a == "--save" || a == "--listing" || a == "--carved") {
      if (i + 1 >= args.size()) return Usage("missing value");
      (a == "--save" ? savePath : a == "--listing" ? listingPath : carvedPath) = args[++i];
      continue;
    }
    if (a == "--split") {
      if (i + 1 >= args.size()) return Usage("missing value");
      splits.push_back(args[++i]);
      continue;
    }
    if (a == "--baseline") {
      baseline = true;
      continue;
    }
    if (a == "--searches" || a == "--loss-kind" || a == "--threads") {
      if (i + 1 >= args.size()) return Usage("missing value");
      const std::string& v = args[++i];
      if (a == "--searches") {
        searches = v;
      } else if (a == "--threads") {
        char* end = nullptr;
        threads = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || threads < 1 || threads > 256) return Usage("--threads takes a number from 1 to 256");
      } else {
        char* end = nullptr;
        lossKind = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || lossKind < 0 || lossKind > 1000) return Usage("--loss-kind takes a number from 0");
        lossKindGiven = true;
      }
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
  const bool complete = mode == "complete";
  if (!complete && (baseline || lossKindGiven || !searches.empty() || threads > 0))
    return Usage("--searches, --baseline, --loss-kind and --threads go with --mode complete");
  if (searches.empty()) searches = "all";
  InstallFileSystemAnalyzers();
  if (complete) {
    std::string error;
    if (!ChooseSearches(searches, &error)) return Usage(error.c_str());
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

  // The drives as the collection opens them (in drive order); a run either measures all its
  // drives or none.
  DiskList disks;
  TargetLists lists;  // owns the partition devices the targets read through
  std::unique_ptr<EnumCollectPartition> enumerator;
  std::vector<BenchTarget> targetList;
  if (enumerate) {
    enumerator = std::make_unique<EnumCollectPartition>(false);
    if (!RunEnumeration(*enumerator, images, table.size(), &targetList)) return kExitFailed;
  } else {
    CCollectAllDisk().CollectAllDisk(disks);
    for (size_t i = 0; i < table.size(); ++i) {
      if (i < disks.size() && disks[i]->GetDiskIndex() == static_cast<int>(i)) continue;
      std::fprintf(stderr, "selvo-bench scan: cannot open %s: %s\n", images[i].c_str(), WhyNotOpened(table[i].path).c_str());
      return kExitFailed;
    }
    disks.resize(table.size());
    CCollectAllBasicPartitionandDynamicVolume().CollectAllBasicPartitionandDynamicVolume(disks, lists);
    // A deep scan reads whole drives: what their tables say is what it looks past.
    if (complete) {
      for (size_t d = 0; d < disks.size(); ++d) targetList.push_back(WholeDriveTarget(*disks[d], d));
    } else {
      targetList = OrderTargets(disks, lists);
    }
  }

  // Split images follow the drives, each one target inside an image file, recorded as a saved
  // result stores it: kind 1, the image's path from byte 280 on (over the extents, which such a
  // record does not have).
  std::vector<std::unique_ptr<CImageFileDeviceWithDecompress>> splitDevices;
  for (const std::string& main : splits) {
    auto image = std::make_unique<CImageFileDeviceWithDecompress>(main.c_str());
    if (!image->IsImageComplete() || image->GetTotalSectors() == 0) {
      std::fprintf(stderr, "selvo-bench scan: %s is not a complete split image\n", main.c_str());
      return kExitFailed;
    }
    BenchTarget t;
    t.drive = images.size();
    images.push_back(main);
    uint8_t packed[kDiskVolumeInfoSize] = {};
    packed[0] = 1;
    std::memcpy(packed + kImagePathOffset, main.data(),
                std::min(main.size(), kDiskVolumeInfoSize - kImagePathOffset - 1));
    UnpackDiskVolumeInfo(packed, sizeof packed, t.record);
    const VolumeAnalysis analysis = AnalyzeVolumeAt(image.get(), 0);
    t.record.FileSystemType = analysis.FileSystemType;
    t.record.SetLabel(std::string(analysis.Label, strnlen(analysis.Label, sizeof analysis.Label)));
    t.record.Device = image.get();
    targetList.push_back(t);
    splitDevices.push_back(std::move(image));
  }
  if (target >= static_cast<long>(targetList.size())) return Usage("--target is out of range");
  if (!savePath.empty() && !enumerate) return Usage("--save needs --enumerate");
  if (!savePath.empty() && target < 0 && targetList.size() != 1)
    return Usage("--save saves one target: pick it with --target N");

  if (!waitFile.empty()) WaitForFile(waitFile);
  std::vector<std::string> paths;
  for (const DriveEntry& e : table) paths.push_back(e.path);
  const std::vector<ScannedSource> sources =
      ScannedSources(enumerator ? enumerator->GetDisks() : disks, paths, splitDevices, splits);
  RecoverFolder recoverFolder;
  if (!recoverDir.empty()) {
    if (!OpenRecoverFolder("scan", recoverDir, recoverFolder) ||
        !DestinationAllowed("scan", recoverFolder, sources, acceptUnsure, acceptSameDisk) ||
        !MakeRecoverFolder("scan", recoverFolder))
      return kExitFailed;
  }
  // The --save file's folder is opened and judged as --recover's is, before the scan; the save
  // writes into that open folder, whatever its path names by then.
  RecoverFolder saveFolder;
  if (!savePath.empty()) {
    const size_t slash = savePath.rfind('/');
    saveFolder.path = slash == std::string::npos ? "." : slash == 0 ? "/" : savePath.substr(0, slash);
    if (const int err = OpenFolderOfPath(savePath.c_str(), &saveFolder.base)) {
      std::fprintf(stderr, "selvo-bench scan: cannot open %s: %s\n", saveFolder.path.c_str(), std::strerror(err));
      return kExitFailed;
    }
    if (!DestinationAllowed("scan", saveFolder, sources, acceptUnsure, acceptSameDisk)) return kExitFailed;
  }

  NoHoldClock clock;
  SetClockForTesting(&clock);
  std::atomic<int> scanCode{-1};
  // The factory is called under the driver's factory lock: make the controller directly.
  std::atomic<ScanCodeController*> lastController{nullptr};
  SetRecoveryControllerFactoryForTesting([&scanCode, &lastController, threads](int m) -> IRecoveryController* {
    ScanCodeController* c = nullptr;
    if (m == RECOVERY_MODE_QUICK) c = new ScanCodeController(new CDeletedRecoveryController(), &scanCode);
    if (m == RECOVERY_MODE_COMPLETE) {
      auto* complete = new CCompleteRecoveryController();
      complete->SetBlockSharing(0, static_cast<int>(threads));
      c = new ScanCodeController(complete, &scanCode);
    }
    lastController = c;
    return c;
  });
  const int scanMode = complete ? RECOVERY_MODE_COMPLETE : RECOVERY_MODE_QUICK;
  RecoveryGraph* graph = GetRecoveryGraph();
  Counts total;
  int targets = 0;
  double totalSeconds = 0;
  uint64_t totalDeviceBytes = 0;
  uint64_t totalUnread = 0;
  bool diskGone = false;
  bool notWritten = false;
  for (size_t i = 0; i < targetList.size(); ++i) {
    if (target >= 0 && static_cast<size_t>(target) != i) continue;
    CDiskVolumeInfo& record = targetList[i].record;
    const size_t drive = targetList[i].drive;
    const uint64_t startSector = record.Extents[0].StartSector;
    const std::string volumeKeys = VolumeKeys(record, record.Device);
    const std::string imageKey = ImageKey(record, enumerator ? enumerator->GetDisks() : disks, images, drive);
    CountingDevice device(record.Device);
    AttributingDevice attributing(&device);
    record.Device = &attributing;
    if (!complete && record.FileSystemType == FS_UNKNOWN)
      std::fprintf(stderr, "selvo-bench scan: no file system recognised on drive %zu at sector %" PRIu64
                   " with %d-byte sectors\n", drive, startSector, device.GetSectorSize());

    // The plain read of the image that the scan's reading is compared with, warm.
    double readRate = -1;
    if (complete && baseline && drive < table.size()) {
      std::vector<uint8_t> buffer;
      uint64_t bytes = 0;
      PlainReadPass(images[drive], buffer, &bytes);
      const double seconds = PlainReadPass(images[drive], buffer, &bytes);
      if (seconds > 0) readRate = static_cast<double>(bytes) / 1e6 / seconds;
    }
    for (SearchTiming& t : g_timing) {
      t.made = false;
      t.analyzeSeconds = 0;
      t.prescanNanos = 0;
      t.endStart = t.endLast = -1;
      t.passBytes = 0;
      t.endBytes = 0;
    }
    for (std::atomic<bool>& begun : g_endStepsBegun) begun = false;
    graph->nLossKind = static_cast<int>(lossKind);

    testsupport::TestProgressStrip strip;
    LeanResultTree tree;
    graph->SetProgressSink(&strip);
    graph->SetResultTree(&tree);
    graph->SelectPartition(nullptr);
    graph->SelectPartition(&record);
    const double start = bench::SecondsNow();
    if (graph->DoScan(scanMode) != 0) {
      std::fprintf(stderr, "selvo-bench scan: the scan thread did not start\n");
      SetClockForTesting(nullptr);
      SetRecoveryControllerFactoryForTesting({});
      RestoreSearches();
      return kExitFailed;
    }
    while (strip.finishedCount.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double scanned = bench::SecondsNow();
    const int scanResult = scanCode.exchange(-1);
    // The volumes that said their driver did not close them, as the scan's end tells them.
    uint64_t notClean = 0;
    for (const JournalNote& note : graph->GetJournalsMet().notes) notClean += note.notCleanlyUnmounted ? 1 : 0;
    if (!complete && scanResult != 0 && record.FileSystemType != FS_UNKNOWN) {
      // Recognised but not searchable, e.g. a volume made for another sector size than the
      // one the image was opened with.
      std::string fsName;
      GetFileSystemName(record.FileSystemType, fsName);
      std::fprintf(stderr, "selvo-bench scan: target %zu: %s recognised on drive %zu at sector %" PRIu64
                   " with %d-byte sectors, but its search failed (scan_result %d, 0x%X)\n", i, fsName.c_str(), drive,
                   startSector, device.GetSectorSize(), scanResult, static_cast<unsigned>(scanResult));
    }

    std::string saveFields;
    if (!savePath.empty()) {
      ScanResultTask save(1, graph, enumerator.get());
      save.Path = savePath;
      save.FolderFd = saveFolder.base.fd();
      save.Control = &tree;
      const bool started = save.Start();
      save.Wait();
      if (!started || !save.Succeeded()) {
        PrintLine("{\"kind\":\"error\",\"error\":\"save failed\"}");
        graph->ReleaseController(true);
        graph->SetResultTree(nullptr);
        graph->SetProgressSink(nullptr);
        graph->SelectPartition(nullptr);
        SetClockForTesting(nullptr);
        SetRecoveryControllerFactoryForTesting({});
        return kExitFailed;
      }
      const double saved = bench::SecondsNow();
      Counts found;
      for (CFileSystemNode* root : graph->GetRoots()) CountTree(root, &found, false);
      const uint64_t bytes = FileBytes(savePath);
      const uint64_t nodes = found.files + found.folders;
      char perFile[32];
      std::snprintf(perFile, sizeof perFile, "%.2f", nodes ? static_cast<double>(bytes) / static_cast<double>(nodes) : 0.0);
      saveFields = ",\"save_seconds\":" + Seconds(saved - scanned) + ",\"save_bytes\":" + std::to_string(bytes) +
                   ",\"save_bytes_per_file\":" + perFile;
    }
    if (!listingPath.empty()) WriteListing(listingPath, graph->GetRoots());
    if (!carvedPath.empty()) WriteCarved(carvedPath, graph->GetRoots());

    Counts counts;
    const std::vector<CFileSystemNode*> roots = graph->GetRoots();
    std::vector<std::string> detailLines;
    if (complete) {
      const std::string targetKey = ",\"target\":" + std::to_string(i);
      ScanCodeController* wrapper = lastController.load();
      auto* controller = wrapper ? dynamic_cast<CCompleteRecoveryController*>(wrapper->Inner()) : nullptr;
      if (controller) {
        for (const CCompleteRecoveryController::PartitionSummary& p : controller->GetPartitionSummaries()) {
          std::string rootName = "null";
          if (p.root && p.root->GetProperties()) rootName = bench::JsonString(p.root->GetProperties()->GetName());
          detailLines.push_back("{\"kind\":\"partition\"" + targetKey + ",\"fs_type\":" + std::to_string(p.fileSystemType) +
                                ",\"start_sector\":" + std::to_string(p.startSector) +
                                ",\"sectors\":" + std::to_string(p.sectors) +
                                ",\"data_start_sector\":" + std::to_string(p.dataStartSector) +
                                ",\"sectors_per_cluster\":" + std::to_string(p.sectorsPerCluster) +
                                ",\"evidence\":" + std::to_string(p.evidence) + ",\"root\":" + rootName + "}");
        }
      }
      for (CFileSystemNode* root : roots) {
        Counts one;
        CountTree(root, &one, false);
        const char* label = root->GetVolumeLabel();
        const char* name = root->GetProperties() ? root->GetProperties()->GetName() : "";
        detailLines.push_back("{\"kind\":\"root\"" + targetKey + ",\"name\":" + bench::JsonString(name ? name : "") +
                              ",\"fs_type\":" + std::to_string(root->GetFileSystemType()) +
                              ",\"base_sector\":" + std::to_string(root->GetBaseSector()) +
                              ",\"sectors_per_cluster\":" + std::to_string(root->GetSectorsPerCluster()) +
                              ",\"label\":" + bench::JsonString(label ? label : "") +
                              ",\"files\":" + std::to_string(one.files) + ",\"folders\":" + std::to_string(one.folders) +
                              ",\"deleted\":" + std::to_string(one.deleted) + "}");
      }
      const uint64_t targetBytes = device.GetTotalSectors() * static_cast<uint64_t>(std::max(device.GetSectorSize(), 0));
      for (const SearchTiming& t : g_timing) {
        if (!t.made) continue;
        const double end = t.endStart >= 0 && t.endLast >= t.endStart ? t.endLast - t.endStart : 0.0;
        detailLines.push_back("{\"kind\":\"search\"" + targetKey + ",\"search\":" + bench::JsonString(t.name) +
                              ",\"analyze_seconds\":" + Seconds(t.analyzeSeconds) + ",\"prescan_seconds\":" +
                              Seconds(static_cast<double>(t.prescanNanos.load()) / 1e9) +
                              ",\"end_seconds\":" + Seconds(end) +
                              ",\"analyze_mb_per_s\":" + Rate(targetBytes, t.analyzeSeconds) +
                              ",\"device_bytes\":" + std::to_string(t.passBytes.load()) +
                              ",\"end_device_bytes\":" + std::to_string(t.endBytes.load()) + "}");
      }
    }
    for (CFileSystemNode* root : roots) CountTree(root, &counts, !recoverDir.empty());
    const double recoverStart = bench::SecondsNow();
    double recovered = recoverStart;
    CountingCallback callback;
    if (!recoverDir.empty()) {
      int writeError = 0;
      for (CFileSystemNode* root : roots) {
        CFileRecoverer recoverer;
        recoverer.RecoverTree(&callback, &device, root, recoverFolder.folder.fd(), recoverDir.c_str(), nullptr, 0);
        if (!writeError) writeError = recoverer.GetWriteError();
      }
      // A full or read-only destination is said once, not only counted, and fails the run.
      if (writeError) {
        std::fprintf(stderr, "selvo-bench scan: cannot write into %s: %s\n", recoverDir.c_str(),
                     std::strerror(writeError));
        notWritten = true;
      }
      recovered = bench::SecondsNow();
      for (const std::string& l : callback.reports) PrintLine(l);
      // A partial file has its bytes written but is neither recovered nor failed; a carved file
      // no check confirmed is recovered, and counted apart from the ones checked whole.
      counts.notChecked = callback.notChecked;
      counts.ok = callback.files - std::min(callback.files, callback.notChecked);
      counts.partial = callback.partial;
      counts.failed = counts.files > callback.files + counts.partial ? counts.files - callback.files - counts.partial : 0;
    }
    // The read back of what the scan skipped ran meanwhile (waiting for the recovery): its end.
    const double readBackEnd = WaitForReadBack(graph);
    const UnreadFolderList foldersNotRead = graph->GetFoldersNotRead();
    // One count for the whole task: the device's map as it stands now.
    const uint64_t taskUnread = device.CountUnreadSectors(0, device.GetTotalSectors());
    const uint64_t notReadYet = device.CountSkippedSectors(0, device.GetTotalSectors());
    const bool gone = device.IsGone() || graph->bDeviceGone.load() != 0;
    if (gone) {
      std::fprintf(stderr, "selvo-bench scan: target %zu: the disk is not available any more\n", i);
      diskGone = true;
    }
    graph->ReleaseController(true);
    graph->SetResultTree(nullptr);
    graph->SetProgressSink(nullptr);
    graph->SelectPartition(nullptr);

    const double seconds = recovered - start;
    const uint64_t deviceBytes = device.Bytes();
    std::string completeKeys;
    std::string deviceRatio;
    if (complete) {
      const uint64_t targetBytes = device.GetTotalSectors() * static_cast<uint64_t>(std::max(device.GetSectorSize(), 0));
      // Every byte of the drive is read once by the read-ahead; above 1 are the searches' own
      // reads (their "search" lines say how many bytes each read) and the failed reads' retries.
      deviceRatio = ",\"device_ratio\":" + DeviceRatio(deviceBytes, targetBytes);
      const double scanSeconds = scanned - start;
      completeKeys = ",\"scan_mb_per_s\":" + Rate(targetBytes, scanSeconds);
      if (baseline && readRate > 0) {
        const double scanRate = scanSeconds > 0 ? static_cast<double>(targetBytes) / 1e6 / scanSeconds : 0.0;
        completeKeys += ",\"read_mb_per_s\":" + Rate(static_cast<uint64_t>(readRate * 1e6), 1.0) +
                        ",\"read_ratio\":" + Ratio(scanRate / readRate);
      }
      for (const std::string& l : detailLines) PrintLine(l);
    }
    std::string line = "{\"kind\":\"target\",\"target\":" + std::to_string(i) +
                       ",\"image\":" + bench::JsonString(imageKey) +
                       ",\"name\":" + bench::JsonString(RecoveryGraph::FormatTargetName(record)) +
                       ",\"fs_type\":" + std::to_string(record.FileSystemType) +
                       ",\"start_sector\":" + std::to_string(startSector) +
                       ",\"sectors\":" + std::to_string(device.GetTotalSectors()) + volumeKeys +
                       ",\"scan_result\":" + std::to_string(scanResult) + ",\"files\":" + std::to_string(counts.files) +
                       ",\"deleted\":" + std::to_string(counts.deleted) + ",\"folders\":" + std::to_string(counts.folders) +
                       ",\"bytes_found\":" + std::to_string(counts.bytesFound) +
                       ",\"recovered_ok\":" + std::to_string(counts.ok) +
                       ",\"recovered_partial\":" + std::to_string(counts.partial) +
                       ",\"recovered_unchecked\":" + std::to_string(counts.notChecked) +
                       ",\"recovered_failed\":" + std::to_string(counts.failed) +
                       ",\"scan_seconds\":" + Seconds(scanned - start) +
                       ",\"recover_seconds\":" + Seconds(recovered - recoverStart) + ",\"seconds\":" + Seconds(seconds) +
                       ",\"first_whole_file_seconds\":" + SecondsSince(start, callback.firstWhole) +
                       ",\"last_file_seconds\":" + SecondsSince(start, callback.lastDone) +
                       ",\"read_back_end_seconds\":" + Seconds(readBackEnd - start) +
                       ",\"unread_folders\":" + UnreadFoldersJson(foldersNotRead) +
                       ",\"device_bytes\":" + std::to_string(deviceBytes) + deviceRatio +
                       ",\"unread_sectors\":" + std::to_string(taskUnread) +
                       ",\"not_read_yet_sectors\":" + std::to_string(notReadYet) +
                       FailedReadsByStageJson(record.Extents[0].Disk) +
                       (gone ? ",\"disk_gone\":true" : "") +
                       (notClean ? ",\"not_cleanly_unmounted\":" + std::to_string(notClean) : "") +
                       ",\"mb_per_s\":" + Rate(deviceBytes, seconds) + completeKeys +
                       ",\"peak_rss_kb\":" + std::to_string(PeakRssKb()) + saveFields + "}";
    PrintLine(line);
    total.Add(counts);
    ++targets;
    totalSeconds += seconds;
    totalDeviceBytes += deviceBytes;
    totalUnread += taskUnread;
    if (gone) break;  // nothing more can be read from it
  }
  SetClockForTesting(nullptr);
  SetRecoveryControllerFactoryForTesting({});
  RestoreSearches();
  PrintLine("{\"kind\":\"total\",\"targets\":" + std::to_string(targets) + ",\"files\":" + std::to_string(total.files) +
            ",\"deleted\":" + std::to_string(total.deleted) + ",\"folders\":" + std::to_string(total.folders) +
            ",\"bytes_found\":" + std::to_string(total.bytesFound) + ",\"recovered_ok\":" + std::to_string(total.ok) +
            ",\"recovered_partial\":" + std::to_string(total.partial) +
            ",\"recovered_unchecked\":" + std::to_string(total.notChecked) +
            ",\"recovered_failed\":" + std::to_string(total.failed) + ",\"seconds\":" + Seconds(totalSeconds) +
            ",\"device_bytes\":" + std::to_string(totalDeviceBytes) +
            ",\"unread_sectors\":" + std::to_string(totalUnread) +
            ",\"mb_per_s\":" + Rate(totalDeviceBytes, totalSeconds) + ",\"peak_rss_kb\":" + std::to_string(PeakRssKb()) +
            "}");
  // What was found and recovered is said above; the run still failed.
  return diskGone || notWritten ? kExitFailed : kExitOk;
}

std::string SecondsSince(double start, double at) { return at < 0 ? std::string("null") : Seconds(at - start); }


int LoadUsage(const char* why) {
  std::fprintf(stderr,
               "selvo-bench load: %s\nusage: selvo-bench load FILE [--recover DIR [--accept-unsure-destination] "
               "[--accept-same-disk]] [--listing FILE] [IMAGE...]\n",
               why);
  return kExitUsage;
}

int LoadError(const char* why) {
  PrintLine(std::string("{\"kind\":\"error\",\"error\":") + bench::JsonString(why) + "}");
  return kExitFailed;
}

int RunLoadBench(const std::vector<std::string>& args) {
  std::string file, recoverDir, listingPath;
  std::vector<std::string> images;
  bool acceptUnsure = false, acceptSameDisk = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--accept-unsure-destination") {
      acceptUnsure = true;
    } else if (a == "--accept-same-disk") {
      acceptSameDisk = true;
    } else if (a == "--recover" || a == "--listing") {
      if (i + 1 >= args.size()) return LoadUsage("missing value");
      (a == "--recover" ? recoverDir : listingPath) = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      return LoadUsage("unknown option");
    } else if (file.empty()) {
      file = a;
    } else {
      images.push_back(a);
    }
  }
  if (file.empty()) return LoadUsage("no FILE");
  InstallFileSystemAnalyzers();

  std::vector<DriveEntry> table;
  if (!images.empty()) {
    for (const std::string& image : images) {
      std::vector<DriveEntry> one = ParseDriveList(image);
      if (one.size() != 1) return LoadUsage("an IMAGE is a path with an optional @SECTORSIZE");
      table.push_back(one.front());
    }
    InstallDriveTable(table);
  } else {
    RefreshDriveTable();
    table = GetDriveTable();
    for (const DriveEntry& e : table) images.push_back(e.path);
  }
  EnumCollectPartition enumerator(false);
  if (!RunEnumeration(enumerator, images, table.size(), nullptr)) return kExitFailed;
  RecoverFolder recoverFolder;
  if (!recoverDir.empty()) {
    std::vector<std::string> paths;
    for (const DriveEntry& e : table) paths.push_back(e.path);
    if (!OpenRecoverFolder("load", recoverDir, recoverFolder) ||
        !DestinationAllowed("load", recoverFolder, ScannedSources(enumerator.GetDisks(), paths, {}, {}), acceptUnsure,
                            acceptSameDisk))
      return kExitFailed;
  }

  NoHoldClock clock;
  SetClockForTesting(&clock);
  RecoveryGraph* graph = GetRecoveryGraph();
  testsupport::TestProgressStrip strip;
  LeanResultTree tree;
  graph->SetProgressSink(&strip);
  graph->SetResultTree(&tree);
  const double start = bench::SecondsNow();
  ScanResultTask load(0, graph, &enumerator);
  load.Path = file;
  const bool started = load.Start();
  load.Wait();
  const double loaded = bench::SecondsNow();
  auto cleanUp = [graph] {
    graph->ReleaseController(true);
    graph->SetResultTree(nullptr);
    graph->SetProgressSink(nullptr);
    graph->SelectPartition(nullptr);
    SetClockForTesting(nullptr);
  };
  if (!started || !load.Succeeded()) {
    cleanUp();
    std::fprintf(stderr, "selvo-bench load: %s is missing or damaged, or its target is on no drive here\n",
                 file.c_str());
    return LoadError("load failed");
  }

  // The matched target among the enumerator's, or -1 for a target inside an image file.
  long index = -1;
  std::string image;
  const std::vector<CDiskVolumeInfo>& present = enumerator.GetPartitionList();
  if (LoadedTarget.Kind == 0) {
    for (size_t i = 0; i < present.size(); ++i) {
      if (present[i].Extents[0].Disk == LoadedTarget.Extents[0].Disk &&
          present[i].Extents[0].StartSector == LoadedTarget.Extents[0].StartSector) {
        index = static_cast<long>(i);
        break;
      }
    }
    image = ImageKey(LoadedTarget, enumerator.GetDisks(), images, images.size());
  } else {
    uint8_t packed[kDiskVolumeInfoSize];
    PackDiskVolumeInfo(LoadedTarget, packed);
    image.assign(reinterpret_cast<const char*>(packed + kImagePathOffset),
                 strnlen(reinterpret_cast<const char*>(packed + kImagePathOffset), 260));
  }

  if (!recoverDir.empty()) {
    // A result of a target inside an image file reads that file: it must not be written either.
    if ((LoadedTarget.Kind != 0 && !image.empty() &&
         !DestinationAllowed("load", recoverFolder, {{image, ScannedAreasOfImage(LoadedTarget.Device, image)}},
                             acceptUnsure, acceptSameDisk)) ||
        !MakeRecoverFolder("load", recoverFolder)) {
      cleanUp();
      return kExitFailed;
    }
  }

  const std::vector<CFileSystemNode*> roots = graph->GetRoots();
  if (!listingPath.empty()) WriteListing(listingPath, roots);
  Counts counts;
  for (CFileSystemNode* root : roots) CountTree(root, &counts, !recoverDir.empty());
  CountingDevice device(graph->GetScanDevice());
  const double recoverStart = bench::SecondsNow();
  double recovered = recoverStart;
  CountingCallback callback;
  int writeError = 0;
  if (!recoverDir.empty()) {
    for (CFileSystemNode* root : roots) {
      CFileRecoverer recoverer;
      recoverer.RecoverTree(&callback, &device, root, recoverFolder.folder.fd(), recoverDir.c_str(), nullptr, 0);
      if (!writeError) writeError = recoverer.GetWriteError();
    }
    recovered = bench::SecondsNow();
    if (writeError)
      std::fprintf(stderr, "selvo-bench load: cannot write into %s: %s\n", recoverDir.c_str(), std::strerror(writeError));
    counts.notChecked = callback.notChecked;
    counts.ok = callback.files - std::min(callback.files, callback.notChecked);
    counts.partial = callback.partial;
    counts.failed = counts.files > callback.files + counts.partial ? counts.files - callback.files - counts.partial : 0;
  }
  const std::string name = RecoveryGraph::FormatTargetName(LoadedTarget);
  const int fsType = LoadedTarget.FileSystemType;
  const uint64_t startSector = LoadedTarget.Kind == 0 ? LoadedTarget.Extents[0].StartSector : 0;
  const uint64_t sectors = device.GetTotalSectors();
  const std::string volumeKeys = VolumeKeys(LoadedTarget, graph->GetScanDevice());
  // What the loaded map held that the recovery did not read is read back after it.
  const double readBackEnd = WaitForReadBack(graph);
  const uint64_t unreadSectors = graph->CountUnreadSectorsNow();
  const UnreadFolderList foldersNotRead = graph->GetFoldersNotRead();
  cleanUp();

  const double seconds = recovered - start;
  for (const std::string& l : callback.reports) PrintLine(l);
  const std::string common = ",\"files\":" + std::to_string(counts.files) + ",\"deleted\":" +
                             std::to_string(counts.deleted) + ",\"folders\":" + std::to_string(counts.folders) +
                             ",\"bytes_found\":" + std::to_string(counts.bytesFound) +
                             ",\"recovered_ok\":" + std::to_string(counts.ok) +
                             ",\"recovered_partial\":" + std::to_string(counts.partial) +
                             ",\"recovered_unchecked\":" + std::to_string(counts.notChecked) +
                             ",\"recovered_failed\":" + std::to_string(counts.failed) +
                             ",\"unread_sectors\":" +
                             (unreadSectors == RecoveryGraph::kUnreadNotKnown ? std::string("null")
                                                                              : std::to_string(unreadSectors));
  PrintLine("{\"kind\":\"target\",\"target\":" + std::to_string(index) + ",\"image\":" + bench::JsonString(image) +
            ",\"name\":" + bench::JsonString(name) + ",\"fs_type\":" + std::to_string(fsType) +
            ",\"start_sector\":" + std::to_string(startSector) + ",\"sectors\":" + std::to_string(sectors) + volumeKeys +
            ",\"scan_result\":0" + common + ",\"scan_seconds\":" + Seconds(loaded - start) +
            ",\"recover_seconds\":" + Seconds(recovered - recoverStart) + ",\"seconds\":" + Seconds(seconds) +
            ",\"first_whole_file_seconds\":" + SecondsSince(start, callback.firstWhole) +
            ",\"last_file_seconds\":" + SecondsSince(start, callback.lastDone) +
            ",\"read_back_end_seconds\":" + Seconds(readBackEnd - start) +
            ",\"unread_folders\":" + UnreadFoldersJson(foldersNotRead) +
            ",\"device_bytes\":" + std::to_string(device.Bytes()) + ",\"mb_per_s\":" + Rate(device.Bytes(), seconds) +
            ",\"peak_rss_kb\":" + std::to_string(PeakRssKb()) + "}");
  PrintLine("{\"kind\":\"total\",\"targets\":1" + common + ",\"seconds\":" + Seconds(seconds) +
            ",\"device_bytes\":" + std::to_string(device.Bytes()) + ",\"mb_per_s\":" + Rate(device.Bytes(), seconds) +
            ",\"peak_rss_kb\":" + std::to_string(PeakRssKb()) + "}");
  // What was recovered is said above; files that could not be written fail the run.
  return writeError ? kExitFailed : kExitOk;
}

}  // namespace

static BenchCommand scanCommand("scan",
                                "--mode quick|complete [--target N] [--recover DIR [--accept-unsure-destination] "
                                "[--accept-same-disk]] "
                                "[--split MAIN]... [--enumerate] "
                                "[--save FILE] [--listing FILE] [--searches all|none|LIST] [--baseline] [--loss-kind N] [--threads N] "
                                "IMAGE...",
                                &RunScanBench);
static BenchCommand loadCommand("load",
                                "FILE [--recover DIR [--accept-unsure-destination] [--accept-same-disk]] [--listing FILE] "
                                "[IMAGE...]",
                                &RunLoadBench);
