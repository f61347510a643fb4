#pragma once
// What the FAT walk tests share: the fixture images (decompressed with xz at run time) with
// their listings, a tree builder that records what it is handed, and reading a found file's
// content through its runs.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/IDirecotryTreeBuilder.h"

class IStorageDevice;

namespace fattest {

std::vector<uint8_t> LoadImage(const std::string& name);

struct ListingRow {
  int status;
  std::string path;
  uint64_t size;
  std::string mtime;  // "YYYY-MM-DD HH:MM:SS" UTC or "-"
  std::string sha;    // "-" for folders
  bool contiguous;
};
std::vector<ListingRow> LoadListing(const std::string& name);

// Owns every node it is handed.
class RecordingBuilder : public IDirecotryTreeBuilder {
 public:
  ~RecordingBuilder() override;
  int Init(const std::string&, IDirectoryTree*, IRecoveryFilter*, int, IStorageDevice*, int) override { return 1; }
  int AddPartitionNode(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  int AddFileSystemNode(CFileNode* root) override;
  int AddDeletedFile(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  int AddFoundFile(CFileNode* node, int family, int* error) override;
  int AddFileToPartition(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  int AddCandidatePartition(CSearchedPartitionInfo*) override { return 1; }
  void GetSelectedPartitions(SearchedPartitionList&) override {}
  void FinishSearch() override {}
  void FinishPartition(CSearchedPartitionInfo*) override {}
  void FinishBuild() override {}
  uint64_t GetFoundFileCount() override { return nodes.size(); }
  CFileNode* GetFileSystemRoot(CSearchedPartitionInfo*) override { return roots.empty() ? nullptr : roots[0]; }
  int IsStopped() override { return 0; }
  void SetStopped(int) override {}
  void Release() override {}
  void SetProgress(IProgress*) override {}
  IRecoveryFilter* GetFilter() override { return nullptr; }

  std::vector<CFileNode*> roots;
  std::vector<CFileNode*> nodes;
  std::vector<int> families;

  // Paths of the handed nodes ("Docs/Nested"), rebuilt from ParentId / NodeId of the folders;
  // a node whose parent folder was not handed gets "?/" in front.
  std::map<std::string, CFileNode*> ByPath() const;
};

// The found file's bytes read through its runs from the device (base = sector of cluster 2).
std::vector<uint8_t> ReadThroughRuns(IStorageDevice* device, CFileNode* node, int64_t baseSector, int sectorsPerCluster);
std::string Sha256(const std::vector<uint8_t>& bytes);
// A FILETIME as "YYYY-MM-DD HH:MM:SS" UTC.
std::string FileTimeText(uint64_t fileTime);

}  // namespace fattest
