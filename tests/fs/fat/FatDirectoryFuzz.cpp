// A directory buffer: properties from every slot run, the sector classification, and the
// walker's parse of the buffer as a folder of a FAT32 file system (repair included).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/FileNode.h"
#include "fs/fat/FATFileProperties.h"
#include "fs/fat/FATTable.h"
#include "fs/fat/FATDirEntry.h"
#include "fs/fat/FATDirectoryWalker.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t off = 0; off < size; off += 32) {
    if (CFATFileProperties* p = CreateFATFilePropertiesFromEntries(data + off, size - off)) p->Release();
  }
  CFatDirSectorInfo info;
  info.SetLength(static_cast<uint32_t>(size));
  (void)info.IsFATDirectorySector(data, nullptr, nullptr);

  std::vector<uint8_t> image(64 * 512, 0);
  for (size_t i = 0; i < size && i < image.size(); ++i) image[i] = data[i];
  testsupport::MemDevice dev(image);
  CDoubleFATTable noFat(nullptr, nullptr);
  CFatDirectoryWalker walker(nullptr, &dev, FS_FAT32, 0, 1, 0, 0, 2, 1, 4, 64, &noFat);
  walker.SetRevise(1);
  CFileSystemNode* root = CreateFileSystemNode();
  root->SetFileSystemType(FS_FAT32);
  FatNodeList pending, dirs, files;
  walker.ParseDirectoryBuffer(data, size, root, pending, dirs, files, 0, 1);
  walker.ParseDirectoryChain(root, 2, pending, 1, 1);
  walker.NodeMap().clear();
  DeleteFileTree(root);
  return 0;
}
