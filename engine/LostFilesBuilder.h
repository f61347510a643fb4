#pragma once
// Gathers what still waits for a parent folder at the end of a tree: first links the waiting
// nodes to each other wherever one is the parent of another, then hangs every node still without
// a parent under one new folder "LostFiles". The nodes stay filed (and owned) in the tree's orphan
// maps; the folder goes to the caller.

#include <cstdint>
#include <vector>

#include "engine/TreeMemory.h"

class CFileNode;

class CLostFilesBuilder {
 public:
  CLostFilesBuilder(int fileSystemType, NodeIdMap& orphanFolders, NodeIdMap& orphanFiles)
      : OrphanFolders(orphanFolders), OrphanFiles(orphanFiles), Type(fileSystemType) {}

  // The lost-files folder, or null when no file waited (waiting folders alone make none) or no
  // folder can be made for the type.
  // When list is given, the nodes the caller must publish are added to it.
  CFileNode* Build(std::vector<CFileNode*>* list);

  static constexpr const char* kFolderName = "LostFiles";

 private:
  NodeIdMap& OrphanFolders;
  NodeIdMap& OrphanFiles;
  int Type;
};

// A folder node "LostFiles" with properties of the file-system type's kind, or null (type above
// 7, or a kind without a registered row).
CFileNode* CreateLostFilesFolder(int fileSystemType);
