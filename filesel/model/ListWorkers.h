#pragma once
// The two workers of a list model: the folder worker lists the shown folder on a thread of its
// own, the thumbnail worker recovers each listed picture into a private temporary file and has
// it decoded, already scaled, into a thumbnail. Neither ever waits for the GUI; what they tell
// the view is posted. The picture decoder and the recovery are injected, so this stays Qt-free.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FileRecoverer.h"
#include "filesel/model/LockRank.h"
#include "platform/Event.h"

class CFileNode;
class IStorageDevice;
class CTempPathNameSignle;

namespace FileSelCtrl {

class CBindingNode;
class CFileListData;
class FileList_Item;

// The recovery callback of the browser's temporary recoveries: every call first runs the pump
// (when given), then answers RecoverCancelValue once cancelled says so, else 0.
class CFileSelDefRecoveryCB : public IFileRecoverCallback {
 public:
  CFileSelDefRecoveryCB(std::function<void()> pump, std::function<bool()> cancelled)
      : pump_(std::move(pump)), cancelled_(std::move(cancelled)) {}
  CFileSelDefRecoveryCB(bool, const std::atomic<bool>* cancelFlag)
      : cancelled_([cancelFlag] { return cancelFlag && cancelFlag->load(); }) {}
  virtual ~CFileSelDefRecoveryCB() = default;
  int Start(int, int64_t) override { return Answer(); }
  int AddFileCount(int) override { return Answer(); }
  int AddBytes(int64_t) override { return Answer(); }
  int OnFileDone(int32_t) override { return Answer(); }
  int SetCurrentFile(const char*) override { return Answer(); }
  int IsCancelled() override { return Answer(); }

 private:
  int Answer() {
    if (pump_) pump_();
    return cancelled_ && cancelled_() ? RecoverCancelValue : 0;
  }
  std::function<void()> pump_;
  std::function<bool()> cancelled_;
};

// A decoded thumbnail. The Qt layer's decoder returns its own kind (holding a QImage); the model
// only keeps it and counts its bytes.
class ThumbnailPicture {
 public:
  virtual ~ThumbnailPicture() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual size_t Bytes() const = 0;
};

// Decodes a picture file into a thumbnail of ThumbnailSize's size; null when the file is not a
// picture this program decodes, or is too big or broken. Called on the thumbnail worker.
class IImageDecoder {
 public:
  virtual ~IImageDecoder() = default;
  virtual std::shared_ptr<const ThumbnailPicture> DecodeThumbnail(const std::string& path) = 0;
  // The same, given up as soon as abandoned answers true: a picture drawn in another process may
  // take up to that process's time limit, and nothing waits on a picture nobody wants.
  virtual std::shared_ptr<const ThumbnailPicture> DecodeThumbnailUnless(const std::string& path,
                                                                        const std::function<bool()>& abandoned) {
    (void)abandoned;
    return DecodeThumbnail(path);
  }
};

// The image area of an icon cell.
inline constexpr int kThumbnailWidth = 130;
inline constexpr int kThumbnailHeight = 104;
// Thumbnails only for pictures below 50 MiB; ".jpg" files above 18 MiB show their embedded
// preview picture.
inline constexpr int64_t kThumbnailSizeLimit = 0x3200000;
inline constexpr int64_t kEmbeddedJpegThreshold = 0x1200000;
// Bytes of thumbnails one model keeps; beyond it the least recently drawn lose theirs.
inline constexpr size_t kThumbnailBudget = 256u << 20;

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};
// A picture scaled to fit the image area, never enlarged; each side at least 1.
PictureSize ThumbnailSize(int width, int height);

// Recovers node from device into path (an existing empty file); true when it came back whole.
using ThumbnailRecoverFn =
    std::function<bool(IFileRecoverCallback* callback, IStorageDevice* device, CFileNode* node, const std::string& path)>;

struct ThumbnailServices {
  IImageDecoder* decoder = nullptr;   // none: no thumbnails
  ThumbnailRecoverFn recover;         // empty: the engine's recovery writer
  CTempPathNameSignle* temp = nullptr;  // null: the process's private temporary folder
};
// The services every thumbnail worker uses unless given its own (the program installs the Qt
// decoder at start).
void InstallThumbnailServices(const ThumbnailServices& services);

// True for a row the thumbnail worker works on: a file whose name is a picture's, below 50 MiB.
bool WantsThumbnail(const FileList_Item* row);

class CFileListDataCache {
 public:
  explicit CFileListDataCache(CFileListData* owner);
  virtual ~CFileListDataCache();
  CFileListDataCache(const CFileListDataCache&) = delete;
  CFileListDataCache& operator=(const CFileListDataCache&) = delete;

  void SetServices(const ThumbnailServices& services);
  void SetDevice(IStorageDevice* device) { device_.store(device); }
  IStorageDevice* GetDevice() const { return device_.load(); }

  // Queues a row (one reference held while queued); nothing without a scan device or for a row
  // that wants no thumbnail.
  void Enqueue(FileList_Item* row);
  // Abandons the picture in work; its row leaves the queue.
  void CancelCurrent();
  // Wakes the worker unless paused.
  void Kick();
  // Empties the queue and abandons the picture in work.
  void ClearQueue();
  // Pausing abandons the picture in work (its row leaves the queue); resuming wakes the worker.
  void SetPaused(bool pause);
  // Holding abandons the picture in work but keeps its row first in the queue; releasing works
  // on it again.
  void Hold(bool hold);
  // Moves the queued rows among these to the front, in the queue's order (the visible ones).
  void PutFirst(const std::vector<FileList_Item*>& rows);
  // Returns when no row is in work (after ClearQueue: the abandoned one ended).
  void WaitNoWork();
  // Stops and joins the thread; the queue is emptied.
  void Shutdown();

  size_t QueueSize();
  bool IsPaused() const { return paused_.load(); }
  bool IsHeld() const { return keep_.load(); }

 private:
  void StartLocked();
  void Run();
  void Work(FileList_Item* row, uint64_t epoch);
  bool Abandoned(uint64_t epoch) const;
  ThumbnailServices Services();

  CFileListData* owner_;
  InnerMutex queueMutex_;
  std::deque<FileList_Item*> queue_;
  FileList_Item* inWork_ = nullptr;
  std::condition_variable_any workDone_;
  std::mutex servicesMutex_;
  bool ownServices_ = false;
  ThumbnailServices services_;
  std::thread thread_;
  bool started_ = false;
  std::atomic<IStorageDevice*> device_{nullptr};
  std::atomic<bool> running_{true};
  std::atomic<bool> paused_{true};
  std::atomic<bool> keep_{false};
  // Raised by every cancel: the picture in work was started under an older value.
  std::atomic<uint64_t> epoch_{0};
  Event wake_{true, false};
};

class CFileListDataUICache {
 public:
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  explicit CFileListDataUICache(CFileListData* owner);
  virtual ~CFileListDataUICache();
  CFileListDataUICache(const CFileListDataUICache&) = delete;
  CFileListDataUICache& operator=(const CFileListDataUICache&) = delete;

  // Tests make the start fail.
  void SetThreadStarter(ThreadStarter starter);
  // Cancels the listing in progress and lists node on a new thread; what it tells the view
  // carries generation.
  void ShowFolder(CBindingNode* node, uint64_t generation);
  void CancelCurrent();
  void Clear();
  // Returns once every listing has ended, calling pump meanwhile (the GUI's wait).
  void WaitIdle(const std::function<void()>& pump = {});
  int Running() const { return running_.load(); }

 private:
  struct Request {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    CBindingNode* node = nullptr;
    uint64_t generation = 0;
  };
  void Run(const std::shared_ptr<Request>& request);
  void JoinFinishedLocked(bool all);

  CFileListData* owner_;
  std::mutex mutex_;
  std::shared_ptr<Request> current_;
  std::vector<std::pair<std::thread, std::shared_ptr<Request>>> threads_;
  std::atomic<int> running_{0};
  ThreadStarter starter_;
};

}  // namespace FileSelCtrl
