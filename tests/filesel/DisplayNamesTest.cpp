// The names the program makes up, as the browser shows them: the root of a lost partition, the
// partitions a deep scan found, the lost-files folders and the carved files' folders, in the
// language chosen at the moment they are read (the engine's nodes keep one name in all).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filesel/model/DisplayNames.h"
#include "filesel/model/FileListData.h"
#include "platform/Language.h"
#include "tests/filesel/BrowserFixture.h"
#include "uikit/core/LanguageConfig.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// Type names as the MIME database gives them, by UI language; a type the desktop does not know
// reads "unknown" with the generic icon.
class FakeTypes : public IFileTypeInfo {
 public:
  bool Describe(const std::string& name, bool, TypeNames& names, std::string& icon) override {
    if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".zip") == 0 || name.compare(name.size() - 4, 4, ".ZIP") == 0)) {
      names = {"Zip archive", "Zip アーカイブ", "Zip-Archiv", "archive zip", "archivador Zip", "Pacote Zip"};
      icon = "application-zip";
    } else {
      names.fill("unknown");
      icon = "application-octet-stream";
    }
    return true;
  }
};

class MadeUpNames : public BrowserTest {
 protected:
  void TearDown() override {
    ResetLanguageForTesting();
    SetLostPartitionText("Losted Partition");
    BrowserTest::TearDown();
  }
  // An engine folder the program made, with its status.
  CFileNode* MadeUp(CFileNode* parent, const char* name, uint16_t status) {
    CFileNode* folder = engine_.Folder(parent, name);
    folder->GetProperties()->SetStatusFlags(status);
    return folder;
  }
  // The language as the program switches to it: its file and the lost-partition word of the
  // browser's skin.
  void Speak(int language, const char* lostPartition) {
    ASSERT_GE(SetCurrentLanguageFile(language, UiCtrl::LanguageFileName(language)), 0);
    SetLostPartitionText(lostPartition);
  }
  std::string Label(CBindingNode* node) { return Path().Find(node)->label; }
  std::string SearchFolder() {
    FileList_Item* row = M().SearchList().GetItem(0);
    std::string folder = row ? row->Folder : "no row";
    if (row) row->Release();
    return folder;
  }

  FakeTypes types_;
};

TEST_F(MadeUpNames, FollowTheLanguageAtEveryReading) {
  icons_.SetTypeInfo(&types_);
  CFileSystemNode* ntfs = engine_.Root("NTFS", FS_NTFS);
  engine_.File(MadeUp(ntfs, "LostFiles3", FILE_STATUS_LOST_FOLDER), "a.txt");
  CFileSystemNode* fat = engine_.Root("FAT16", FS_FAT16);
  engine_.File(MadeUp(fat, "Lost Folders", FILE_STATUS_LOST_FOLDER | FILE_STATUS_DELETED), "b.txt");
  engine_.File(MadeUp(fat, "DIR7", FILE_STATUS_LOST_FOLDER | FILE_STATUS_DELETED), "c.txt");
  CFileSystemNode* raw = engine_.Root("More Lost Files", FS_RAW);
  raw->GetProperties()->SetStatusFlags(FILE_STATUS_RAW_GROUP);
  engine_.File(MadeUp(raw, "Zip compression file", FILE_STATUS_RAW_GROUP), "Bravik_001.zip");
  engine_.File(MadeUp(raw, "Compound file", FILE_STATUS_RAW_GROUP), "Bravik_001.ole");
  // A folder of the disk that happens to bear a made-up name keeps it.
  engine_.File(engine_.Folder(ntfs, "Lost Folders"), "d.txt");
  for (CFileSystemNode* root : {ntfs, fat, raw}) M().AddFileSystemNode(root, nullptr, nullptr, true);
  // A lost partition scanned whole, named when the scan ran in Portuguese.
  M().SetRootName("Partição perdida-1 (*:UNKONWN)");
  Drain();
  std::vector<CBindingNode*> shown{M().GetPathRoot()};
  for (CBindingNode* partition : *M().GetPathRoot()->GetChildren()) {
    shown.push_back(partition);
    for (CBindingNode* folder : *partition->GetChildren()) shown.push_back(folder);
  }
  ASSERT_TRUE(M().QuickSearch("Bravik_001.zip"));

  const struct {
    int language;
    const char* lostPartition;  // the skin's word
    std::vector<std::string> labels;
    const char* searchFolder;
  } cases[] = {
      {0, "Lost partition",
       {"Lost partition-1", "Lost partition-1 (NTFS)", "Lost Folders", "Lost Files 3", "Lost partition-2 (FAT16)",
        "DIR7", "Lost Folders", "More Lost Files", "Compound file", "Zip archive"},
       "More Lost Files/Zip archive"},
      {5, "Partição perdida",
       {"Partição perdida-1", "Partição perdida-1 (NTFS)", "Lost Folders", "Arquivos perdidos 3",
        "Partição perdida-2 (FAT16)", "DIR7", "Pastas perdidas", "Mais arquivos perdidos", "Compound file",
        "Pacote Zip"},
       "Mais arquivos perdidos/Pacote Zip"},
      {3, "Partition perdue",
       {"Partition perdue-1", "Partition perdue-1 (NTFS)", "Lost Folders", "Fichiers perdus 3",
        "Partition perdue-2 (FAT16)", "DIR7", "Dossiers perdus", "Autres fichiers perdus", "Compound file",
        "archive zip"},
       "Autres fichiers perdus/archive zip"},
      {1, "消失したパーティション",
       {"消失したパーティション-1", "消失したパーティション-1 (NTFS)", "Lost Folders", "消失したファイル 3",
        "消失したパーティション-2 (FAT16)", "DIR7", "消失したフォルダー", "その他の消失ファイル", "Compound file",
        "Zip アーカイブ"},
       "その他の消失ファイル/Zip アーカイブ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Speak(c.language, c.lostPartition);
    Path().RelabelAll(M());
    std::vector<std::string> labels;
    for (CBindingNode* node : shown) labels.push_back(Label(node));
    EXPECT_EQ(labels, c.labels);
    M().SearchList().ReloadTexts();
    EXPECT_EQ(SearchFolder(), c.searchFolder);
  }
}

// The folder of a volume formatted over keeps one name on disk, which the browser reads in the
// language chosen; a folder of the disk that happens to bear that name keeps it.
TEST_F(MadeUpNames, AVolumeFormattedOverReadsInTheLanguageChosen) {
  CFileSystemNode* old = engine_.Root("Volume with 4 KiB clusters", FS_NTFS);
  old->GetProperties()->SetStatusFlags(FILE_STATUS_LOST_FOLDER);
  CFileSystemNode* named = engine_.Root("Volume with 4 KiB clusters", FS_NTFS);
  const struct {
    int language;
    const char* shown;
  } cases[] = {{0, "Volume with 4 KiB clusters"}, {1, "4 KiB クラスターのボリューム"}, {3, "Volume à clusters de 4 KiB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Speak(c.language, "Lost partition");
    EXPECT_EQ(MadeUpFolderText(old, icons_), c.shown);
    EXPECT_EQ(MadeUpFolderText(named, icons_), "");
  }
}

// Only a lost partition's own name is renamed: a volume's label with a dash and a number, or an
// unknown word, stays; a file system nobody recognised is not named; a volume without a label is
// a local disk.
TEST_F(MadeUpNames, ThePathRootRenamesOnlyALostPartition) {
  Speak(4, "Partición perdida");
  const struct {
    const char* target;
    const char* shown;
  } cases[] = {
      {"Lost partition-2 (*:UNKONWN)", "Partición perdida-2"}, {"Verlorene Partition-12", "Partición perdida-12"},
      {"Partición perdida-3 (*:UNKNOWN)", "Partición perdida-3"}, {"DATA-1 (E:NTFS)", "DATA-1 (E:NTFS)"},
      {"Lost partition-x", "Lost partition-x"},                     {"Backup (*:UNKONWN)", "Backup"},
      {"TESTVOL (*:NTFS)", "TESTVOL (*:NTFS)"},
      // Without a label: the language's word for a disk stands in its place.
      {" (*:EXFAT)", "Disco local (*:EXFAT)"},                       {" (*:UNKONWN)", "Disco local"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathRootText(c.target), c.shown) << c.target;
}

}  // namespace
}  // namespace browsertest
