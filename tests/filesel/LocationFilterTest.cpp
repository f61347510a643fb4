// Which nodes the chosen locations let through, and how a chosen folder maps into its volume.

#include <gtest/gtest.h>

#include "filesel/model/LocationFilter.h"
#include "tests/filesel/BrowserTestKit.h"
#include "tests/support/FakeMountTable.h"

namespace browsertest {
namespace {

using FileSelCtrl::CFileSelFilterManager;

// Builds a small tree of folders and files and asks CFileSelFilterManager which nodes it accepts;
// a separate test without a tree checks how a chosen folder becomes a path inside its volume. Each
// case starts with a new filter, adds its locations in order and only then queries it. The mount
// table is set up before paths are added or mapped, because the mounts decide what a chosen path
// turns into.
class LocationFilter : public ::testing::Test {
 protected:
  // Two branches, /Data/Photos/2020/trip and /a/b, let a location in one show that the other stays
  // hidden. Photos holds no file of its own.
  void SetUp() override {
    root_ = engine_.Root("vol");
    data_ = engine_.Folder(root_, "Data");
    photos_ = engine_.Folder(data_, "Photos");
    y2020_ = engine_.Folder(photos_, "2020");
    trip_ = engine_.Folder(y2020_, "trip");
    a_ = engine_.Folder(root_, "a");
    b_ = engine_.Folder(a_, "b");
    rootFile_ = engine_.File(root_, "r.txt");
    dataFile_ = engine_.File(data_, "d.txt");
    yearFile_ = engine_.File(y2020_, "y.jpg");
    tripFile_ = engine_.File(trip_, "t.jpg");
    aFile_ = engine_.File(a_, "a.txt");
    bFile_ = engine_.File(b_, "b.txt");
  }
  EngineTree engine_;
  CFileSystemNode* root_;
  CFileNode *data_, *photos_, *y2020_, *trip_, *a_, *b_;
  CFileNode *rootFile_, *dataFile_, *yearFile_, *tripFile_, *aFile_, *bFile_;
};

// A location is not recursive: /data/photos/2020 accepts its ancestors and y.jpg, but neither
// d.txt beside the way nor the subfolder trip. With no location, everything passes.
TEST_F(LocationFilter, ShowsTheWayToEachLocationAndTheFilesDirectlyInIt) {
  testsupport::FakeMountTable mounts;  // nothing mounted: paths stay as chosen
  struct Case {
    std::vector<std::string> locations;
    std::vector<CFileNode*> accepted, rejected;
  } cases[] = {
      {{}, {root_, trip_, tripFile_, rootFile_, bFile_}, {}},
      {{"/data/photos/2020"}, {root_, data_, photos_, y2020_, yearFile_}, {dataFile_, trip_, tripFile_, rootFile_, a_}},
      {{"/DATA/Photos/2020/"}, {y2020_, yearFile_}, {dataFile_}},
      {{"/a/b/", "/a/"}, {a_, b_, aFile_, bFile_}, {rootFile_}},
      {{"/a/", "/a/b/"}, {a_, b_, aFile_, bFile_}, {rootFile_}},
      {{"/"}, {root_, rootFile_}, {data_, dataFile_, a_}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locations.empty() ? "none" : c.locations[0]);
    CFileSelFilterManager filter;
    // The /a/ and /a/b/ cases swap the order of adding and expect equal results.
    for (const auto& l : c.locations) filter.AddPath(l);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from the cache
      for (CFileNode* n : c.accepted) EXPECT_TRUE(filter.Accepts(n)) << n->GetProperties()->GetName();
      for (CFileNode* n : c.rejected) EXPECT_FALSE(filter.Accepts(n)) << n->GetProperties()->GetName();
    }
  }
}

TEST_F(LocationFilter, ATreeWhoseTopIsNoFileSystemShowsNothing) {
  CFileNode* loose = CreateFileNode();
  loose->SetProperties(new TestProps("loose", FILE_ATTRIBUTE_FOLDER, 0, 0));
  CFileNode* file = CreateFileNode();
  file->SetProperties(new TestProps("f.txt", FILE_ATTRIBUTE_FILE, 1, 0));
  loose->AddChild(file);
  CFileSelFilterManager filter;
  // In a real volume "/" accepts the root and its direct files, so both rejections below come from
  // the kind of top node.
  filter.AddPath("/");
  EXPECT_FALSE(filter.Accepts(loose));
  EXPECT_FALSE(filter.Accepts(file));
  // Made without engine_, this tree is freed by the test itself.
  DeleteFileTree(loose);
}

TEST(LocationMapping, ChosenFoldersMapIntoTheirVolumeByTheLongestMount) {
  struct Case {
    // Lines follow Linux mountinfo: the fourth field is the root within the file system, the fifth
    // the mount point. For /home/alice/Desktop, /home beats /, leaving /alice/desktop/; a root of
    // /@home is put in front. /homework/x does not match /home, since a match ends at a whole path
    // component.
    std::vector<std::string> mountLines;
    std::string chosen, kept;
  } cases[] = {
      {{"21 1 8:1 / / rw - ext4 /dev/sda1 rw", "22 21 8:2 / /home rw - ext4 /dev/sda2 rw"},
       "/home/alice/Desktop",
       "/alice/desktop/"},
      {{"21 1 8:1 / / rw - ext4 /dev/sda1 rw", "22 21 8:2 /@home /home rw - btrfs /dev/sda2 rw"},
       "/home/alice/Desktop",
       "/@home/alice/desktop/"},
      {{"22 21 8:2 / /home rw - ext4 /dev/sda2 rw"}, "/srv/Share", "/srv/share/"},
      {{"22 21 8:2 / /home rw - ext4 /dev/sda2 rw"}, "/homework/x", "/homework/x/"},
      {{"22 21 8:2 / /home rw - ext4 /dev/sda2 rw"}, "/home", "/"},
      {{"21 1 8:1 / / rw - ext4 /dev/sda1 rw"}, "/Ünï/Ordner", "/ünï/ordner/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    testsupport::FakeMountTable mounts;
    for (const auto& line : c.mountLines) mounts.AddMountLine(line);
    EXPECT_EQ(CFileSelFilterManager::MapToVolumePath(c.chosen), c.kept);
  }
}

}  // namespace
}  // namespace browsertest
