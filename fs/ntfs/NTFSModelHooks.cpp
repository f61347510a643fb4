/*
 * Plugs NTFS into the found-file model, which can then make NTFS properties and read recycle-bin
 * index files through the callbacks registered here.
 */
#include "fs/ntfs/NTFSModelHooks.h"

#include "model/FileProperties.h"
#include "model/RecycleBin.h"
#include "fs/ntfs/NTFSContentReaders.h"
#include "fs/ntfs/NTFSFileProperties.h"

namespace {

size_t ReadNtfsIndexFile(IStorageDevice* device, CFileNode* indexFile, uint8_t* buffer, size_t size) {
  CNTFSFileDataReader reader;
  if (!reader.Open(device, indexFile)) return 0;
  size_t got = 0;
  // A failed read returns 0 whatever got holds, so callers cannot tell it from an empty file.
  if (!reader.Read(0, buffer, size, &got)) return 0;
  return got;
}

}  // namespace

void RegisterNtfsModelHooks() {
  PropertiesKindOf<CNTFSFileProperties, PROPERTIES_NTFS, &CreateNTFSFileProperties, &SetNtfsFolderProperties>::Register();
  SetRecycleIndexReader(&ReadNtfsIndexFile);
}
