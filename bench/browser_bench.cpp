// selvo-bench browser: the browser model at the scale of a large scan.
//
//   selvo-bench browser [--files N] [--folders N]      (defaults 900,000 and files / 9)
//
// Builds an engine tree (folders up to 8 deep, 40 extensions, modification times over 12 years,
// UTF-8 names), files it from one thread (a registered root, batches of 1,000 nodes) while a
// second thread drains the queued notices into null views as the GUI does, then walks the same
// root, searches it, checks and unchecks everything from the path root and sorts 100,000 rows.
// Goals (within_target, and exit status 1 when one is missed): at most 64 heap bytes per display
// node (heap the model holds after filing, over files and folders), filing in at most 2 s with no
// wait of the filing thread for the view's backlog, the name search and checking and unchecking
// the root each under 1 s.

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/Bench.h"
#include "bench/BenchProperties.h"
#include "filesel/model/NodeManager.h"
#include "filesel/model/VirtualNode.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "uikit/core/IGuiDispatcher.h"

namespace {

using namespace FileSelCtrl;

size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The GUI thread: runs posted work until stopped; the time it spends is the drain time.
class BenchGui : public UiCtrl::IGuiDispatcher {
 public:
  BenchGui() : thread_([this] { Loop(); }) { UiCtrl::SetGuiDispatcher(this); }
  ~BenchGui() override {
    UiCtrl::SetGuiDispatcher(nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  void post(std::function<void()> work) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
    cv_.notify_all();
  }
  void invokeBlocking(std::function<void()> work) override {
    if (isGuiThread()) {
      work();
      return;
    }
    std::atomic<bool> done{false};
    post([&] {
      work();
      std::lock_guard<std::mutex> lock(mutex_);
      done = true;
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return done.load(); });
  }
  bool isGuiThread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  double drainSeconds = 0;

 private:
  void Loop() {
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_ && queue_.empty()) return;
        work.swap(queue_);
      }
      const auto t = std::chrono::steady_clock::now();
      for (auto& w : work) w();
      drainSeconds += SecondsSince(t);
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  std::thread thread_;
};

class NullSink : public ITreeSink {
 public:
  explicit NullSink(int kind) : kind_(kind) {}
  int GetKind() const override { return kind_; }
  void ApplyBatch(const std::vector<TreeNotice>& batch) override { applied += batch.size(); }
  void BeginRefresh() override {}
  void EndRefresh(const std::vector<CBindingNode*>&, const std::vector<NodeView>&) override {}
  void ResetTree() override {}
  size_t applied = 0;

 private:
  int kind_;
};

int RunBrowserBench(const std::vector<std::string>& args) {
  const int fileCount = std::atoi(bench::Option(args, "--files", "900000").c_str());
  const int folderCount = std::atoi(bench::Option(args, "--folders", std::to_string(fileCount / 9)).c_str());
  std::mt19937 rng(12345);
  static const char* const kExts[40] = {"txt", "doc", "docx", "xls", "xlsx", "pdf", "jpg", "jpeg", "png", "gif",
                                        "bmp", "tif", "mp3", "wav", "ogg", "flac", "mp4", "avi", "mkv", "mov",
                                        "zip", "rar", "7z",  "exe", "dll", "ini", "log", "xml", "html", "css",
                                        "js",  "cpp", "h",   "py",  "eml", "pst", "msg", "bin", "dat", "iso"};
  const uint64_t kYear = 315360000000000ULL;         // 365 days in FILETIME units
  const uint64_t kStart = 132500000000000000ULL;     // late 2020, minus up to 12 years below

  // ---- The engine tree, built outside every measurement ----
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_NTFS);
  root->SetProperties(new BenchProps("vol", FILE_ATTRIBUTE_FOLDER, kStart, 4096));
  std::vector<CFileNode*> folders{root};
  std::vector<int> depth{0};
  std::vector<CFileNode*> order;  // folders first, each after its parent, then files
  char name[96];
  for (int i = 0; i < folderCount; ++i) {
    size_t p = rng() % folders.size();
    while (depth[p] >= 8) p = rng() % folders.size();
    std::snprintf(name, sizeof name, "Ordner_%d_ü", i);
    CFileNode* f = CreateFileNode();
    f->SetProperties(new BenchProps(name, FILE_ATTRIBUTE_FOLDER, kStart, 4096));
    folders[p]->AddChild(f);
    folders.push_back(f);
    depth.push_back(depth[p] + 1);
    order.push_back(f);
  }
  for (int i = 0; i < fileCount; ++i) {
    std::snprintf(name, sizeof name, "%s_%d_dokument_é.%s", i % 7 ? "file" : "Doc", i, kExts[rng() % 40]);
    CFileNode* f = CreateFileNode();
    f->SetProperties(new BenchProps(name, FILE_ATTRIBUTE_FILE, kStart - (rng() % (12 * kYear)), 4096));
    folders[rng() % folders.size()]->AddChild(f);
    order.push_back(f);
  }
  const size_t nodes = order.size();

  double fileS = 0, walkS = 0, searchS = 0, checkS = 0, sortS = 0, drainS = 0;
  uint64_t backlogWaits = 0;
  double heapPerNode = 0;
  bool within = false;
  {
    BenchGui gui;
    NullSink sinks[3] = {NullSink(0), NullSink(1), NullSink(2)};
    const size_t heapBefore = HeapInUse();
    auto* manager = new CFileVirtualNodeManager();
    manager->CreateRoots();
    for (int k = 0; k < 3; ++k) manager->SetTreeCtrl(&sinks[k], static_cast<FileTreeKind>(k));
    manager->SetActiveTree(&sinks[TREE_KIND_PATH]);

    auto t = std::chrono::steady_clock::now();
    manager->AddFileSystemNode(root, nullptr, nullptr, false);
    std::vector<CFileNode*> batch;
    for (size_t i = 0; i < order.size(); i += 1000) {
      batch.assign(order.begin() + static_cast<std::ptrdiff_t>(i),
                   order.begin() + static_cast<std::ptrdiff_t>(std::min(order.size(), i + 1000)));
      for (CFileNode* n : batch) manager->AddNode(n);
    }
    fileS = SecondsSince(t);
    gui.invokeBlocking([&] { manager->DrainPending(); });
    heapPerNode = static_cast<double>(HeapInUse() - heapBefore) / static_cast<double>(nodes);
    backlogWaits = manager->BacklogWaits();

    t = std::chrono::steady_clock::now();
    manager->AddFileSystemNode(root, nullptr, nullptr, true);
    walkS = SecondsSince(t);
    gui.invokeBlocking([&] { manager->DrainPending(); });

    t = std::chrono::steady_clock::now();
    manager->QuickSearch("doc");
    searchS = SecondsSince(t);
    const int found = manager->SearchList().GetCount();

    gui.invokeBlocking([&] {
      const auto c = std::chrono::steady_clock::now();
      manager->ClickCheck(manager->GetPathRoot());
      manager->ClickCheck(manager->GetPathRoot());
      checkS = SecondsSince(c);
      manager->DrainPending();
    });

    CFileListData& list = manager->FolderList();
    list.Clear();
    for (size_t i = 0; i < 100000 && i < order.size(); ++i) list.AddFileItem(order[order.size() - 1 - i]);
    t = std::chrono::steady_clock::now();
    list.Sort(true, SORT_NAME);
    list.Sort(true, SORT_DATE);
    sortS = SecondsSince(t);
    list.Clear();

    gui.invokeBlocking([&] { manager->Clear(); });
    gui.invokeBlocking([&] { delete manager; });
    drainS = gui.drainSeconds;
    within = heapPerNode <= 64 && fileS <= 2.0 && backlogWaits == 0 && searchS < 1.0 && checkS < 1.0;
    std::printf("{\"bench\":\"browser\",\"nodes\":%zu,\"folders\":%d,\"files\":%d,\"file_s\":%.3f,"
                "\"heap_bytes_per_node\":%.1f,\"backlog_waits\":%" PRIu64 ",\"drain_s\":%.3f,\"walk_s\":%.3f,"
                "\"search_s\":%.3f,\"search_found\":%d,\"check_root_s\":%.3f,\"sort_s\":%.3f,"
                "\"goal_file_s\":2.0,\"goal_backlog_waits\":0,\"goal_heap_bytes_per_node\":64,\"goal_search_s\":1.0,"
                "\"goal_check_root_s\":1.0,\"within_target\":%s}\n",
                nodes, folderCount, fileCount, fileS, heapPerNode, backlogWaits, drainS, walkS, searchS, found,
                checkS, sortS, within ? "true" : "false");
  }
  DeleteFileTree(root);
  return within ? 0 : 1;
}

}  // namespace

BenchCommand g_browser("browser", "[--folders N] [--files N]   browser model: filing, walk, search, checks, sort",
                       &RunBrowserBench);
