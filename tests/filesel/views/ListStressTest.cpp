// Listings restarted every few milliseconds, thumbnails, sorts and check-alls on the GUI thread
// while another thread files new found files: no deadlock, no sanitizer report, and the table
// ends equal to its list.

#include <QFile>
#include <QImage>

#include <atomic>
#include <fstream>
#include <thread>

#include "filesel/model/PictureExtensions.h"
#include "filesel/preview/ImageDecoder.h"
#include "platform/TempFiles.h"
#include "tests/filesel/views/ViewTestKit.h"
#include "tests/support/MemDevice.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Ignores the path and makes a new 20 x 10 picture at 4 bytes a pixel, 800 bytes each, which the
// budget in the test is reckoned from.
class TinyDecoder : public IImageDecoder {
 public:
  std::shared_ptr<const ThumbnailPicture> DecodeThumbnail(const std::string&) override {
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return std::make_shared<QImageThumbnail>(image);
  }
};

class DeviceHost : public RecordingHost {
 public:
  void GetScanDevice(IStorageDevice** out) override { *out = device; }
  IStorageDevice* device = nullptr;
};

TEST_F(ViewTest, ListingsThumbnailsSortsAndChecksBesideFiling) {
  ImageExtensionList().Load(resource_.file("FileType.xml"));
  testsupport::MemDevice device(std::vector<uint8_t>(512));
  DeviceHost host;
  host.device = &device;
  M().SetFileSelCtrlSink(&host);
  TinyDecoder decoder;
  testsupport::TempDir tempBase;
  CTempPathNameSignle temp(tempBase.path());
  ThumbnailServices services;
  services.decoder = &decoder;
  services.temp = &temp;
  // The seven bytes written are no real PNG, which does no harm because TinyDecoder does not read
  // the file. A cancelled request reports failure even though its file was written.
  services.recover = [](IFileRecoverCallback* cb, IStorageDevice*, CFileNode*, const std::string& path) {
    std::ofstream(path) << "picture";
    return cb->IsCancelled() == 0;
  };
  CFileListData& list = M().FolderList();
  list.Thumbnails().SetServices(services);
  // 40000 bytes, room for 50 of the decoder's 800-byte pictures against 600 files in the end.
  list.SetThumbnailBudget(50 * 20 * 10 * 4);  // evictions happen too

  for (int i = 0; i < 300; ++i) engine_.File(root_, "p" + std::to_string(i) + ".png");
  CBindingNode* part = Partition(root_);
  ASSERT_NE(part, nullptr);
  model_.setList(&list);
  list.SetPaused(false);

  std::atomic<bool> done{false};
  std::thread filer([&] {
    for (int i = 0; i < 300; ++i) {
      // Covers both the new node under root_ and its filing in the list, and is taken afresh for
      // each file so that the GUI thread can get in between.
      std::lock_guard<NodeManagerMutex> lock(M().GetLock());
      list.AppendFile(engine_.File(root_, "n" + std::to_string(i) + ".png"));
      if (i % 50 == 0) std::this_thread::yield();
    }
    done.store(true);
  });
  int round = 0;
  // At least 40 rounds run even if the filer ends early, so every action below gets its turn; the
  // rarest, Clear, comes at rounds 11, 22 and 33.
  while (!done.load() || round < 40) {
    ++round;
    M().SetShownFolder(part);
    QCoreApplication::processEvents();
    // Rounds 3, 6, 9 and 12 sort columns 3, 2, 1 and 0. Column and direction share the round's
    // parity, so odd columns sort ascending and even ones descending.
    if (round % 3 == 0) model_.sort(round % 4, round % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (round % 5 == 0) model_.checkAll(round % 2 == 0);
    if (round % 7 == 0) {
      const int n = model_.rowCount();
      for (int r = 0; r < n && r < 30; ++r) {
        model_.noteDrawn(r);
        model_.data(model_.index(r, 0), FileListModel::ThumbnailRole);
      }
    }
    if (round % 11 == 0) list.Clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  filer.join();
  // The last round may have left the list cleared or half filled, so the folder is listed once
  // more after the filer has ended.
  Show(part);
  Pump();
  // 300 "p" files made beforehand and 300 "n" files from the filer; one lost or listed twice would
  // change the count.
  EXPECT_EQ(list.GetCount(), 600);
  EXPECT_EQ(model_.rowCount(), list.GetCount());
  EXPECT_LE(list.ThumbnailBytes(), 50u * 20 * 10 * 4);
  // Closing: the adapter lets go while thumbnails may still be made.
  model_.setList(nullptr);
  list.Clear();
  // The decoder, the temporary folder and the device are locals of this test, so thumbnail work
  // must have ended before they are destroyed.
  list.Thumbnails().WaitNoWork();
}

}  // namespace
}  // namespace browsertest
