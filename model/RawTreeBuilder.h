#pragma once
// Turns the carved-file records of a complete scan into found-file nodes: a root folder
// "More Lost Files", one folder per file type below it (named by the type's description), and in
// each the carved files of that type, numbered per type. These names are the same in every
// language: the browser shows them in the user's. Used once for the whole device when the scan kept no partition, and
// once per kept partition (only the records in clusters its file system does not use).
//
// One builder serves one BuildRawTree call: its counters and serials start afresh each time.

#include <cstdint>
#include <map>
#include <string>

#include "model/FileTypeTables.h"
#include "model/FoundFileIndex.h"

class CFileNode;
class CRawFileInfo;
class CSearchedPartitionInfo;
class IDirecotryTreeBuilder;
class IIsClusterUsed;
class IStorageDevice;

// How many of the device's sectors make one sector of the device it presents (1 when it
// presents none, or one of smaller sectors): the factor that takes a carved file's start to the
// units its cluster map is asked in.
int64_t InnerSectorRatio(IStorageDevice* device);

class CRawTreeBuilder {
 public:
  // Serials of carved files start above every file-type id, so node ids never collide.
  static constexpr int kFirstSerial = 2001;
  static constexpr size_t kNameBufferBytes = 260;
  // The root folder's name where no language file names it.
  static constexpr const char* kMoreLostFiles = "More Lost Files";

  CRawTreeBuilder() = default;
  CRawTreeBuilder(const CRawTreeBuilder&) = delete;
  CRawTreeBuilder& operator=(const CRawTreeBuilder&) = delete;

  // 1 when the walk ended; 0 when carving is switched off or the builder refused a node (the
  // nodes it took before stay). A null partition means the top-level tree of lost files; a
  // non-null map leaves out records in used clusters.
  int BuildRawTree(IStorageDevice* device, IIterator<CRawFileInfo*>* files, IDirecotryTreeBuilder* builder,
                   CSearchedPartitionInfo* partition, IIsClusterUsed* map);

  int AddRootFolder(IDirecotryTreeBuilder* builder, CSearchedPartitionInfo* partition);
  // The builder's answer for the file (0 ends the walk).
  int AddRawFile(const CRawFileInfo& record, IDirecotryTreeBuilder* builder, CSearchedPartitionInfo* partition);
  CFileNode* CreateRawFileNode(int64_t parentId, int64_t nodeId, const CRawFileInfo& record);
  CFileNode* CreateTypeFolderNode(int64_t parentId, int64_t nodeId, const char* name);
  // "<title><number>.<ext>", or "Bravik_<number>.<ext>" without a title; the number has at
  // least three digits. A title that would push the name past kMaxRawFileNameBytes is cut on a
  // character boundary so that the number and the extension stay.
  void FormatFileName(char (&buffer)[kNameBufferBytes], int fileTypeId, const std::string& title);
  // The type's description, or its extension when it has none.
  static const char* GetTypeFolderName(int fileTypeId);

 private:
  std::map<int, CFileNode*> TypeFolders;  // the tree's nodes, not owned
  int TypeCounters[kFileTypeCount] = {};
  int NextSerial = kFirstSerial;
};
