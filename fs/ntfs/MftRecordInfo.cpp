/*
 * Turns parsed MFT records into two small values: where the MFT of a volume lies, and the
 * directory flag, parent and location of one record. CreateMftInfo and the other Init methods end
 * in the three-argument InitFromMftRecord, which stores values as it goes, so the object is ready
 * for use only once that has returned true. Save and Load must keep the same order and widths,
 * since values are told apart by position alone.
 */
#include "fs/ntfs/MftRecordInfo.h"

#include "model/FileProperties.h"
#include "model/StreamIO.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"

bool CMftRecordInfo::InitFromMftRecord(const CNTFSRecordView& view, int64_t sector, int sectorSize) {
  int spc = 0;
  if (!DeriveRecordSectorsPerCluster(view, &spc, sectorSize) || spc == 0) return false;
  sectorsPerCluster_ = static_cast<uint8_t>(spc);
  // A size that is not a positive multiple of 512 counts as 512, which also keeps the division
  // below from dividing by zero.
  const int s = (sectorSize <= 0 || sectorSize % 512 != 0) ? 512 : sectorSize;
  const uint32_t perRecord = GetBytesAllocated(view.Record(), view.Length()) / static_cast<uint32_t>(s);
  // A 1024-byte record over 512-byte sectors gives 2, and a 4096-byte one over 4096-byte sectors
  // gives 1; a quotient of 0 keeps the value already held.
  if (perRecord >= 1) sectorsPerRecord_ = static_cast<uint8_t>(perRecord);
  CollectDataRuns(view, runs_, false, nullptr);
  record0Sector_ = sector;
  return !runs_.IsEmpty();
}

bool CMftRecordInfo::InitFromMftRecord(const CNTFSRecordView& view, int64_t sector) {
  return InitFromMftRecord(view, sector, NtfsSearchSectorSize.load());
}

bool CMftRecordInfo::InitFromRecordBuffer(uint8_t* record, size_t length, int64_t sector) {
  CNTFSRecordView view(record, length, false);
  if (!view.IsValid()) return false;
  return InitFromMftRecord(view, sector);
}

CMftRecordInfo* CMftRecordInfo::CreateMftInfo(const CNTFSRecordView& view, int64_t sector) {
  auto* info = new CMftRecordInfo;
  if (info->InitFromMftRecord(view, sector) && info->GetFirstLcn() != -1) return info;
  delete info;
  return nullptr;
}

void CMftRecordInfo::Save(IRSData* stream) const {
  WriteI64(stream, record0Sector_);
  WriteU8(stream, sectorsPerRecord_);
  WriteU8(stream, sectorsPerCluster_);
  runs_.SaveRuns(stream);
}

void CMftRecordInfo::Load(IRSData* stream) {
  record0Sector_ = ReadI64(stream);
  sectorsPerRecord_ = ReadU8(stream);
  sectorsPerCluster_ = ReadU8(stream);
  runs_.LoadRuns(stream);
}

// ---------------------------------------------------------------------------------------------

CCommonFileRecordInfo::~CCommonFileRecordInfo() { ReleaseProperties(); }

void CCommonFileRecordInfo::SetProperties(IFileProperties* properties) {
  // Setting the pointer already held releases nothing, so the object stays alive while it is
  // stored here.
  if (properties_ && properties_ != properties) properties_->Release();
  properties_ = properties;
}

void CCommonFileRecordInfo::ReleaseProperties() {
  if (properties_) properties_->Release();
  properties_ = nullptr;
}

bool CCommonFileRecordInfo::FillFromView(const CNTFSRecordView& view, int64_t location) {
  if (!view.IsValid()) return false;
  directory_ = view.IsDirectory();
  if (view.HasRecordNumber()) recordNumber_ = view.GetRecordNumber();
  FileNameInfo first, second;
  const bool hasFirst = ReadFileNameInfo(view.FindAttribute(ATTR_FILE_NAME, 0), first);
  const bool hasSecond = ReadFileNameInfo(view.FindAttribute(ATTR_FILE_NAME, 1), second);
  // The second name is asked first: parents 7 and 40 give 40, while 7 and 3 give 7.
  if (hasSecond && second.parent >= kRootFolderRecord)
    parent_ = second.parent;
  else if (hasFirst && first.parent >= kRootFolderRecord)
    parent_ = first.parent;
  else
    parent_ = -1;
  location_ = location;
  return true;
}

bool CCommonFileRecordInfo::FillFromRecord(uint8_t* record, size_t length, int64_t location) {
  CNTFSRecordView view(record, length, false);
  return FillFromView(view, location);
}
