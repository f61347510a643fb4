/*
 * Turns plain rows into tree nodes and flattens a finished tree into text, so that trees can be
 * compared as lists of strings. The nodes carry their own id and their parent's id but are not
 * attached to each other here; linking them is left to the caller. Shuffling varies the order in
 * which entries arrive, and the sorted listing hides the order of siblings.
 */
#pragma once
// Entry scripts for the tree tests: nodes made from (id, parent id, folder, deleted, creation
// time, size, name) with NTFS properties, and a listing of a finished tree as "path status".

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "fs/ntfs/NTFSFileProperties.h"

namespace trees {

struct Entry {
  int64_t id;
  int64_t parent;
  bool folder;
  bool deleted;
  uint64_t created;
  int64_t size;
  std::string name;
};

inline CNTFSFileProperties* MakeProperties(const std::string& name, bool folder, bool deleted, uint64_t created,
                                           int64_t size) {
  CNTFSFileInfo info;
  info.Name = new char[name.size() + 1];
  std::memcpy(info.Name, name.c_str(), name.size() + 1);
  // The length leaves out the terminating zero that the copy above includes, and it must fit in 16
  // bits.
  info.NameLength = static_cast<uint16_t>(name.size());
  info.Size = size;
  info.Attributes = folder ? 0x10 : 0x20;
  info.CreationTime = created;
  info.Status = deleted ? 1 : 0;
  CNTFSFileProperties* p = CreateNTFSFileProperties();
  p->InitFromRecord(info);
  return p;
}

inline CFileNode* MakeNode(const Entry& e) {
  CFileNode* n = CreateFileNode();
  n->SetProperties(MakeProperties(e.name, e.folder, e.deleted, e.created, e.size));
  n->SetNodeId(e.id);
  n->SetParentId(e.parent);
  return n;
}

// The default id 5 is the MFT record number of an NTFS root folder, so entries with parent 5 name
// this node.
inline CFileSystemNode* MakeRoot(EFileSystemType type = FS_NTFS, int64_t id = 5, const char* name = "NTFS") {
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(type);
  root->SetProperties(MakeProperties(name, true, false, 0, 0));
  root->SetNodeId(id);
  return root;
}

// Works on its own copy; the same seed repeats the same order under one standard library.
inline std::vector<Entry> Shuffled(std::vector<Entry> entries, unsigned seed) {
  std::mt19937 rng(seed);
  std::shuffle(entries.begin(), entries.end(), rng);
  return entries;
}

// "path status" of every node below root (root excluded), sorted.
inline std::vector<std::string> Listing(CFileNode* root) {
  std::vector<std::string> out;
  // Each pending node carries its parent's path: "b" below "a" is pushed with "/a" and listed as
  // "/a/b".
  std::vector<std::pair<CFileNode*, std::string>> stack;
  for (CFileNode* c = root->GetFirstChild(); c; c = c->GetNextSibling()) stack.emplace_back(c, "");
  while (!stack.empty()) {
    auto [node, prefix] = stack.back();
    stack.pop_back();
    IFileProperties* p = node->GetProperties();
    const std::string path = prefix + "/" + (p && p->GetName() ? p->GetName() : "?");
    // A node without properties is still listed, as "?" with status -1.
    out.push_back(path + " " + std::to_string(p ? p->GetStatusFlags() : -1));
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) stack.emplace_back(c, path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline const char* NameOf(CFileNode* node) {
  return node && node->GetProperties() && node->GetProperties()->GetName() ? node->GetProperties()->GetName() : "";
}

}  // namespace trees
