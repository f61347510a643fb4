// The folder worker (listing on its own thread) and the thumbnail worker (recover, decode,
// keep within a budget), over fake trees, a fake recovery and a fake decoder.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>

#include "filesel/model/ListWorkers.h"
#include "filesel/model/PictureExtensions.h"
#include "platform/SafeFiles.h"
#include "platform/TempFiles.h"
#include "tests/filesel/BrowserFixture.h"
#include "tests/support/MemDevice.h"
#include "tests/support/Wait.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;
using testsupport::WaitUntil;

// The image area is 130 by 104. The tighter side sets the scale and the other is rounded down:
// 2000x1500 becomes 130 wide and 1500 * 130 / 2000 = 97.5, so 97 high. An image that already fits
// keeps its size, and one without width gives 0 by 0.
TEST(ThumbnailSize, FitsTheImageAreaWithoutEnlarging) {
  struct Case {
    int w, h;
    PictureSize want;
  } cases[] = {
      {130, 104, {130, 104}}, {50, 20, {50, 20}},   {260, 104, {130, 52}}, {1000, 10, {130, 1}},
      {10, 1000, {1, 104}},   {2000, 1500, {130, 97}}, {300, 200, {130, 86}}, {0, 10, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ThumbnailSize(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// Records every listing report with its generation, and checks that the end comes with
// NodeManagerLock free (another thread can take it).
class ListingView : public CountingListView {
 public:
  explicit ListingView(CFileVirtualNodeManager& m) : manager_(m) {}
  // Reports can come from a listing thread, so the records are guarded by a mutex.
  void PostListCount(uint64_t generation, int count) override {
    std::lock_guard<std::mutex> lock(mutex);
    counts.emplace_back(generation, count);
  }
  void PostListFilled(uint64_t generation) override {
    // The probe needs a thread of its own, because a try by the reporting thread says nothing
    // useful about a lock that thread may hold itself. get() waits for the answer, so the lock is
    // tested while the report is still being made.
    const bool lockFree = std::async(std::launch::async, [this] {
                            if (!manager_.GetLock().try_lock()) return false;
                            manager_.GetLock().unlock();
                            return true;
                          }).get();
    std::lock_guard<std::mutex> lock(mutex);
    filled.push_back(generation);
    // Stays false once any report has come with the lock taken.
    filledWithLockFree = filledWithLockFree && lockFree;
  }
  std::mutex mutex;
  std::vector<std::pair<uint64_t, int>> counts;
  std::vector<uint64_t> filled;
  bool filledWithLockFree = true;

 private:
  CFileVirtualNodeManager& manager_;
};

class FakePicture : public ThumbnailPicture {
 public:
  FakePicture(PictureSize s, std::string source) : size_(s), source(std::move(source)) {}
  int Width() const override { return size_.width; }
  int Height() const override { return size_.height; }
  // Four bytes a pixel. The default recovered picture, 260x104, is scaled to 130x52 and so counts
  // 27,040 bytes against the thumbnail budget.
  size_t Bytes() const override { return static_cast<size_t>(size_.width) * static_cast<size_t>(size_.height) * 4; }
  PictureSize size_;
  std::string source;  // the bytes the decoder saw
};

// Decodes "W H" text into a thumbnail of that picture; anything else is no picture.
class FakeDecoder : public IImageDecoder {
 public:
  std::shared_ptr<const ThumbnailPicture> DecodeThumbnail(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++decodes;
    int w = 0, h = 0;
    // Two numbers give the picture's size. Bytes that start like a JPEG are accepted without
    // numbers, which lets a test pass binary content through and look at what arrived.
    if (std::sscanf(bytes.c_str(), "%d %d", &w, &h) != 2 && bytes.rfind("\xFF\xD8\xFF", 0) != 0) return nullptr;
    if (w == 0) w = h = 40;  // the embedded picture
    return std::make_shared<FakePicture>(ThumbnailSize(w, h), bytes);
  }
  std::atomic<int> decodes{0};
};

// Hands out whatever device the test has set. Null stands for a scan without a device.
class HostWithDevice : public RecordingHost {
 public:
  void GetScanDevice(IStorageDevice** out) override { *out = device; }
  IStorageDevice* device = nullptr;
};

// Runs the real workers over a fake recovery and a fake decoder. A file's name steers the
// recovery: "slow" waits, "fail" fails, and anything else writes its text from contents_, or "260
// 104" if it has none.
class Workers : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    ImageExtensionList().Load(resource_.file("FileType.xml"));
    // Each test starts with a device, and a test that wants none clears the pointer before it adds
    // files.
    host_.device = &device_;
    M().SetFileSelCtrlSink(&host_);
    ThumbnailServices s;
    s.decoder = &decoder_;
    s.temp = &temp_;
    s.recover = [this](IFileRecoverCallback* cb, IStorageDevice*, CFileNode* node, const std::string& path) {
      return Recover(cb, node, path);
    };
    List().Thumbnails().SetServices(s);
    root_ = engine_.Root("vol");
  }
  void TearDown() override {
    // A slow recovery leaves its loop only on a cancel or on this flag, so the flag is set before
    // the base fixture is torn down.
    release_.store(true);
    BrowserTest::TearDown();
  }
  CFileListData& List() { return M().FolderList(); }

  bool Recover(IFileRecoverCallback* cb, CFileNode* node, const std::string& path) {
    const std::string name = node->GetProperties()->GetName();
    {
      // Held only for the records. If it were held through the wait below, a test asking what is
      // in work would block as long as the recovery does.
      std::lock_guard<std::mutex> lock(mutex_);
      ++recoveries_[name];
      order_.push_back(name);
      inWork_ = name;
    }
    if (name.rfind("slow", 0) == 0) {
      // Waits for a cancel (or the test's end), as a long read of a big file would.
      while (!release_.load() && cb->IsCancelled() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A cancelled recovery fails without writing a file. A released one goes on and writes its
      // content like any other.
      if (cb->IsCancelled() != 0) return false;
    }
    if (name.rfind("fail", 0) == 0) return false;
    // Read without the mutex, so a test has to fill contents_ before the worker gets to the file.
    std::string content = contents_.count(name) ? contents_[name] : "260 104";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return true;
  }
  int Recoveries(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A name that was never recovered gives 0.
    return recoveries_[name];
  }
  std::string InWork() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inWork_;
  }
  // Puts the file into the tree and the list, so rows are numbered in the order of these calls.
  CFileNode* AddFile(const std::string& name, int64_t size = 1000) {
    CFileNode* n = engine_.File(root_, name, kJune2021, size);
    List().AddFileItem(n);
    return n;
  }
  // The pointer returned holds no reference of its own: it is good only while the row stays
  // listed. An index without a row gives null.
  FileList_Item* Row(int i) {
    FileList_Item* r = List().GetItem(i);
    if (r) r->Release();  // the list keeps its own reference
    return r;
  }
  std::shared_ptr<const FakePicture> Thumb(int i) {
    // The cast holds because every thumbnail in these tests is a FakePicture. A missing one stays
    // null.
    return std::static_pointer_cast<const FakePicture>(List().GetThumbnail(Row(i)));
  }
  bool TempFolderEmpty() {
    std::vector<std::string> names;
    ListFolderEntries(temp_.Folder().c_str(), &names);
    return names.empty();
  }
  // Lets the worker run the queue to its end.
  void RunQueue() {
    List().SetPaused(false);
    List().Thumbnails().Kick();
    // An empty queue alone does not prove that the worker has finished its last step, so the wait
    // for it to be idle follows.
    ASSERT_TRUE(WaitUntil([&] { return List().Thumbnails().QueueSize() == 0; }));
    List().Thumbnails().WaitNoWork();
  }

  testsupport::MemDevice device_{std::vector<uint8_t>(4096)};
  HostWithDevice host_;
  FakeDecoder decoder_;
  testsupport::TempDir tempBase_;
  // Built from the path of tempBase_, so it must stay declared after it.
  CTempPathNameSignle temp_{tempBase_.path()};
  CFileSystemNode* root_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, int> recoveries_;
  std::vector<std::string> order_;
  std::map<std::string, std::string> contents_;
  std::string inWork_;
  std::atomic<bool> release_{false};
};

TEST_F(Workers, TwoQuickListingsFillOnceWithTheSecondsRows) {
  CFileSystemNode* other = engine_.Root("other");
  engine_.File(root_, "a.txt");
  engine_.File(other, "b.txt");
  engine_.File(other, "c.txt");
  M().AddFileSystemNode(root_, nullptr, nullptr, true);
  M().AddFileSystemNode(other, nullptr, nullptr, true);
  Drain();
  CBindingNode* first = Path().Child(M().GetPathRoot(), "Losted");
  ASSERT_NE(first, nullptr);
  const auto partitions = Path().ChildLabels(M().GetPathRoot());
  ASSERT_EQ(partitions.size(), 2u);
  CBindingNode* second = Path().Child(M().GetPathRoot(), partitions[1]);
  ASSERT_NE(second, first);

  ListingView view(M());
  List().SetView(&view);
  uint64_t firstGeneration = 0;
  {
    // Both start while the lock is taken: the first one sees its cancel before it lists.
    std::lock_guard<NodeManagerMutex> lock(M().GetLock());
    List().ShowFolder(first);
    // Read between the two requests, because the second one starts a new generation.
    firstGeneration = List().ListGeneration();
    List().ShowFolder(second);
  }
  // Outside the block above on purpose: listing needs the manager's lock, so waiting while holding
  // it could never end.
  List().Folders().WaitIdle();
  const uint64_t secondGeneration = List().ListGeneration();
  EXPECT_EQ(view.filled, std::vector<uint64_t>{secondGeneration});
  EXPECT_TRUE(view.filledWithLockFree);
  for (const auto& [generation, count] : view.counts) EXPECT_NE(generation, firstGeneration);
  // The early count (files of the bound folder are not counted ahead) and the final one.
  ASSERT_FALSE(view.counts.empty());
  EXPECT_EQ(view.counts.back().second, List().GetCount());
  // Which of the two partitions comes second is not fixed here, so the expected count follows the
  // one found: two files in "other", one in "vol".
  const bool secondIsOther = second->GetFileNode() == other;
  EXPECT_EQ(List().GetCount(), secondIsOther ? 2 : 1);
  // The view is a local object and must be detached before it goes out of scope.
  List().SetView(nullptr);
}

TEST_F(Workers, WaitIdleReturnsWhenAListingThreadCannotStart) {
  CountingListView view;
  List().SetView(&view);
  // Fails the way std::thread does when the system has no thread to give.
  List().Folders().SetThreadStarter([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  // Taken before the request, so an equal count afterwards proves that the failed start leaked no
  // reference.
  const int refs = M().GetPathRoot()->RefCount();
  List().ShowFolder(M().GetPathRoot());
  EXPECT_EQ(List().Folders().Running(), 0);
  List().Folders().WaitIdle();  // returns
  EXPECT_EQ(M().GetPathRoot()->RefCount(), refs) << "the request let go of its node";
  List().SetView(nullptr);
}

TEST_F(Workers, SizesAndNamesDecideWhatIsDecodedAndHow) {
  const std::string embedded = [] {
    std::string b(5000, '\x11');
    // The mark at 0 opens the whole file, the one at 100 opens a picture embedded in it, and the
    // one at 3000 closes that picture.
    b.replace(0, 3, "\xFF\xD8\xFF");
    b.replace(100, 3, "\xFF\xD8\xFF");
    b.replace(3000, 2, "\xFF\xD9");
    return b;
  }();
  struct Case {
    const char* name;
    int64_t size;
    bool thumbnail;
    size_t decodedBytes;  // what the decoder saw: the whole file or the embedded picture
  } cases[] = {
      {"limit.png", kThumbnailSizeLimit, false, 0},
      {"below.png", kThumbnailSizeLimit - 1, true, 5000},
      {"whole.jpg", kEmbeddedJpegThreshold, true, 5000},
      {"over.jpg", kEmbeddedJpegThreshold + 1, true, 2904},
      {"UPPER.JPG", kEmbeddedJpegThreshold + 1, true, 5000},
      {"notes.txt", 100, false, 0},
      {"fail.png", 100, false, 0},
  };
  // Every file has the same 5000 bytes of content. Only the name and the size given to the node
  // differ, so these alone decide: a size equal to the limit is refused, and one equal to the
  // embedded threshold is still decoded whole. The upper-case name is also decoded whole although
  // it is over the threshold.
  for (const Case& c : cases) {
    contents_[c.name] = embedded;
    AddFile(c.name, c.size);
  }
  RunQueue();
  for (int i = 0; i < List().GetCount(); ++i) {
    const Case& c = cases[i];
    auto t = Thumb(i);
    EXPECT_EQ(t != nullptr, c.thumbnail) << c.name;
    if (t) {
      EXPECT_EQ(t->source.size(), c.decodedBytes) << c.name;
    }
  }
  // Refused before any recovery, not after a wasted one.
  EXPECT_EQ(Recoveries("limit.png"), 0);
  EXPECT_EQ(Recoveries("notes.txt"), 0);
  // The failed recovery must leave no temporary file behind either.
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(Workers, NoDeviceQueuesNothing) {
  // Cleared before the file is added, since adding the row is what would queue it.
  host_.device = nullptr;
  AddFile("a.png");
  EXPECT_EQ(List().Thumbnails().QueueSize(), 0u);
  RunQueue();
  EXPECT_EQ(Recoveries("a.png"), 0);
  EXPECT_EQ(Thumb(0), nullptr);
}

TEST_F(Workers, PauseDropsTheRowInWorkAndResumeGoesOn) {
  AddFile("slow.png");
  AddFile("next.png");
  List().SetPaused(false);
  List().Thumbnails().Kick();
  ASSERT_TRUE(WaitUntil([&] { return InWork() == "slow.png"; }));
  // Pausing cancels the recovery in work, and its row leaves the queue for good. Only next.png
  // remains.
  List().SetPaused(true);
  ASSERT_TRUE(WaitUntil([&] { return List().Thumbnails().QueueSize() == 1; }));
  EXPECT_EQ(Recoveries("next.png"), 0);
  List().SetPaused(false);
  // The slow file was never released. If it were tried again it would block the worker, and this
  // thumbnail would not appear.
  ASSERT_TRUE(WaitUntil([&] { return Thumb(1) != nullptr; }, std::chrono::seconds(5)));
  EXPECT_EQ(Thumb(0), nullptr);
  EXPECT_EQ(Recoveries("slow.png"), 1);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(Workers, HoldKeepsTheRowInWorkAndRedoesItOnRelease) {
  AddFile("slow.png");
  List().SetPaused(false);
  List().Thumbnails().Kick();
  ASSERT_TRUE(WaitUntil([&] { return InWork() == "slow.png"; }));
  // A hold also cancels the recovery, but unlike a pause it keeps the row queued.
  List().HoldThumbnail(true);
  List().Thumbnails().WaitNoWork();
  EXPECT_EQ(List().Thumbnails().QueueSize(), 1u);
  // Set after the hold has stopped the first attempt and before the second starts. Any earlier and
  // the first attempt would have finished.
  release_.store(true);  // the second attempt finishes
  List().HoldThumbnail(false);
  ASSERT_TRUE(WaitUntil([&] { return Thumb(0) != nullptr; }));
  EXPECT_EQ(Recoveries("slow.png"), 2);
}

TEST_F(Workers, ClearingTheQueueNeverWaitsForTheRecoveryInWork) {
  AddFile("slow.png");
  List().SetPaused(false);
  List().Thumbnails().Kick();
  ASSERT_TRUE(WaitUntil([&] { return InWork() == "slow.png"; }));
  // Would hang here if the worker held the queue lock while it recovers.
  List().Clear();
  // The slow file is not released, so this returns only because clearing the list cancelled its
  // recovery.
  List().Thumbnails().WaitNoWork();
  EXPECT_EQ(List().Thumbnails().QueueSize(), 0u);
  EXPECT_EQ(List().ThumbnailBytes(), 0u);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(Workers, TheBudgetDropsTheLeastRecentlyDrawnAndDrawingAsksAgain) {
  // The size of one default thumbnail, 27,040 bytes. The budget of two and a half is 67,600, so
  // two fit and a third, making 81,120, forces one out.
  const size_t one = 130 * 52 * 4;
  List().SetThumbnailBudget(2 * one + one / 2);
  AddFile("a.png");
  AddFile("b.png");
  RunQueue();
  List().TouchThumbnail(Row(0));  // b is now the least recently drawn
  AddFile("c.png");
  RunQueue();
  EXPECT_NE(Thumb(0), nullptr);
  EXPECT_EQ(Thumb(1), nullptr);  // least recently drawn
  EXPECT_NE(Thumb(2), nullptr);
  EXPECT_EQ(List().ThumbnailBytes(), 2 * one);
  // Touching a row without a thumbnail queues it again. By now a was drawn before c was made, so a
  // is the oldest and has to go.
  List().TouchThumbnail(Row(1));  // drawn again: made again, and now a loses its own
  ASSERT_TRUE(WaitUntil([&] { return Thumb(1) != nullptr; }));
  EXPECT_EQ(Recoveries("b.png"), 2);
  EXPECT_EQ(Thumb(0), nullptr);
  EXPECT_EQ(List().ThumbnailBytes(), 2 * one);
}

TEST_F(Workers, VisibleRowsAreWorkedOnFirst) {
  for (int i = 0; i < 6; ++i) AddFile("p" + std::to_string(i) + ".png");
  // Both ends count: rows 4 and 5 are visible. Set before the worker runs, since the order is what
  // is tested; the other rows follow in list order.
  List().SetVisibleRows(4, 5);
  RunQueue();
  const std::vector<std::string> want = {"p4.png", "p5.png", "p0.png", "p1.png", "p2.png", "p3.png"};
  EXPECT_EQ(order_, want);
}

TEST_F(Workers, ThumbnailsOfRowsNoLongerListedAreDropped) {
  AddFile("slow.png");
  List().SetPaused(false);
  List().Thumbnails().Kick();
  ASSERT_TRUE(WaitUntil([&] { return InWork() == "slow.png"; }));
  // This reference keeps the row alive after the list has let go of it, as a worker's own
  // reference would.
  FileList_Item* row = List().GetItem(0);
  List().ClearItems();
  // The row still exists but is no longer listed, so the thumbnail is refused.
  EXPECT_FALSE(List().SetThumbnail(row, std::make_shared<FakePicture>(PictureSize{1, 1}, "")));
  row->Release();
}

}  // namespace
}  // namespace browsertest
