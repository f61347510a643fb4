// Fuzz entry point: one file. Byte 0 chooses the record size (bit 0: 4096, else 1024) and the
// sector size (bit 1: 4096, else 512); then the base record; the rest of the input is a volume
// whose $MFT is one run from cluster 0 (one sector per cluster). Attribute lists, extension
// records and the three content readers all read from it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/FileNode.h"
#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSContentReaders.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t recordSize = (data[0] & 1) ? 4096 : 1024;
  const int sectorSize = (data[0] & 2) ? 4096 : 512;
  if (size < 1 + recordSize) return 0;
  std::vector<uint8_t> record(data + 1, data + 1 + recordSize);
  std::vector<uint8_t> volume(data + 1 + recordSize, data + size);
  volume.resize((volume.size() / sectorSize + 1) * sectorSize, 0);
  testsupport::MemDevice device(volume, sectorSize);
  CNTFSRunList mft;
  mft.Append({0, 0, static_cast<int64_t>(volume.size() / sectorSize)});
  const int sectorsPerRecord = static_cast<int>(recordSize / sectorSize);

  auto list = BuildExtensionRecordList(record.data(), record.size(), 1 << 20, 1, 0, &device, mft, sectorsPerRecord);
  auto entries = ReadAttributeListEntries(record.data(), record.size(), 0, 1, &device);
  CNTFSFileRecord file(record.data(), record.size(), 0, &device, list.get());
  for (uint32_t type : {ATTR_FILE_NAME, ATTR_DATA, ATTR_LOGGED_UTILITY_STREAM, ATTR_ATTRIBUTE_LIST}) {
    for (int i = 0; i < 4; ++i) {
      const NtfsAttribute a = file.FindAttributeInFile(type, i);
      if (!a) break;
      std::vector<uint8_t> buffer(8192);
      int64_t length = 0;
      ReadAttributeContent(a, &length, buffer.data(), buffer.size(), 0, 1, &device);
    }
  }
  int64_t parent = -1;
  CNTFSFileProperties* p = BuildNtfsFileProperties(0, file, sectorSize, &parent);
  if (!p) return 0;
  p->SetExtensionRecords(list.release());
  CFileSystemNode* root = NewFileSystemNode();
  root->SetFileSystemInfo(0, 1);
  CFileNode* node = NewFileNode();
  node->SetProperties(p);
  root->AddChild(node);
  std::vector<uint8_t> buffer(65536);
  int64_t length = 0;
  ReadResidentData(node, &device, &length, buffer.data(), 4096);
  ReadLoggedUtilityStream(node, &device, &length, buffer.data(), buffer.size());
  CNTFSFileDataReader reader;
  if (reader.Open(&device, node)) {
    size_t got = 0;
    reader.Read(0, buffer.data(), buffer.size(), &got);
    reader.Read(p->GetFileSize() > 10 ? p->GetFileSize() - 10 : 0, buffer.data(), 100, &got);
  }
  DeleteFileTree(root);
  return 0;
}
