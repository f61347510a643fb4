// Fuzz entry point: one FILE record through every reader that works on a record in memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/DataRunList.h"
#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/MftRecordInfo.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "fs/ntfs/NTFSFileProperties.h"

namespace {
// Runs the attribute readers without checking their results: a crash, a sanitizer report or a hang
// is what counts here. The caller keeps the view alive, because the attributes it hands out lie in
// its record.
void Attributes(const CNTFSRecordView& view) {
  for (uint32_t type : {ATTR_STANDARD_INFORMATION, ATTR_ATTRIBUTE_LIST, ATTR_FILE_NAME, ATTR_VOLUME_NAME, ATTR_DATA,
                        ATTR_INDEX_ROOT, ATTR_INDEX_ALLOCATION, ATTR_LOGGED_UTILITY_STREAM}) {
    const int n = view.CountAttributes(type);
    // The bound is inclusive so that the lookup is also asked for an index one past the last: with
    // a count of 2 it tries 0, 1 and 2, and with 0 it still tries 0.
    for (int i = 0; i <= n; ++i) {
      const NtfsAttribute a = view.FindAttribute(type, i);
      if (!a) continue;
      (void)AttrValueLength(a), (void)AttrFirstVcn(a), (void)AttrLastVcn(a), (void)AttrInitializedSize(a);
      (void)AttrResidentValue(a), (void)AttrMappingPairs(a);
      StandardInformation si;
      ReadStandardInformation(a, si);
      FileNameInfo fn;
      if (ReadFileNameInfo(a, fn)) NtfsNameToUtf8(fn.name, fn.nameLength);
      CompareFileName(a, u"$MFT");
      CNTFSRunList runs;
      DecodeAttributeRuns(a, runs);
      GetAttributeClusterCount(a);
      DeriveAttributeSectorsPerCluster(a);
      int64_t size = 0, vcn = 0;
      CollectExtentRuns(a, runs, &size, &vcn);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // libFuzzer forbids changing its input, while fixups are written into the record, so the work is
  // done on a private copy.
  std::vector<uint8_t> record(data, data + size);
  const std::vector<uint8_t> original = record;
  // Results are ignored on purpose: later readers also get records that these checks reject.
  IsValidFileRecordHeader(record.data(), record.size());
  CheckFixups(record.data(), record.size());
  IsValidFileRecord(record.data(), record.size());
  if (record != original) abort();  // the test must leave the buffer as it found it
  IsSystemFile(record.data(), record.size());
  IsMftRecord(record.data(), record.size());
  IsFolderWithIndexAllocation(record.data(), record.size());
  HasAttributeList(record.data(), record.size());
  {
    // With false the view fixes the buffer in place; its destructor must run before the comparison
    // below.
    CNTFSRecordView view(record.data(), record.size(), false);
    Attributes(view);
    GetSystemFileNumber(view);
    IsSystemFileRecord(view);
    CNTFSRunList runs;
    int64_t dataSize = 0;
    // True also compares clusters with the VCN range: an uncompressed extent of 2 clusters
    // claiming VCNs 0 to 15 fails here but passes with false.
    CollectDataRuns(view, runs, true, &dataSize);
    CollectDataRuns(view, runs, false, &dataSize);
    int spc = 0;
    DeriveRecordSectorsPerCluster(view, &spc);
    delete CMftRecordInfo::CreateMftInfo(view, 0);
  }
  if (record != original) abort();  // views undo what they did
  CCommonFileRecordInfo info;
  info.FillFromRecord(record.data(), record.size(), 0);
  CMftRecordInfo mft;
  mft.InitFromRecordBuffer(record.data(), record.size(), 0);
  char label[81] = {};
  ReadVolumeName(record.data(), label, record.size());
  ExtensionRecordList entries;
  // Takes the raw input as the list itself, so entries are reached without a valid record around
  // them.
  ParseAttributeListEntries(data, size, entries);
  CNTFSFileRecord file(record.data(), record.size(), 0, nullptr, nullptr);
  int64_t parent = -1;
  CNTFSFileProperties* p = BuildNtfsFileProperties(0, file, 4096, &parent);
  if (p) {
    FixSizeFromRuns(p, 8);
    // The run list belongs to the caller, whereas the properties object is given up through
    // Release.
    delete p->CreateDataRunList();
    p->Release();
  }
  {
    // Starts from the untouched bytes, since this variant fixes all eight strides of a 4096-byte
    // record, not just two, and nothing undoes it.
    std::vector<uint8_t> copy = original;
    ApplyFixupsToCopy(copy.data(), copy.size());
  }
  return 0;
}
