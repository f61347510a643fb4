// Writes the fuzz corpus of whole saved results into the folder given: small valid saves over
// the fuzz entry point's fake targets, and damaged copies of them. Deterministic.
//
//   build-test/bin/scan_result_corpus_gen tests/engine/corpus/scan_result

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/RSDataEx.h"
#include "engine/ScanResultContents.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "tests/engine/ScanResultFuzzTargets.h"
#include "tests/support/MemRSData.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low byte first, whatever the machine's own byte order: 6 becomes 06 00 00 00. The
// section builders below write their raw counts and lengths through it.
void PutU32(Bytes& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Reads byte by byte up to the end of the stream; a file that cannot be opened gives an empty
// vector, not an error.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Has the program's own writer produce the bytes, by way of a scratch file at `tmp` that is read
// back and removed. Each call uses the path up before it returns, so successive calls can share
// one name. The version goes into the header only; the sections are written alike for any value.
// If the scratch file cannot be opened, the result is empty.
Bytes MakeFile(const std::string& tmp, const std::vector<std::pair<GUID, Bytes>>& sections, uint32_t version = 1) {
  {
    // The inner scope closes and destroys the writer before the file is read back, so nothing is
    // left unwritten in it.
    CRSDataEx w(1);
    if (!w.Open(tmp.c_str(), 1)) return {};
    RSFileHeader h;
    h.version = version;
    w.WriteHeader(&h);
    for (const auto& [id, data] : sections) {
      w.OpenSection(&id);
      // A section with no data is still opened and closed, so it is present in the file but empty.
      if (!data.empty()) w.Write(data.data(), static_cast<unsigned>(data.size()));
      w.CloseSection();
    }
    w.Close();
  }
  Bytes b = ReadAll(tmp);
  unlink(tmp.c_str());
  return b;
}

// Hands back a new object that the caller attaches to a node with SetProperties.
CRAWFileProperties* Props(const char* name, bool folder) {
  CRAWFileProperties* p = CreateRawFileProperties();
  if (folder) {
    SetRawFolderProperties(p, name);
  } else {
    p->SetRawFileName(name);
  }
  return p;
}

// A root with a folder of two files, and an empty folder; with depth, a chain of that many.
Bytes Trees(int depth = 0) {
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_FAT16);
  root->SetVolumeLabel("FUZZ");
  root->SetProperties(Props("FUZZ", true));
  CFileNode* folder = CreateFileNode();
  folder->SetProperties(Props("docs", true));
  root->AddChild(folder);
  CFileNode* empty = CreateFileNode();
  empty->SetProperties(Props("empty", true));
  root->AddChild(empty);
  for (const char* name : {"b.txt", "a.txt"}) {
    CFileNode* f = CreateFileNode();
    f->SetProperties(Props(name, false));
    folder->AddChild(f);
  }
  // The chain hangs below "empty", so that folder has no children only when depth is 0. Trees(300)
  // nests 300 folders named "d" under it, one inside the other.
  CFileNode* at = empty;
  for (int i = 0; i < depth; ++i) {
    CFileNode* d = CreateFileNode();
    d->SetProperties(Props("d", true));
    at->AddChild(d);
    at = d;
  }
  testsupport::MemRSData w;
  // The tree must be saved before it is deleted; `w` keeps the saved bytes. Deleting the root is
  // enough, as the other nodes were attached below it.
  SaveFileTrees({root}, &w, nullptr);
  DeleteFileTree(root);
  return w.Bytes();
}

Bytes Target(const CDiskVolumeInfo& record) {
  testsupport::MemRSData w;
  CScanTargetSerializer(&w).WritePartitionSection(&record);
  return w.Bytes();
}

// The length is given apart from the text so that the two can disagree: Locations("/a;/b;", 6) is
// sound, while Locations("", 0xFFFFFFFF) announces almost 4 GiB and ends right after the length.
Bytes Locations(const std::string& text, uint32_t length) {
  Bytes v;
  PutU32(v, length);
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

// The folders a scan could not read: a count, `paths` paths (each "/d<i>", as far as there are
// three), then two folders known by their record.
Bytes UnreadFolders(uint32_t count, uint32_t paths) {
  Bytes v;
  PutU32(v, count);
  PutU32(v, 0);
  PutU32(v, paths);
  // The announced number of paths is written as given, but at most three follow, which keeps a
  // huge count from filling memory. UnreadFolders(3, 2) holds "/d0" and "/d1" and takes 54 bytes;
  // with both arguments 0xFFFFFFFF it takes 61, and the record part starts where a fourth path was
  // promised.
  for (uint32_t i = 0; i < paths && i < 3; ++i) {
    const std::string p = "/d" + std::to_string(i);
    PutU32(v, static_cast<uint32_t>(p.size()));
    v.insert(v.end(), p.begin(), p.end());
  }
  PutU32(v, 2);
  PutU32(v, 0);
  PutU32(v, 2);
  for (uint32_t record : {40u, 41u}) {
    PutU32(v, record);
    PutU32(v, 0);
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 64;
  }
  const std::string dir = argv[1];
  const std::string tmp = dir + "/.tmp.rsf";
  // Must outlive the Target call below, since the extent and device of `basic` point at the disk
  // held in this object.
  scanresultfuzz::FakeTargets targets;
  const Bytes locations = Locations("/a;/b;", 6);
  const Bytes target = Target(targets.basic);
  const Bytes trees = Trees();

  CDiskVolumeInfo image;
  {
    // Built in packed form and then unpacked, as a stored record would be. The leading 1 makes it
    // an image target, which is known by its path; the zero fill ends that path.
    uint8_t packed[kDiskVolumeInfoSize] = {};
    packed[0] = 1;
    const std::string path = "/nonexistent/image.000";
    std::copy(path.begin(), path.end(), packed + kImagePathOffset);
    UnpackDiskVolumeInfo(packed, sizeof packed, image);
  }

  // The saved trees begin with a four-byte count of roots, so byte 4 is the first root's marker.
  Bytes badRoot = trees;
  badRoot[4] = 2;
  // Changes the low byte of the count: seven roots are announced and the data of one follows.
  Bytes sevenRoots = trees;
  sevenRoots[0] = 7;
  Bytes unknownKind = trees;
  // The first child's properties kind (after count, root marker, root record and properties).
  unknownKind.resize(unknownKind.size() - 4);
  // The four bytes just dropped closed a list of children. Without them the list stays open, so
  // the words 0 and 7 stand where a further child would begin, and the last word closes the list
  // again. The result is eight bytes longer than `trees`.
  PutU32(unknownKind, 0);
  PutU32(unknownKind, 7);
  PutU32(unknownKind, 0xFFFFFFFFu);

  // The intact save must stay first, because the cut copies below are made from the front entry.
  // The entries are built in the order written, each done with the scratch file before the next
  // begins.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"valid.rsf", MakeFile(tmp, {{LocationsSectionId, locations}, {PartitionSectionId, target}, {FileTreeSectionId, trees}})},
      {"valid-deep.rsf", MakeFile(tmp, {{LocationsSectionId, locations}, {PartitionSectionId, target},
                                        {FileTreeSectionId, Trees(300)}})},
      {"image-target.rsf", MakeFile(tmp, {{LocationsSectionId, Locations("", 0)}, {PartitionSectionId, Target(image)},
                                          {FileTreeSectionId, trees}})},
      {"locations-huge-length.rsf", MakeFile(tmp, {{LocationsSectionId, Locations("", 0xFFFFFFFFu)}})},
      {"locations-no-semicolon.rsf", MakeFile(tmp, {{LocationsSectionId, Locations("/a;/b", 5)},
                                                    {PartitionSectionId, target}, {FileTreeSectionId, trees}})},
      {"bad-root-marker.rsf", MakeFile(tmp, {{LocationsSectionId, locations}, {PartitionSectionId, target},
                                             {FileTreeSectionId, badRoot}})},
      {"seven-roots.rsf", MakeFile(tmp, {{LocationsSectionId, locations}, {PartitionSectionId, target},
                                         {FileTreeSectionId, sevenRoots}})},
      {"unknown-kind.rsf", MakeFile(tmp, {{LocationsSectionId, locations}, {PartitionSectionId, target},
                                          {FileTreeSectionId, unknownKind}})},
      {"version-5.rsf", MakeFile(tmp, {{LocationsSectionId, locations}}, 5)},
      {"unread-folders.rsf", MakeFile(tmp, {{LocationsSectionId, locations}, {PartitionSectionId, target},
                                            {FileTreeSectionId, trees}, {UnreadFoldersSectionId, UnreadFolders(3, 2)}})},
      {"unread-folders-huge.rsf", MakeFile(tmp, {{LocationsSectionId, locations}, {PartitionSectionId, target},
                                                 {FileTreeSectionId, trees},
                                                 {UnreadFoldersSectionId, UnreadFolders(0xFFFFFFFFu, 0xFFFFFFFFu)}})},
  };
  for (const auto& [name, b] : files) WriteAll(dir + "/" + name, b);
  // Cut copies of the valid file.
  const Bytes& valid = files.front().second;
  // The intact file must be longer than 140 bytes, or the fixed cuts would run past its end. The
  // name carries the cut: a file of 600 bytes gives 100, 140, 300 and 597. When its size changes,
  // the last two get new names and the earlier copies stay in the folder.
  for (size_t cut : {size_t{100}, size_t{140}, valid.size() / 2, valid.size() - 3}) {
    WriteAll(dir + "/valid-cut-" + std::to_string(cut) + ".rsf", Bytes(valid.begin(), valid.begin() + static_cast<long>(cut)));
  }
  return 0;
}
