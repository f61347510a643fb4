// The preview pane beside a list that a scan keeps filling: an engine thread files pictures,
// other files and folders while the GUI thread moves the selection to another picture row every
// 2 ms, resets the browser (after which the old scan's nodes are freed) and finally closes the
// right view mid-scan. The pane never shows the picture of a row the user has left, settles on
// the last row's own picture, every request ends with its temporary file gone, and the views end
// equal to the model.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filesel/model/FileSelCtrlConfig.h"
#include "filesel/model/RightViewSkin.h"
#include "filesel/preview/WndPreview.h"
#include "filesel/views/DetailsView.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/RightView.h"
#include "platform/SafeFiles.h"
#include "platform/TempFiles.h"
#include "tests/filesel/ThreadGuiDispatcher.h"
#include "tests/filesel/views/TreeTestKit.h"

namespace panestress {
namespace {

using namespace FileSelCtrl;
using treetest::BoundNode;
using treetest::ExpectModelEqualsManager;
using treetest::MakeManagerAndTrees;

// A picture's tag is the number in its name, "p<tag>.jpg"; -1 for any other name.
int TagOf(const std::string& name) {
  int tag = -1;
  char end = 0;
  if (std::sscanf(name.c_str(), "p%d.jp%c", &tag, &end) != 2 || end != 'g') return -1;
  return tag;
}

QRgb TagColour(int tag) { return qRgb(tag & 0xFF, (tag >> 8) & 0xFF, 0x5A); }

// The tag the pane's picture carries: its colour and its reported size both come from it, so a
// picture and the size of another request never pass for one another.
int ShownTag(const CWndPreview& pane) {
  if (!pane.hasPicture()) return -1;
  const int tag = pane.pictureSize().width() - 1000;
  return pane.picture().pixel(0, 0) == TagColour(tag) ? tag : -2;
}

// Stands in for recovery and decoding. Like the real source it reads the found file's
// properties through the row's engine node, also late in its work (a node freed too early shows
// under ASan), and writes the request's own file (claimed O_EXCL: a name shared with another
// request fails). Recovery takes 0-3 ms by the file's size and gives up once cancelled; decoding
// takes 1 ms more (or until busyUntil) and, like a real decoder, does not look at the cancel:
// requests overlap and finish out of order. The picture is tagged after the file.
class TaggingSource : public IPanePictureSource {
 public:
  bool Produce(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel, QImage* picture,
               QSize* pictureSize) override {
    auto* node = static_cast<CFileNode*>(facts.node);
    if (!node || !node->GetProperties()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(path);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      ++clashes;
      return false;
    }
    const char bytes[] = "recovered picture";
    const bool written = ::write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    ::close(fd);
    for (uint64_t i = 0; i < facts.size % 4; ++i) {
      if (node->GetProperties()->GetFileSize() < 0 || cancel.load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!written || cancel.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (std::chrono::steady_clock::now().time_since_epoch().count() < busyUntil.load())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int tag = TagOf(node->GetProperties()->GetName());
    if (tag < 0) return false;
    QImage image(16, 12, QImage::Format_RGB32);
    image.fill(TagColour(tag));
    *picture = image;
    *pictureSize = QSize(1000 + tag, 750);
    ++decoded;
    return true;
  }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  // Decoding goes on until then (steady clock ticks): a reset finds a request still running.
  std::atomic<int64_t> busyUntil{0};
  std::atomic<int> clashes{0};
  std::atomic<int> decoded{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

std::vector<std::string> TempLeft() {
  std::vector<std::string> names;
  const std::string folder = CTempPathNameSignle::Instance()->Folder();
  if (!folder.empty()) ListFolderEntries(folder.c_str(), &names);
  return names;
}

class PaneStress : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeManagerAndTrees(resource_, &now_, &icons_, manager_, trees_, QSize(300, 400)));
    for (auto& t : trees_) t->expand(t->Model()->RootIndex());
    manager_->SetActiveTree(trees_[TREE_KIND_PATH]->Model());
    manager_->SetFileSelCtrlSink(&host_);
    // Shown folders are listed at once, under the lock, as the folder worker would.
    manager_->SetFolderLister([this](CFileListData& list, CBindingNode* node) {
      std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
      list.ListFolderLocked(node);
    });
    model_.setList(&manager_->FolderList());
    view_ = std::make_unique<RightView>(&model_, RightViewSkin{}, PublicResourceValues{}, resource_.dirWithSlash());
    view_->setManager(manager_.get());
    view_->resize(700, 300);
    view_->ShowPreviewPane(true);
    view_->show();
    view_->EnableBrowsing(true);
    view_->preview()->SetPictureSource(&source_);
  }
  void TearDown() override {
    view_.reset();
    model_.setList(nullptr);
    manager_->BeginClose();
    Pump();
    for (auto& t : trees_) t.reset();
    manager_.reset();
    ShutdownBrowserPictures();
  }
  // One turn of the GUI thread: the engine's queued work and Qt's events (bounded: the engine
  // posts more all the time).
  void Pump(int waitMs = 0) {
    gui_.Pump(waitMs);
    QCoreApplication::processEvents();
  }
  // The GUI's 2 ms between two moves, serving queued work and Qt's events.
  void Serve2ms() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    do Pump(1);
    while (std::chrono::steady_clock::now() < end);
  }
  template <class F>
  bool PumpUntil(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(2);
    }
    return true;
  }
  // The listed rows that are pictures. Rows are only appended while a folder stays shown, so
  // only new ones are read; a shorter list starts over.
  const std::vector<int>& PictureRows() {
    const int count = model_.rowCount();
    if (count < readRows_) {
      pictureRows_.clear();
      readRows_ = 0;
    }
    for (; readRows_ < count; ++readRows_)
      if (RowTag(readRows_) >= 0) pictureRows_.push_back(readRows_);
    return pictureRows_;
  }
  int RowTag(int row) { return TagOf(model_.data(model_.index(row, 0)).toString().toStdString()); }

  LocalTime now_{2026, 12, 14, 10, 0, 0, 0};
  testsupport::TempDir resource_;
  testsupport::FakeMountTable mounts_;
  browsertest::ThreadGuiDispatcher gui_;
  CFileSelIconManager icons_;
  browsertest::RecordingHost host_;
  TaggingSource source_;
  std::unique_ptr<CFileVirtualNodeManager> manager_;
  std::array<std::unique_ptr<CFileTreeCtrl>, 3> trees_;
  FileListModel model_;
  std::unique_ptr<RightView> view_;
  browsertest::EngineTree engine_;
  std::vector<int> pictureRows_;
  int readRows_ = 0;
};

TEST_F(PaneStress, ThePaneFollowsTheLastPictureRowWhileTheScanFilesResetsAndCloses) {
  constexpr int kScans = 3;       // the browser is reset between two scans
  constexpr int kMoves = 200;     // per scan, one every 2 ms
  constexpr int kMinPictures = 200;
  std::vector<CFileSystemNode*> roots;
  for (int s = 0; s < kScans; ++s) roots.push_back(engine_.Root("scan" + std::to_string(s)));

  // The engine: files into scans[want]; switching registers the next root and its folder
  // "pics", which gets most pictures; other files and folders go in between and below.
  std::atomic<int> want{0}, at{-1};
  std::atomic<CFileNode*> pics{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> filed{0};
  std::future<void> engine;
  // A failed assertion still ends the engine before the fixture goes.
  struct StopEngine {
    std::atomic<bool>& stop;
    std::future<void>& engine;
    ~StopEngine() {
      stop = true;
      if (engine.valid()) engine.wait();
    }
  } stopEngine{stop, engine};
  engine = std::async(std::launch::async, [&] {
    std::minstd_rand rng(7);
    std::vector<CFileNode*> folders;
    int scan = -1;
    for (int i = 0; !stop.load(); ++i) {
      if (want.load() != scan) {
        scan = want.load();
        CFileSystemNode* root = roots[static_cast<size_t>(scan)];
        manager_->AddFileSystemNode(root, nullptr, nullptr, false);
        CFileNode* folder;
        {
          std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
          folder = engine_.Folder(root, "pics");
        }
        manager_->AddNode(folder);
        folders = {folder};
        pics = folder;
        at = scan;
      }
      CFileNode* n;
      {
        std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
        CFileNode* parent = i % 4 == 3 ? folders[rng() % folders.size()] : folders[0];
        if (i % 10 == 0) {
          n = engine_.Folder(parent, "d" + std::to_string(i));
          folders.push_back(n);
        } else if (i % 3 == 0) {
          n = engine_.File(parent, "t" + std::to_string(i) + ".txt");
        } else {
          n = engine_.File(parent, "p" + std::to_string(i) + ".jpg", browsertest::kJune2021, 5000 + i);
        }
      }
      manager_->AddNode(n);
      ++filed;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  CWndPreview* pane = view_->preview();
  ASSERT_TRUE(pane->isVisible());
  std::minstd_rand rng(11);
  int lastTag = -1;
  auto move = [&] {
    const std::vector<int>& rows = PictureRows();
    int row = rows[rng() % rows.size()];
    if (RowTag(row) == lastTag) row = rows[(std::find(rows.begin(), rows.end(), row) - rows.begin() + 1) % rows.size()];
    view_->details()->setCurrentIndex(model_.index(row, 0));
    lastTag = RowTag(row);
  };
  int stale = 0, shown = 0;
  for (int s = 0; s < kScans; ++s) {
    SCOPED_TRACE(s);
    want = s;
    ASSERT_TRUE(PumpUntil([&] { return at.load() == s; }));
    // The user selects the scan's folder in the path tree, which makes it the shown folder.
    CFileTreeCtrl& path = *trees_[TREE_KIND_PATH];
    QModelIndex item;
    ASSERT_TRUE(PumpUntil([&] {
      CBindingNode* folder = BoundNode(*manager_, pics.load());
      item = folder ? path.Model()->IndexOf(folder) : QModelIndex();
      return item.isValid();
    }));
    path.SelectNodeItem(item);
    pictureRows_.clear();
    readRows_ = 0;
    ASSERT_TRUE(PumpUntil([&] { return PictureRows().size() >= kMinPictures; }))
        << "rows " << model_.rowCount() << " of " << manager_->FolderList().GetCount() << ", filed " << filed.load();
    for (int m = 0; m < kMoves; ++m) {
      move();
      Serve2ms();
      const int tag = ShownTag(*pane);
      if (tag != -1) ++shown;
      if (tag != -1 && tag != lastTag) ++stale;
    }
    // Settled: the last row's own picture, nothing running, no file left.
    pane->WaitForRequests();
    Pump();
    EXPECT_EQ(ShownTag(*pane), lastTag);
    EXPECT_EQ(pane->requestCount(), 0);
    EXPECT_EQ(TempLeft(), std::vector<std::string>{});
    if (s + 1 == kScans) break;

    // The browser's reset mid-scan, with a request still decoding: the model first, then the
    // right view; once the engine has moved to the next scan, the old scan's nodes go.
    source_.busyUntil = (std::chrono::steady_clock::now() + std::chrono::milliseconds(40)).time_since_epoch().count();
    for (int m = 0; m < 3; ++m) {
      move();
      Pump();
    }
    manager_->Clear();
    view_->Reset();
    EXPECT_EQ(pane->requestCount(), 0);
    EXPECT_FALSE(pane->hasPicture());
    EXPECT_EQ(TempLeft(), std::vector<std::string>{});
    want = s + 1;
    ASSERT_TRUE(PumpUntil([&] { return at.load() == s + 1; }));
    engine_.Free(roots[static_cast<size_t>(s)]);
  }
  EXPECT_EQ(stale, 0) << "the pane showed the picture of a row left behind";
  EXPECT_GT(shown, 0) << "no picture arrived between two moves: nothing was checked";

  // Closing mid-scan with requests running: they end with the pane, leaving no file.
  for (int m = 0; m < 5; ++m) {
    move();
    Pump();
  }
  const uint64_t started = pane->requestsStarted();
  view_.reset();
  EXPECT_EQ(TempLeft(), std::vector<std::string>{});
  const std::vector<std::string> used = source_.paths();
  for (const std::string& path : used) EXPECT_NE(::access(path.c_str(), F_OK), 0) << path;
  EXPECT_EQ(source_.clashes.load(), 0) << "two requests shared a temporary file";
  EXPECT_GE(started, static_cast<uint64_t>(kScans * kMoves / 2));
  EXPECT_GT(source_.decoded.load(), 0);

  stop = true;
  engine.get();
  Pump();
  manager_->DrainPending();
  Pump();
  for (auto& t : trees_) ExpectModelEqualsManager(*t->Model(), *manager_);
  // The list the closed view showed still follows the last scan's folder: every child of it.
  std::vector<std::string> expected;
  {
    std::lock_guard<NodeManagerMutex> lock(manager_->GetLock());
    for (CFileNode* c = pics.load()->GetFirstChild(); c; c = c->GetNextSibling())
      expected.push_back(c->GetProperties()->GetName());
  }
  std::vector<std::string> listed;
  for (int r = 0; r < model_.rowCount(); ++r) listed.push_back(model_.data(model_.index(r, 0)).toString().toStdString());
  EXPECT_EQ(model_.rowCount(), manager_->FolderList().GetCount());
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), listed.begin(), listed.end(), std::back_inserter(missing));
  std::set_difference(listed.begin(), listed.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  EXPECT_EQ(missing, std::vector<std::string>{});
  EXPECT_EQ(extra, std::vector<std::string>{});
}

}  // namespace
}  // namespace panestress
