#pragma once
// Places the structures the NTFS deep search looks for at chosen sectors of a disk in memory:
// boot sectors, FILE records (built with NtfsRecordBuilder), $LogFile restart and log pages,
// INDX blocks and copies of the $AttrDef image. mkntfs and ntfs-3g leave no $LogFile pages and
// only whole volumes, so the tests of single pieces of evidence build them here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class NtfsDeepImage {
 public:
  NtfsDeepImage(uint64_t sectors, int sectorSize = 512);

  std::vector<uint8_t>& Bytes() { return bytes_; }
  uint8_t* At(uint64_t sector) { return bytes_.data() + sector * static_cast<uint64_t>(sectorSize_); }
  void Put(uint64_t sector, const std::vector<uint8_t>& data);

  // A valid NTFS boot sector (512-byte sectors in its fields unless told otherwise).
  static std::vector<uint8_t> BootSector(uint64_t totalSectors, uint8_t sectorsPerCluster, uint64_t serial,
                                         uint64_t mftLcn = 4, uint64_t mirrLcn = 2, uint16_t bytesPerSector = 512);
  // A 4096-byte $LogFile restart page, or a log page ("RCRD"), protected by the sequence number.
  static std::vector<uint8_t> RestartPage(uint16_t sequence = 3);
  static std::vector<uint8_t> LogPage(uint16_t sequence = 5);
  // A 4096-byte INDX block at the VCN whose entries name `parent`, one entry per name.
  static std::vector<uint8_t> IndexBlock(uint64_t parent, int64_t vcn, const std::vector<std::u16string>& names,
                                         uint16_t sequence = 7);
  // Mapping pairs of one run (and the terminator).
  static std::vector<uint8_t> Pairs(int64_t lcn, int64_t length);
  // A hidden system file record (the fifteen names of NTFS) whose unnamed $DATA is one run.
  static std::vector<uint8_t> SystemFile(const std::u16string& name, uint32_t number, int64_t lcn, int64_t clusters,
                                         int64_t dataSize, size_t recordSize = 1024);
  // An ordinary file in folder `parent` with one run of data, or resident data when clusters is 0.
  static std::vector<uint8_t> PlainFile(const std::u16string& name, uint32_t number, uint64_t parent, int64_t lcn,
                                        int64_t clusters, int64_t dataSize, bool inUse = true);
  // A folder record with an $INDEX_ROOT naming `self` as the entries' parent and a non-resident
  // $INDEX_ALLOCATION of one run of `clusters` clusters at lcn; `indexBytes` its initialized size.
  static std::vector<uint8_t> FolderWithIndex(const std::u16string& name, uint32_t number, uint64_t parent,
                                              int64_t lcn, int64_t clusters, int64_t indexBytes);

 private:
  std::vector<uint8_t> bytes_;
  int sectorSize_;
};

}  // namespace testsupport
