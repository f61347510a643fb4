/*
 * Runs the two background jobs behind a file list. ShowFolder starts one thread per listing; its
 * Run fills the owner's rows under the node manager's lock and posts counts to the view. One
 * longer-lived thread takes queued rows, recovers each into a temporary file, has it decoded and
 * hands the picture to the owner. Cancelling is cooperative: a listing polls its own flag, a
 * picture compares the epoch it started under with the present one. The thumbnail side begins
 * paused, so it needs a device, a decoder and SetPaused(false) before pictures appear.
 */
#include "filesel/model/ListWorkers.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <unordered_set>

#include "filesel/model/BindingNode.h"
#include "filesel/model/FileListData.h"
#include "filesel/model/MappedImageFile.h"
#include "filesel/model/NodeManager.h"
#include "filesel/model/PictureExtensions.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "platform/TempFiles.h"

namespace FileSelCtrl {

namespace {

std::mutex& GlobalServicesMutex() {
  static std::mutex m;
  return m;
}
ThumbnailServices& GlobalServices() {
  static ThumbnailServices s;
  return s;
}

bool RecoverWithWriter(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, const std::string& path) {
  CFileRecoverer recoverer;
  recoverer.RecoverOneFile(callback, device, node, path.c_str(), 0);
  return recoverer.ShowableResult();
}

std::string NameOf(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  const char* name = p ? p->GetName() : nullptr;
  return name ? name : "";
}

}  // namespace

PictureSize ThumbnailSize(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  // The larger ratio rules, so both sides fit: 1300x520 gives 10 and 5, hence 130x52. A ratio
  // below 1 is raised to 1, so small pictures keep their size. 13000x50 gives 130x0, and the
  // height is lifted to 1.
  double r = std::max(static_cast<double>(width) / kThumbnailWidth, static_cast<double>(height) / kThumbnailHeight);
  if (r < 1.0) r = 1.0;
  const int w = static_cast<int>(static_cast<double>(width) / r);
  const int h = static_cast<int>(static_cast<double>(height) / r);
  return {std::max(w, 1), std::max(h, 1)};
}

void InstallThumbnailServices(const ThumbnailServices& services) {
  std::lock_guard<std::mutex> lock(GlobalServicesMutex());
  GlobalServices() = services;
}

bool WantsThumbnail(const FileList_Item* row) {
  if (!row || !row->FileNode) return false;
  IFileProperties* p = row->FileNode->GetProperties();
  if (!p) return false;
  const char* name = p->GetName();
  return IsImageFileName(name) == 1 && p->GetFileSize() < kThumbnailSizeLimit;
}

// ---- CFileListDataCache ----

CFileListDataCache::CFileListDataCache(CFileListData* owner) : owner_(owner) {}

CFileListDataCache::~CFileListDataCache() { Shutdown(); }

void CFileListDataCache::SetServices(const ThumbnailServices& services) {
  std::lock_guard<std::mutex> lock(servicesMutex_);
  services_ = services;
  ownServices_ = true;
}

ThumbnailServices CFileListDataCache::Services() {
  ThumbnailServices s;
  {
    std::lock_guard<std::mutex> lock(servicesMutex_);
    if (ownServices_) s = services_;
  }
  // An own set without a decoder is replaced whole, its recover and temp included; only then are
  // the two defaults filled in. The caller gets a copy and uses it without either lock.
  if (!s.decoder) {
    std::lock_guard<std::mutex> lock(GlobalServicesMutex());
    s = GlobalServices();
  }
  if (!s.recover) s.recover = RecoverWithWriter;
  if (!s.temp) s.temp = CTempPathNameSignle::Instance();
  return s;
}

void CFileListDataCache::StartLocked() {
  // The caller holds queueMutex_. started_ goes up before the attempt, so a failed start is not
  // tried again for each further row.
  if (started_ || !running_.load()) return;
  started_ = true;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No worker: rows stay queued without thumbnails; nothing else depends on it.
  }
}

void CFileListDataCache::Enqueue(FileList_Item* row) {
  if (!row || !device_.load() || !WantsThumbnail(row)) return;
  std::lock_guard<InnerMutex> lock(queueMutex_);
  // Checked again under the lock: a row queued before Shutdown empties the queue is dropped there,
  // and a later one is refused here, so no reference stays behind. Queuing does not wake the
  // worker; that is Kick's part.
  if (!running_.load()) return;
  row->AddRef();
  queue_.push_back(row);
  StartLocked();
}

void CFileListDataCache::CancelCurrent() {
  epoch_.fetch_add(1);
  wake_.Reset();
}

void CFileListDataCache::Kick() {
  if (!paused_.load()) wake_.Set();
}

void CFileListDataCache::ClearQueue() {
  epoch_.fetch_add(1);
  std::deque<FileList_Item*> dropped;
  {
    std::lock_guard<InnerMutex> lock(queueMutex_);
    dropped.swap(queue_);
    wake_.Reset();
  }
  for (FileList_Item* r : dropped) r->Release();
}

void CFileListDataCache::SetPaused(bool pause) {
  paused_.store(pause);
  if (pause) {
    epoch_.fetch_add(1);
  } else {
    Kick();
  }
}

void CFileListDataCache::Hold(bool hold) {
  // The flag must be up before the epoch rises: a worker that gave up on the epoch alone could
  // still read keep_ as false in Run and take the row off the queue.
  keep_.store(hold);
  if (hold) {
    epoch_.fetch_add(1);
  } else {
    Kick();
  }
}

void CFileListDataCache::PutFirst(const std::vector<FileList_Item*>& rows) {
  if (rows.empty()) return;
  const std::unordered_set<FileList_Item*> wanted(rows.begin(), rows.end());
  std::lock_guard<InnerMutex> lock(queueMutex_);
  // The row in work stays first: moving it would have it worked on twice.
  auto from = queue_.begin();
  if (inWork_ && from != queue_.end() && *from == inWork_) ++from;
  // For a queue A B C D with A in work and D, C wanted, the result is A C D B: the order of rows
  // plays no part, and rows not queued are ignored.
  std::stable_partition(from, queue_.end(), [&wanted](FileList_Item* r) { return wanted.count(r) != 0; });
}

void CFileListDataCache::WaitNoWork() {
  std::unique_lock<InnerMutex> lock(queueMutex_);
  workDone_.wait(lock, [this] { return inWork_ == nullptr; });
}

size_t CFileListDataCache::QueueSize() {
  std::lock_guard<InnerMutex> lock(queueMutex_);
  return queue_.size();
}

void CFileListDataCache::Shutdown() {
  // The order matters: running_ falls first, the epoch ends the picture in work, and the event is
  // set even when paused, so that Run sees the flag and the join can end. A second call finds
  // nothing left to do.
  running_.store(false);
  epoch_.fetch_add(1);
  wake_.Set();
  if (thread_.joinable()) thread_.join();
  std::deque<FileList_Item*> dropped;
  {
    std::lock_guard<InnerMutex> lock(queueMutex_);
    dropped.swap(queue_);
  }
  for (FileList_Item* r : dropped) r->Release();
}

bool CFileListDataCache::Abandoned(uint64_t epoch) const {
  return epoch != epoch_.load() || paused_.load() || keep_.load() || !running_.load();
}

void CFileListDataCache::Run() {
  while (running_.load()) {
    wake_.Wait(5000);
    if (!running_.load()) break;
    if (paused_.load() || keep_.load()) {
      wake_.Reset();
      continue;  // a resume in between set the event again, or the 5-s look finds it
    }
    for (;;) {
      FileList_Item* row = nullptr;
      uint64_t epoch = 0;
      {
        std::lock_guard<InnerMutex> lock(queueMutex_);
        if (queue_.empty() || paused_.load() || keep_.load() || !running_.load()) {
          wake_.Reset();
          break;
        }
        row = queue_.front();
        // A reference of the worker's own: ClearQueue may give back the queue's one while Work
        // runs. The epoch is read with the pick, so a later cancel shows as a difference.
        row->AddRef();
        inWork_ = row;
        epoch = epoch_.load();
      }
      // The queue lock is not held here: clearing the queue never waits for a recovery.
      Work(row, epoch);
      bool endPass = false;
      {
        std::lock_guard<InnerMutex> lock(queueMutex_);
        inWork_ = nullptr;
        if (keep_.load()) {
          endPass = true;  // worked on again once released
        } else {
          // The queue may have been emptied and refilled meanwhile; then another row is in front,
          // and this one's queue reference is already gone.
          if (!queue_.empty() && queue_.front() == row) {
            queue_.pop_front();
            row->Release();
          }
          endPass = paused_.load();
        }
      }
      workDone_.notify_all();
      row->Release();
      if (endPass) break;
    }
  }
}

void CFileListDataCache::Work(FileList_Item* row, uint64_t epoch) {
  if (!WantsThumbnail(row)) return;
  IStorageDevice* device = device_.load();
  if (!device) return;
  const ThumbnailServices s = Services();
  if (!s.decoder || !s.temp) return;
  const std::string path = s.temp->NewTempFile();
  if (path.empty()) return;
  const std::string work = path + "1";
  std::shared_ptr<const ThumbnailPicture> picture;
  CFileSelDefRecoveryCB callback(nullptr, [this, epoch] { return Abandoned(epoch); });
  CFileNode* node = row->FileNode;
  bool ok = false;
  try {
    ok = s.recover(&callback, device, node, path);
  } catch (const std::exception&) {
    ok = false;
  }
  if (ok && !Abandoned(epoch)) {
    const std::string name = NameOf(node);
    const int64_t size = node->GetProperties()->GetFileSize();
    if (size > kEmbeddedJpegThreshold && name.find(".jpg") != std::string::npos) {
      CMappedImageFile image;
      image.ExtractEmbeddedJpeg(path, work);
    }
    if (!Abandoned(epoch)) picture = s.decoder->DecodeThumbnailUnless(path, [this, epoch] { return Abandoned(epoch); });
  }
  // Reached after a failed or abandoned recovery too, so that neither temporary file is left
  // behind; the side file may not exist.
  s.temp->DeleteTempFiles(path);
  ::unlink(work.c_str());
  if (picture && !Abandoned(epoch)) owner_->SetThumbnail(row, std::move(picture));
}

// ---- CFileListDataUICache ----

CFileListDataUICache::CFileListDataUICache(CFileListData* owner) : owner_(owner) {}

CFileListDataUICache::~CFileListDataUICache() {
  CancelCurrent();
  std::lock_guard<std::mutex> lock(mutex_);
  // Waits for every listing, finished or not, since each thread uses this object. Run itself does
  // not take mutex_, so holding it here does not stop them.
  JoinFinishedLocked(true);
}

void CFileListDataUICache::SetThreadStarter(ThreadStarter starter) {
  std::lock_guard<std::mutex> lock(mutex_);
  starter_ = std::move(starter);
}

void CFileListDataUICache::JoinFinishedLocked(bool all) {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (all || it->second->done.load()) {
      if (it->first.joinable()) it->first.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void CFileListDataUICache::ShowFolder(CBindingNode* node, uint64_t generation) {
  if (!owner_ || !node) return;
  CancelCurrent();
  auto request = std::make_shared<Request>();
  request->node = node;
  request->generation = generation;
  node->AddRef();
  // The reference and the count are taken before the thread exists, because Run gives both back
  // and may end at once; a failed start undoes them below.
  running_.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  JoinFinishedLocked(false);
  current_ = request;
  try {
    std::function<void()> body = [this, request] { Run(request); };
    std::thread t = starter_ ? starter_(std::move(body)) : std::thread(std::move(body));
    threads_.emplace_back(std::move(t), request);
  } catch (const std::system_error&) {
    // The listing never runs: it must not stay counted, or WaitIdle would never return.
    current_.reset();
    node->Release();
    running_.fetch_sub(1);
  }
}

void CFileListDataUICache::CancelCurrent() {
  std::shared_ptr<Request> current;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current.swap(current_);
  }
  // A finished listing stays current, so cancelling after it still abandons the picture in work; a
  // second cancel finds nothing and leaves the thumbnails alone.
  if (!current) return;
  current->cancelled.store(true);
  owner_->Thumbnails().CancelCurrent();
}

void CFileListDataUICache::Clear() {
  CancelCurrent();
  owner_->Thumbnails().ClearQueue();
}

void CFileListDataUICache::WaitIdle(const std::function<void()>& pump) {
  while (running_.load() != 0) {
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  JoinFinishedLocked(false);
}

void CFileListDataUICache::Run(const std::shared_ptr<Request>& request) {
  CFileVirtualNodeManager& manager = *request->node->GetManager();
  const std::atomic<bool>& c = request->cancelled;
  const uint64_t generation = request->generation;
  bool started = false;
  bool filled = false;
  int count = 0;
  {
    std::lock_guard<NodeManagerMutex> lock(manager.GetLock());
    // Everything happens under the lock, so a listing cancelled while it waited for it leaves
    // the rows of the newer one alone.
    if (!c.load()) {
      started = true;
      owner_->Thumbnails().ClearQueue();
      owner_->ClearItems();
      owner_->ResetWeight();
      owner_->FillFolderLocked(request->node, &c, [&](int first) {
        if (IFileListView* v = owner_->GetView()) v->PostListCount(generation, first);
      });
      count = owner_->GetCount();
      // A cancel during the filling leaves a partial list: its final count and the filled message
      // are not posted, and its queued rows are dropped.
      filled = !c.load();
    }
    // Only what this listing queued: one that never started must not drop a newer one's rows.
    if (started && !filled) owner_->Thumbnails().ClearQueue();
  }
  // Told after the lock is released: the view's handling may need it.
  if (filled) {
    if (IFileListView* v = owner_->GetView()) v->PostListCount(generation, count);
    owner_->Thumbnails().Kick();
    if (IFileListView* v = owner_->GetView()) v->PostListFilled(generation);
  }
  // Done after the lock is released, since the lock belongs to the manager reached through this
  // node.
  request->node->Release();
  // done must be set before the count falls: WaitIdle, on seeing zero, joins just the threads
  // marked done.
  request->done.store(true);
  running_.fetch_sub(1);
}

}  // namespace FileSelCtrl
