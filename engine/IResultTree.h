#pragma once
// What the scan driver needs of the found-file browser beyond IDirectoryTree. The browser lives
// above the engine, so it implements this interface; the driver's proxy is its only caller.

#include <string>
#include <vector>

#include "model/ScanInterfaces.h"

class CFileNode;
class CFileSystemNode;
class IDIRBuildCallback;
class IRSData;

// Called after each node of a walk (the root first); false stops the walk.
using FileNodeCallback = bool (*)(CFileNode* node, void* context);

class IResultTree : public IDirectoryTree {
 public:
  // Files each node into the browser and appends every node that passed the browser's own
  // filter to `accepted`; the flag is not used. Returns 1.
  virtual int AddNodesFiltered(std::vector<CFileNode*>& nodes, std::vector<CFileNode*>& accepted,
                               int flag) = 0;
  // Flag 0 only registers the root. Otherwise shows the root, walks its subtree breadth-first
  // (first child, next sibling), files every node but the root, and calls the callback after
  // each node, the root included, stopping at the first false answer. Returns 1.
  virtual int AddFileSystemNodeEx(CFileSystemNode* root, FileNodeCallback callback, void* context,
                                  int flag) = 0;
  // Shows only nodes below the folder. The path is handed over as the user chose it; mapping a
  // mount-point path to a path inside the volume is the browser's job.
  virtual void AddLocationFilter(const std::string& path) = 0;

  // Saves the browser's found file-system roots and their trees (SaveFileTrees); false when
  // either argument is null. A browser that keeps no roots of its own saves nothing.
  virtual bool ExportToRSData(IRSData* writer, IDIRBuildCallback* progress);
  // Loads stored trees into roots (LoadFileTrees); false when the reader or the progress
  // receiver is null.
  virtual bool ImportFromRSData(IRSData* reader, IDIRBuildCallback* progress, std::vector<CFileSystemNode*>& roots);

 protected:
  // The common body of ExportToRSData over the roots a browser keeps.
  static bool ExportRoots(const std::vector<CFileSystemNode*>& roots, IRSData* writer, IDIRBuildCallback* progress);
};
