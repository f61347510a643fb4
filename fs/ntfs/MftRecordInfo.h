#pragma once
// Two small records shared by the NTFS searches and tree builder: where the MFT of a volume lies
// (CMftRecordInfo) and one MFT record met during a walk (CCommonFileRecordInfo).
//
// Stored form of CMftRecordInfo: record-0 sector (8), sectors per record (1), sectors per
// cluster (1), then the runs as CNTFSRunList::SaveRuns writes them.

#include <cstddef>
#include <cstdint>

#include "fs/ntfs/NTFSRunList.h"

class CNTFSRecordView;
class IFileProperties;
class IRSData;

class CMftRecordInfo {
 public:
  CMftRecordInfo() = default;

  // Sectors per cluster derived from the $MFT record (non-zero), its unnamed $DATA runs (not
  // empty), and sectors per record from the record's allocated size over the search sector
  // size when that gives at least 1 (so 4096-byte records are not taken for two sectors).
  bool InitFromMftRecord(const CNTFSRecordView& view, int64_t sector);
  bool InitFromMftRecord(const CNTFSRecordView& view, int64_t sector, int sectorSize);
  // A view of the buffer made in place; false for an invalid record.
  bool InitFromRecordBuffer(uint8_t* record, size_t length, int64_t sector);
  // Null unless InitFromMftRecord succeeds and VCN 0 of the runs has an LCN.
  static CMftRecordInfo* CreateMftInfo(const CNTFSRecordView& view, int64_t sector);

  int64_t GetRecord0Sector() const { return record0Sector_; }
  int64_t GetFirstLcn() const { return runs_.VcnToLcn(0); }
  uint8_t GetSectorsPerCluster() const { return sectorsPerCluster_; }
  uint8_t GetSectorsPerRecord() const { return sectorsPerRecord_; }
  const CNTFSRunList& GetRuns() const { return runs_; }
  CNTFSRunList& GetRuns() { return runs_; }
  void CopyRunsTo(CNTFSRunList& other) const { runs_.CopyTo(other); }
  void Save(IRSData* stream) const;
  void Load(IRSData* stream);

 private:
  int64_t record0Sector_ = -1;
  CNTFSRunList runs_;
  uint8_t sectorsPerRecord_ = 2;
  uint8_t sectorsPerCluster_ = 0;
};

class CCommonFileRecordInfo {
 public:
  CCommonFileRecordInfo() = default;
  ~CCommonFileRecordInfo();
  CCommonFileRecordInfo(const CCommonFileRecordInfo&) = delete;
  CCommonFileRecordInfo& operator=(const CCommonFileRecordInfo&) = delete;

  // Directory flag, trusted record number, parent from the first two $FILE_NAME of this record
  // (the second's when it is 5 or more, else the first's when 5 or more, else -1), location.
  bool FillFromView(const CNTFSRecordView& view, int64_t location);
  bool FillFromRecord(uint8_t* record, size_t length, int64_t location);

  bool IsDirectory() const { return directory_; }
  int64_t GetLocation() const { return location_; }
  int64_t GetParent() const { return parent_; }
  void SetParent(int64_t parent) { parent_ = parent; }
  int64_t GetRecordNumber() const { return recordNumber_; }
  void SetRecordNumber(int64_t number) { recordNumber_ = number; }
  IFileProperties* GetProperties() const { return properties_; }
  // Takes over one reference; a reference held before is released.
  void SetProperties(IFileProperties* properties);
  void ReleaseProperties();

 private:
  bool directory_ = false;
  int64_t location_ = 0;
  int64_t parent_ = -1;
  IFileProperties* properties_ = nullptr;
  int64_t recordNumber_ = -1;
};
