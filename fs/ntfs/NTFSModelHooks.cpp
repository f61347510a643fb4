#include "fs/ntfs/NTFSModelHooks.h"

#include "model/FileProperties.h"
#include "model/RecycleBin.h"
#include "fs/ntfs/NTFSContentReaders.h"
#include "fs/ntfs/NTFSFileProperties.h"

namespace {

IFileProperties* CreateNtfsKind() { return CreateNTFSFileProperties(); }

void SetNtfsFolderKind(IFileProperties* properties, const char* name) {
  if (properties && properties->GetPropertiesType() == PROPERTIES_NTFS)
    SetNtfsFolderProperties(static_cast<CNTFSFileProperties*>(properties), name);
}

size_t ReadNtfsIndexFile(IStorageDevice* device, CFileNode* indexFile, uint8_t* buffer, size_t size) {
  CNTFSFileDataReader reader;
  if (!reader.Open(device, indexFile)) return 0;
  size_t got = 0;
  if (!reader.Read(0, buffer, size, &got)) return 0;
  return got;
}

}  // namespace

void RegisterNtfsModelHooks() {
  RegisterPropertiesKind(PROPERTIES_NTFS, &CreateNtfsKind, &SetNtfsFolderKind);
  SetRecycleIndexReader(&ReadNtfsIndexFile);
}
