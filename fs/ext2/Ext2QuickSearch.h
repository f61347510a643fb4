#pragma once
// The deleted-file search of one existing Ext2/Ext3 volume: walks every inode from the first
// non-reserved one and every directory, and hands each file and folder it can place, deleted or
// not, to the tree builder. Names come from live directory entries, from deleted entries that
// survive in directory slack, or are made from the inode number ("Inode_1f5"). The same build,
// over a file system the complete search found, makes the trees of lost partitions
// (BuildTreeForPartition).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fs/ext2/Ext2DirEntry.h"
#include "model/ScanInterfaces.h"
#include "model/SearchController.h"

class CExt2BlockBitmap;
class CExt2DataRunList;
class CExt2FileProperties;
class CExt2FileSystem;
class CFileNode;
class IDataRunList;
class IStorageDevice;

// Set when the tree builder refuses a found file; read by the complete search.
extern std::atomic<int> Ext2AddRefusedFlag;

class CExt2QuickSearch : public IQuickFileSystemSearchController {
 public:
  static constexpr int kBadArguments = 0x2EF0005;

  CExt2QuickSearch() = default;
  ~CExt2QuickSearch() override;

  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { TreeBuilder = builder; }
  int GetSearchedPartitions(SearchedPartitionList& partitions) override;
  // 0x2EF0005 for a null device or progress; otherwise 0, also when the volume cannot be
  // opened (nothing was found then).
  int Search(IStorageDevice* device, IProgress* progress) override;

  // The tree of a file system the caller opened, its files handed over as files of the
  // partition (when given).
  CFileNode* BuildTreeForPartition(CExt2FileSystem* fs, IProgress* progress, CSearchedPartitionInfo* partition);
  // The folders this search cannot read whole are told to the scan's record (GetUnreadFolders)
  // under this key and the place of their inode: builds of one volume that meet a folder again
  // tell it once. By default the device the file system is read through. Its journal, when it
  // was replayed or could not be, is told to GetJournalNotes under the same key.
  void SetUnreadFolderKey(const void* key) { UnreadFolderKey = key; }
  // One bit per block of the volume, set for every block of every file; complete mode only.
  const std::vector<bool>& GetBlockUseMap() const { return BlockUseMap; }
  const CSearchedPartitionInfo& GetPartitionRecord() const { return PartitionRecord; }
  // The blocks the live inodes of fs name, as the walk marks them (what files hold now), one bit
  // a block; empty when some inode could not be read (the bitmaps then speak for it).
  static std::vector<bool> LiveBlocksOf(CExt2FileSystem* fs);
  // The blocks the orphans of fs with no link left name, one bit a block: their bits are still
  // set, for the driver frees them only on its next mount.
  static std::vector<bool> OrphanBlocksOf(CExt2FileSystem* fs);

 protected:
  CFileNode* OpenAndBuildTree();
  CFileNode* BuildTree(CExt2FileSystem* fs, IProgress* progress, int complete, CSearchedPartitionInfo* partition);

 private:
  struct PendingEntry {
    uint32_t folder;
    std::string name;
  };
  // A folder the walk could not read whole: its blocks (or the maps naming them) lost sectors,
  // or its inode could not be read, met by its entry (its folder and name; 0 and empty else).
  struct UnreadFolder {
    uint32_t inode;
    uint32_t folder;
    std::string name;
  };
  bool IsStopped();
  bool IsUnwantedLiveFile(const CExt2Inode& inode) const;
  void InitScanState(CExt2FileSystem* fs);
  CFileNode* CreateRootNode(CExt2FileSystem* fs);
  void WalkInodes(CExt2FileSystem* fs);
  // A deleted inode whose newest copy lost its map takes the newest earlier copy that has one
  // (FindEarlierInodeCopy): the journal is evidence, not a veil. Its map is then read as of that
  // copy, and checked against what files hold now like any other.
  void TakeEarlierMap(CExt2FileSystem* fs, CExt2Inode& inode);
  // slack: the name a folder's slack gave the inode before the walk reached it (null: none).
  void HandleInode(const CExt2Inode& inode, const DeletedEntryNames::Name* slack);
  // The slot of a walked inode still waiting for its entry; null when there is none.
  CFileNode** FindPending(uint32_t n);
  // A deleted entry in a folder's slack names an inode the walk has passed.
  void NameFromSlack(uint32_t n, std::string_view name, uint32_t folder);
  void KeepSlackName(CFileNode* node, std::string_view name, uint32_t folder);
  void WalkDirectory(const CExt2Inode& directory, uint32_t folderId);
  bool HandOver(CFileNode* node);
  // Records a placed folder's parent for the ancestor test.
  void Placed(CFileNode* node, uint32_t n, uint32_t parent);
  bool IsNodeOrAncestor(uint32_t node, uint32_t start) const;
  void NoteUnreadFolder(uint32_t inode, uint32_t folder, std::string name);
  // An entry whose inode could not be read: when it names a folder, that folder is not read.
  void NoteUnreadEntry(const Ext2DirEntryView& entry, uint32_t folder);
  // "/docs/sub" of a placed folder by its inode, once the walk has placed every folder it can;
  // the top is "..." when the chain does not reach the root.
  std::string FolderPath(uint32_t inode) const;
  // Hands the folders met to the scan's record, named by their paths.
  void TellUnreadFolders(CExt2FileSystem* fs);
  // Tells the scan's record (GetJournalNotes) that the volume is read through its journal, or
  // that it needed recovery and its journal could not be read; nothing for any other volume.
  void TellJournal(CExt2FileSystem* fs);
  // The key both are told under (SetUnreadFolderKey, else the device fs is read through).
  const void* TellingKey(CExt2FileSystem* fs) const;
  int NameNode(CFileNode* node, const std::string& name, uint32_t n);
  void ResolvePendingInodes(uint32_t rootId);
  CExt2FileProperties* CreateInodeProperties(const CExt2Inode& inode);
  // The runs of a file's blocks. A deleted file's blocks a live inode names now hold that
  // file's bytes: they become holes (told through overwritten), and map blocks so held are not
  // followed (what they mapped becomes holes); blocks only the bitmaps give to a file are kept
  // (told through uncertain). Null when no block is the file's own.
  // Pointers of 0 within the file's size are holes (sparse runs, read as zeros) where the inode
  // bears them out (sparse set); otherwise the runs end at the first.
  IDataRunList* BuildInodeDataRuns(const CExt2Inode& inode, bool* overwritten, bool* sparse, bool* uncertain);
  // The two steps of it: the blocks the inode's map names (taken: the map blocks not to follow;
  // none when empty), and those runs settled against what files hold now, with the journal's
  // copies in place of the blocks it holds later versions of (mapAsOf: CExt2Inode::GetMapAsOf).
  std::unique_ptr<CExt2DataRunList> ReadInodeMap(const CExt2Inode& inode, const std::function<bool(uint64_t)>& taken,
                                                 bool* sparse, bool* mapTaken);
  IDataRunList* SettleInodeRuns(const CExt2FileSystem& fs, const IDataRunList& list, bool deleted, bool bitsSayNothing,
                                uint32_t mapAsOf, bool mapTaken, bool bitOnly, bool* overwritten, bool* uncertain);
  // The runs, their flags and the sparse attribute on the file's properties.
  void SetInodeRuns(CExt2FileProperties* props, const CExt2Inode& inode);
  // The volume's own blocks and those of the inodes before the walk's first one.
  void MarkVolumeBlocks(CExt2FileSystem* fs);
  void ReportProgress();
  void DropPending();
  // The blocks a live inode names (its data, its maps, its attribute block): the blocks files
  // hold now. The block bitmaps only second that: a crash leaves them behind the inodes.
  void MarkLiveBlocks(const CExt2Inode& inode);
  void MarkMap(CExt2FileSystem* fs, uint32_t block, int depth, uint64_t* reads);
  void MarkLive(uint64_t block);
  // Held now: named by a live inode; where some inodes could not be read, also in use by the
  // bitmaps (those inodes may name it).
  bool IsHeldNow(uint64_t block);
  // The deleted files met during the walk get their runs once every live inode is known, and
  // only then go to the builder.
  void SettleDeferred(CExt2FileSystem* fs);

  IStorageDevice* Device = nullptr;
  uint64_t SuperBlockSector = 2;
  int CompleteMode = 0;
  CSearchedPartitionInfo PartitionRecord{512};
  IDirecotryTreeBuilder* TreeBuilder = nullptr;
  IProgress* Progress = nullptr;
  ScanProgressInfo ProgressRecord;
  uint64_t NextReport = 0;
  CSearchedPartitionInfo* OwnerPartition = nullptr;
  // Walked inodes waiting for their entry, in ascending order, and their nodes (12 bytes each:
  // one per deleted file of a volume, in blocks, so that growing never holds two copies); a
  // taken one leaves a null.
  std::deque<uint32_t> PendingInodes;
  std::deque<CFileNode*> PendingNodes;
  // An entry names an inode not walked yet: the folder it lies in and its name. Kept apart from
  // the folder's node, which the builder may already have taken (and freed).
  std::unordered_map<uint32_t, PendingEntry> PendingEntries;
  std::unordered_map<uint32_t, uint32_t> FolderParents;
  // The names of the placed folders, to name a folder not read whole by its path.
  std::unordered_map<uint32_t, std::string> FolderNames;
  std::vector<UnreadFolder> UnreadFolders;
  const void* UnreadFolderKey = nullptr;
  std::vector<bool> BlockUseMap;
  // The block bitmaps of the file system being walked.
  std::unique_ptr<CExt2BlockBitmap> BlocksInUse;
  // One bit per block: named by a live inode. LiveKnown: every inode was read.
  std::vector<bool> LiveBlocks;
  bool LiveKnown = true;
  // While the walk runs, deleted files wait here for their runs to be settled, in the order they
  // were placed, the blocks their inodes name kept on them; only those whose inodes have maps
  // keep a copy of the inode (by number), to read them once it is known which may be followed.
  bool Deferring = false;
  std::unordered_map<uint32_t, CExt2InodeData> Unbuilt;
  // The deleted inodes whose map came from an earlier copy, and that copy's point of the log.
  std::unordered_map<uint32_t, uint32_t> EarlierMaps;
  std::deque<CFileNode*> Deferred;
  DeletedEntryNames DeletedEntryNameMap;
};

CExt2QuickSearch* CreateExt2QuickSearch();
