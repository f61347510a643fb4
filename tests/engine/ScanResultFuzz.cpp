// Fuzz entry point of a whole saved result as a load reads it: the header, the locations, the
// target matched against fake present targets, then the trees. Any outcome but a crash, a
// sanitizer report, a leak or a hang is fine.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/RSDataEx.h"
#include "engine/ScanResultContents.h"
#include "fs/volume/FileSystems.h"
#include "model/FileNode.h"
#include "tests/engine/ScanResultFuzzTargets.h"

namespace {

int InputFile() {
  static int fd = memfd_create("scan-result-fuzz", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (InstallFileSystemAnalyzers(), true);
  (void)installed;
  static scanresultfuzz::FakeTargets targets;
  const int fd = InputFile();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  CRSDataEx reader(0);
  if (!reader.Open(path.c_str(), 0)) return 0;
  RSFileHeader header;
  reader.ReadHeader(&header);
  try {
    reader.GetVersion();
  } catch (const IRSException&) {
  }
  try {
    ReadLocationsSection(&reader);
  } catch (const IRSException&) {
  }
  try {
    std::vector<OpenedImageTarget> images;
    CScanTargetSerializer(&reader).ReadPartitionSection(targets.Present(), images);
  } catch (const IRSException&) {
  }
  std::vector<CFileSystemNode*> roots;
  try {
    LoadFileTrees(&reader, roots, nullptr);
    std::vector<LoadedRecordStamps> stamps;
    ReadRecordStampSection(&reader, roots, stamps);
  } catch (const IRSException&) {
  }
  try {
    ReadUnreadFoldersSection(&reader);
  } catch (const IRSException&) {
  }
  try {
    scanresultfuzz::MapDevice disk(testsupport::MemDevice::Stamped(64));
    ReadSectorMapSection(&reader, &disk);
  } catch (const IRSException&) {
  }
  for (CFileSystemNode* root : roots) DeleteFileTree(root);
  reader.Close();
  return 0;
}
