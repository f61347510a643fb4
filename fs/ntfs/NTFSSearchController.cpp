/*
 * Finds NTFS volumes on a device by looking at each sector of the blocks handed to it, and turns
 * FILE records into nodes for found files. BeginSearch sets up the collectors, AnalyzeSectors must
 * then get the blocks in ascending order, since records cut by a block's end wait for the next
 * one, and EndSearch scores the candidates and frees the scan state. Boot sectors, folder indexes,
 * log pages and MFT records all feed one shared candidate set. BeginBlock and PrescanSectors can
 * make nodes ahead on other threads. The MFT descriptions and record runs outlive the scan, to
 * build trees, reread records and be saved.
 */
#include "fs/ntfs/NTFSSearchController.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "fs/ntfs/AttributeList.h"
#include "fs/ntfs/CheckedMath.h"
#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "fs/ntfs/NTFSFileProperties.h"
#include "fs/ntfs/NTFSTreeBuilder.h"
#include "model/FileNode.h"
#include "model/FoundFileIndex.h"
#include "model/IDirecotryTreeBuilder.h"
#include "model/RawTreeBuilder.h"
#include "model/StreamIO.h"
#include "platform/Log.h"
#include "storage/CarefulRead.h"
#include "storage/ScanSettings.h"
#include "storage/SectorPrefetch.h"
#include "storage/StorageDevice.h"

namespace {

// Partition keys of boot-sector candidates: unique for the process, never 0.
std::atomic<uint32_t> g_partitionKey{0};

// Writes a debugging line when the scope took more than 30 ms; the clock is read only when
// the debugging channel is on.
class CScopeTimer {
 public:
  // Keeps the pointer, not a copy, so the label must outlive the scope; the callers here pass
  // literals.
  CScopeTimer(const char* label, int64_t sector) : label_(label), sector_(sector), on_(DebugEnabled()) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  ~CScopeTimer() {
    if (!on_) return;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    if (ms > 30) DebugTrace("%s curSector %" PRId64 " dwElapsedTime %u \n", label_, sector_, static_cast<unsigned>(ms));
  }
  // A copy would write the same line a second time from its own destructor.
  CScopeTimer(const CScopeTimer&) = delete;
  CScopeTimer& operator=(const CScopeTimer&) = delete;

 private:
  const char* label_;
  int64_t sector_;
  bool on_;
  std::chrono::steady_clock::time_point start_;
};

// The parameter is an array of five chars, so only a four-letter literal with its terminator
// compiles. The first letter becomes the lowest byte, the same order FirstFourBytes uses, so
// Magic("FILE") is 0x454C4946 whatever the byte order of the host.
constexpr uint32_t Magic(const char (&tag)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) | static_cast<uint32_t>(static_cast<uint8_t>(tag[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(tag[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(tag[3])) << 24;
}
constexpr uint32_t kFileMagic = Magic("FILE");
constexpr uint32_t kIndxMagic = Magic("INDX");
constexpr uint32_t kRstrMagic = Magic("RSTR");

uint32_t FirstFourBytes(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Accepts powers of two from 512 to 65536; a missing device or any other answer, such as 520,
// gives 512. Later code divides by this size and relies on it being nonzero.
int UsableSectorSize(IStorageDevice* device) {
  const int s = device ? device->GetSectorSize() : 0;
  return s >= 512 && s <= 65536 && (s & (s - 1)) == 0 ? s : 512;
}

// Counts from disk or device are unsigned 64-bit while sector arithmetic here is signed; a huge
// count saturates instead of turning negative.
int64_t ClampToInt64(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(v);
}

}  // namespace

ICompleteFileSystemSearchController* CreateNTFSSearchController(IProgress*) { return new CNTFSSearchController(); }

void InstallNtfsCompleteSearch() { SetCompleteSearchFactory(COMPLETE_SLOT_NTFS, &CreateNTFSSearchController); }

CNTFSSearchController::CNTFSSearchController() = default;

// The controller owns the candidates and MFT descriptions as raw pointers. The scan state goes
// first, because the collectors were given pointers to these containers through their context.
CNTFSSearchController::~CNTFSSearchController() {
  FreeScanState();
  for (CMftRecordInfo* m : MftInfos_) delete m;
  MftInfos_.clear();
  for (CSearchedNTFSPartitionInfo* c : Candidates_) delete c;
  Candidates_.clear();
}

// Drops what only the running scan needs. Candidates_, MftInfos_ and RecordRuns_ are left alone,
// because tree building, rereading and saving use them after EndSearch has called this.
void CNTFSSearchController::FreeScanState() {
  Buffer.clear();
  // clear() alone would keep the block-sized allocation.
  Buffer.shrink_to_fit();
  AttrDefCollector.reset();
  UpCaseCollector.reset();
  LogFileCollector_.reset();
  MftTracker_.reset();
  MftPairs.clear();
  MftMirrInfos.clear();
  FolderRecords.clear();
  IndexRecords.clear();
  FileSamples_.Clear();
  for (int part = 0; part < kPrescanParts; ++part) DropPreMade(part);
}

// Destroys the nodes nobody took. FoundFileNode leaves a null behind when it hands a node over, so
// a node given to the tree is not destroyed here.
void CNTFSSearchController::DropPreMade(int part) {
  for (PreMadeNode& m : preMade_[part])
    if (m.node) DestroyFileNode(m.node);
  preMade_[part].clear();
}

// Making a found file's node from its record is most of this search's work on a disk of many
// files, and each record makes its own: a first pass makes them, a part of the block on each
// thread, for AnalyzeSectors to take in order (FoundFileNode). What the first pass cannot see
// the same (a record cut by the block's end or by a part handed to AnalyzeSectors) is made there.
// The analysis begins beside the parts and waits only for the part of the record it is at, so
// that a block costs the slowest part plus the analysis of its last records, not every part
// plus the whole analysis.
int CNTFSSearchController::PrescanParts() { return Device && MftTracker_ && TreeBuilder ? kPrescanParts : 0; }

// Must run before the parts of a block start and after those of the last block have ended, since
// it resets the flags and lists they write. Once a block is begun with parts, PrescanSectors has
// to be called for each of them, or FoundFileNode waits forever on a flag that is never set.
void CNTFSSearchController::BeginBlock(uint64_t firstSector, uint64_t sectorCount, int parts) {
  // The block before was analysed to its end and its parts ended: its nodes not taken go now.
  for (int part = 0; part < kPrescanParts; ++part) {
    DropPreMade(part);
    partEnded_[part].store(false, std::memory_order_relaxed);
  }
  blockFirst_ = firstSector;
  blockCount_ = sectorCount;
  // Any count other than kPrescanParts turns nodes made ahead off for this block: blockParts_ of 0
  // makes PrescanSectors return early and FoundFileNode build each node itself.
  blockParts_ = parts == kPrescanParts ? parts : 0;
}

// Runs beside AnalyzeSectors and the other parts. It writes only the list and flag of its own
// part, and of RecordScratch it reads just the size, because the analysis uses those bytes at the
// same time.
void CNTFSSearchController::PrescanSectors(uint64_t firstSector, uint64_t sectorCount, int part) {
  // Checked before the guard below is made, as the guard holds a reference to partEnded_[part].
  if (part < 0 || part >= kPrescanParts) return;
  // However the part ends, the analysis waiting for it goes on.
  struct EndPart {
    std::atomic<bool>& ended;
    ~EndPart() {
      // The release store pairs with the acquire wait in FoundFileNode: whoever sees the flag set
      // also sees the complete list. The guard stands before the early returns, so a part that
      // does nothing still wakes its waiter.
      ended.store(true, std::memory_order_release);
      ended.notify_all();
    }
  } endPart{partEnded_[part]};
  // Only a block begun in parts is analysed with nodes made ahead (FoundFileNode).
  if (blockParts_ == 0) return;
  if (!Device || !MftTracker_ || !bAddFoundFiles || sectorCount == 0 || RecordScratch.empty()) return;
  const uint64_t S = static_cast<uint64_t>(SectorSize);
  if (sectorCount > (uint64_t{1} << 30) / S) return;
  const uint8_t* data = Device->GetCachedSectors(firstSector, sectorCount);
  if (!data) return;
  // Neighbouring parts share the same rounded bound, so no sector is skipped or done twice. Were
  // there 4 parts, 10 sectors would split into [0,2), [2,5), [5,7) and [7,10).
  const uint64_t from = sectorCount * static_cast<uint64_t>(part) / kPrescanParts;
  const uint64_t to = sectorCount * static_cast<uint64_t>(part + 1) / kPrescanParts;
  const size_t R = RecordScratch.size();
  for (uint64_t i = from; i < to; ++i) {
    const uint8_t* p = data + i * S;
    if (FirstFourBytes(p) != kFileMagic) continue;
    // The length AnalyzeBlock gives the record when the block comes whole.
    const size_t len = static_cast<size_t>(std::min<uint64_t>(16, sectorCount - i) * S);
    const size_t n = std::min(len, R);
    if (n < 1024 || !IsValidFileRecordHeader(p, n)) continue;
    const int64_t s = static_cast<int64_t>(firstSector + i);
    // The loop ascends, so the list is sorted by sector, which the binary search in FoundFileNode
    // needs. A null node is stored too: it says that this record makes none, and the work is not
    // repeated.
    preMade_[part].push_back({s, p, n, MakeFileNode(p, n, s, nullptr, nullptr)});
  }
}

// Gives the caller ownership of the node of the record that AnalyzeRecord currently has in
// rawRecord_ and rawLength_, or null when the record makes none. Outside the current block, or
// without a match in the list, the node is made on the spot.
CFileNode* CNTFSSearchController::FoundFileNode(int64_t s) {
  const auto at = static_cast<uint64_t>(s);
  if (blockParts_ != 0 && at >= blockFirst_ && at - blockFirst_ < blockCount_) {
    // The parts may still run: only the one that covers s is looked at, once it has ended.
    const uint64_t i = at - blockFirst_;
    // Finds the part with the same rounded bounds PrescanSectors uses. With 10 sectors in 4 parts,
    // i = 5 passes the bounds 2 and 5 and stops before 7, which gives part 2.
    int part = 0;  // part p holds [count * p / parts, count * (p + 1) / parts)
    while (part + 1 < blockParts_ && blockCount_ * static_cast<uint64_t>(part + 1) / blockParts_ <= i) ++part;
    partEnded_[part].wait(false, std::memory_order_acquire);
    // A node made ahead from the same bytes at the same length is the node this record makes.
    std::vector<PreMadeNode>& list = preMade_[part];
    auto it = std::lower_bound(list.begin(), list.end(), s,
                               [](const PreMadeNode& m, int64_t v) { return m.sector < v; });
    // Comparing the address as well as the sector turns away a node made from other memory: a
    // record joined in fileHold_, or a block that had to be read into Buffer, has a different
    // address and is made anew.
    if (it != list.end() && it->sector == s && it->record == rawRecord_ && it->length == rawLength_)
      return std::exchange(it->node, nullptr);
  }
  return MakeFileNode(rawRecord_, rawLength_, s, nullptr, nullptr);
}

// The list gets borrowed pointers; the candidates stay owned by this controller and die with it.
int CNTFSSearchController::GetSearchedPartitions(SearchedPartitionList& partitions) {
  for (CSearchedNTFSPartitionInfo* c : Candidates_) partitions.push_back(c);
  return 1;
}

// Resets the scan state and builds the collectors, which share Candidates_ and Marker through the
// context. Without a device nothing is built, and AnalyzeSectors then returns at once because
// MftTracker_ is null.
void CNTFSSearchController::BeginSearch() {
  if (!Device) return;
  FreeScanState();
  // Set before the context and the scratch buffer, which both take their size from it.
  SectorSize = UsableSectorSize(Device);
  DeviceSectors = Device->GetTotalSectors();
  NtfsSearchSectorSize = SectorSize;
  NtfsEvidenceContext context{&Candidates_, &Marker, Device, DeviceSectors, SectorSize};
  AttrDefCollector = std::make_unique<CNTFSAttrDefCollector>();
  UpCaseCollector = std::make_unique<CNTFSUpCaseCollector>();
  LogFileCollector_ = std::make_unique<CNTFSLogFileCollector>(context);
  MftTracker_ = std::make_unique<CMftRecordTracker>(context, MftInfos_, MftMirrInfos, MftPairs);
  LogFileCollector_->SetDeviceSectors(DeviceSectors);
  MftTracker_->SetDeviceSectors(DeviceSectors);
  // Room for one record: 1024 bytes on sectors of 512, a whole sector on larger ones. This size
  // also caps the length at which AnalyzeRecord and PrescanSectors look at a record.
  RecordScratch.assign(static_cast<size_t>(std::max(1024, SectorSize)), 0);
  // -1 means that nothing is held. A record half kept from an earlier search must not be joined to
  // the first sector of this one.
  fileHeldSector_ = -1;
  indexHeldSector_ = -1;

  if (!TreeBuilder) return;
  CFileSystemNode* root = NewFileSystemNode();
  CNTFSFileProperties* properties = CreateNTFSFileProperties();
  SetNtfsFolderProperties(properties, "NTFS");
  root->SetProperties(properties);
  root->SetFileSystemInfo(0, 0);
  root->SetFileSystemType(FS_NTFS);
  root->SetNodeId(kRootFolderRecord);
  // The tree owns the root once it accepts it; a refused root is still ours to delete.
  if (!TreeBuilder->AddFileSystemNode(root)) DeleteFileNode(root);
}

int CNTFSSearchController::AnalyzeSectors(uint64_t firstSector, uint64_t sectorCount) {
  if (!Device || !MftTracker_ || sectorCount == 0) return 1;
  const uint64_t S = static_cast<uint64_t>(SectorSize);
  // A block is what the deep scan reads at once; anything near this size is no block.
  if (sectorCount > (uint64_t{1} << 30) / S) return 1;
  const uint8_t* data = Device->GetCachedSectors(firstSector, sectorCount);
  if (!data) {
    const size_t bytes = static_cast<size_t>(sectorCount * S);
    Buffer.assign(bytes, 0);
    // A block that cannot be read whole is read again, finer: only what fails alone is analysed
    // as zeros, never as what a device left behind.
    ReadSectorsFiner(Device, Buffer.data(), firstSector, sectorCount);
    data = Buffer.data();
  }
  AnalyzeBlock(data, firstSector, sectorCount);
  return 1;
}

// Sends each sector to the check its first bytes call for, in ascending order, as the held records
// and the MFT tracker depend on neighbours arriving in sequence. The collectors that compare whole
// sector images then get the block in one piece.
void CNTFSSearchController::AnalyzeBlock(const uint8_t* data, uint64_t first, uint64_t count) {
  const size_t S = static_cast<size_t>(SectorSize);
  const bool bootSectors = GetScanSettings().bAnalyzeBootSectors != 0;
  // Nearly every sector is none of the structures looked for: its first bytes turn it away
  // before any check that reads further, and a sector that is no FILE record reaches the MFT
  // tracker only while the tracker has something open.
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t s = static_cast<int64_t>(first + i);
    PrefetchSectorAhead(data, i, count, S);
    const uint8_t* p = data + i * S;
    // Up to 16 sectors from here, but never past the block. In a block of 2048 sectors of 512
    // bytes, sector 2045 gets 3 sectors, 1536 bytes, which is enough for a FILE record and too
    // short for a 4096-byte INDX block.
    const size_t len = static_cast<size_t>(std::min<uint64_t>(16, count - i)) * S;
    const uint32_t magic = FirstFourBytes(p);
    // The OEM name "NTFS    " is matched without regard to case.
    if ((p[3] == 'N' || p[3] == 'n') && IsValidNTFSBootSector(p, S)) {
      if (bootSectors) {
        CScopeTimer timer("AnalyzeNTFSDBRSector", s);
        AnalyzeNTFSDBRSector(s, p);
      }
    } else if (magic == kRstrMagic && IsRestartPage(p, len)) {
      CScopeTimer timer("AnalyzeRSTRRecord", s);
      LogFileCollector_->AnalyzeRSTRRecord(s, p, len);
    } else if (magic == kIndxMagic || indexHeldSector_ >= 0) {
      AnalyzeIndexStep(s, p, len);
    }
    // Separate from the chain above: the second half of a held FILE record can look like anything,
    // even like one of those structures, and must still be joined.
    if (magic == kFileMagic || fileHeldSector_ >= 0)
      AnalyzeNTFSFileRecordSector(s, p, len);
    else if (!MftTracker_->IsIdle())
      MftTracker_->OfferRecord(s, nullptr);
  }
  // The image collectors keep their own lists, untouched by the checks above.
  AttrDefCollector->OfferSectors(static_cast<int64_t>(first), data, count, S);
  UpCaseCollector->OfferSectors(static_cast<int64_t>(first), data, count, S);
  LogFileCollector_->ScanLogPages(data, static_cast<int64_t>(first), static_cast<int64_t>(count));
}

// ---- Boot sectors ----

bool CNTFSSearchController::BootGeometryInDeviceSectors(const CNTFSDBR& dbr, int64_t* totalSectors, int* spc) const {
  // The boot sector counts in the volume's own sectors, which need not be the device's (a volume
  // of 4096-byte sectors imaged from a 4Kn disk into a 512-byte image, or the other way round).
  const int64_t bps = dbr.GetBytesPerSector();
  const int64_t S = SectorSize;
  const int64_t clusterBytes = bps * dbr.GetSectorsPerCluster();
  // A cluster must be a whole number of device sectors, or LCNs could not be turned into sectors.
  // Clusters of 512 bytes on a device of 4096-byte sectors are refused.
  if (S <= 0 || bps <= 0 || clusterBytes <= 0 || clusterBytes % S != 0) return false;
  *spc = static_cast<int>(clusterBytes / S);
  // With 4096-byte volume sectors on 512-byte device sectors the total is multiplied by 8,
  // saturating at INT64_MAX; the other way round it is divided by 8, rounding down.
  const int64_t T = ClampToInt64(dbr.GetTotalSectors());
  if (bps >= S) {
    *totalSectors = T > INT64_MAX / (bps / S) ? INT64_MAX : T * (bps / S);
  } else {
    *totalSectors = T / (S / bps);
  }
  return true;
}

// Builds a candidate that starts at the given sector, or returns null when the geometry does not
// fit. A negative start is how AnalyzeNTFSDBRSector says that the backup reading would begin
// before the device.
std::unique_ptr<CSearchedNTFSPartitionInfo> CNTFSSearchController::MakeBootSectorCandidate(const CNTFSDBR& dbr,
                                                                                           int64_t start,
                                                                                           uint32_t flag) {
  if (start < 0) return nullptr;
  int64_t T = 0;
  int spc = 0;
  if (!BootGeometryInDeviceSectors(dbr, &T, &spc)) return nullptr;
  const int64_t left = ClampToInt64(DeviceSectors) - start;
  // A volume that claims to run past the device is cut at its end. A start beyond the end makes
  // the remainder negative, and the next check refuses it.
  const int64_t W = T < left ? T : left;
  if (W <= 7) return nullptr;
  if (spc <= 0) return nullptr;
  auto c = std::make_unique<CSearchedNTFSPartitionInfo>(SectorSize);
  c->Flags = flag;
  c->FileSystemType = FS_NTFS;
  c->SectorsPerCluster = spc;
  c->PartitionKey = g_partitionKey.fetch_add(1) + 1;
  c->DataStartSector = start;
  c->VolumeSerial = static_cast<int64_t>(dbr.GetSerialNumber());
  c->ClusterCount = W / spc;
  // Rounded down to whole clusters: 1003 sectors at 8 per cluster give 125 clusters and 1000
  // sectors.
  c->SectorCount = c->ClusterCount * spc;
  return c;
}

// Tells whether a candidate equal to b already speaks for the same volume: by the same size and
// serial, or by a primary boot sector at that start. Every equal candidate gets the backup flag,
// even when the answer is 0.
int CNTFSSearchController::IsBackupDBR(const CSearchedNTFSPartitionInfo& b) {
  CScopeTimer timer("IsBackupDBR(__int64 i64CurSector, CNTFSDBR *pDBR)", 0);
  int result = 0;
  Marker.ForEachEqual(b, [&](CSearchedNTFSPartitionInfo& e) {
    if ((e.SectorCount == b.SectorCount && e.VolumeSerial == b.VolumeSerial) || (e.Flags & PrimaryBootSector))
      result = 1;
    e.Flags |= BackupBootSector;
  });
  return result;
}

// Gives a size to equal candidates that have none so far, such as ones found through evidence that
// carries no volume size. A size already set is kept.
void CNTFSSearchController::AdjustPartitionSizeAccordingtoDBR(const CSearchedNTFSPartitionInfo& b) {
  CScopeTimer timer("AdjustPartitionSizeAccordingtoDBR", 0);
  Marker.ForEachEqual(b, [&](CSearchedNTFSPartitionInfo& e) {
    if (e.SectorCount == 0) {
      e.SectorCount = b.SectorCount;
      e.ClusterCount = b.ClusterCount;
    }
  });
}

// One boot sector has two readings, the primary at its own start or the backup behind the end of a
// volume. If no earlier candidate confirms the backup reading, both become candidates and later
// evidence has to tell them apart.
void CNTFSSearchController::AnalyzeNTFSDBRSector(int64_t s, const uint8_t* p) {
  CNTFSDBR dbr;
  if (!dbr.SetData(p, static_cast<size_t>(SectorSize))) return;
  int64_t T = 0;
  int spc = 0;
  if (!BootGeometryInDeviceSectors(dbr, &T, &spc)) return;
  // Read as the backup at the end of a partition that began T sectors earlier.
  if (auto b = MakeBootSectorCandidate(dbr, T <= s ? s - T : -1, BackupBootSector)) {
    if (IsBackupDBR(*b)) {
      // The primary met earlier made a backup reading of its own, T sectors before it: that
      // reading was wrong, as this sector shows.
      b->DataStartSector = b->DataStartSector >= T ? b->DataStartSector - T : -1;
      if (b->DataStartSector >= 0) Marker.Apply(*b, 0, BackupBootSector);
      return;
    }
    AdjustPartitionSizeAccordingtoDBR(*b);
    Candidates_.insert(b.release());
  }
  if (auto c = MakeBootSectorCandidate(dbr, s, PrimaryBootSector)) Candidates_.insert(c.release());
}

// ---- INDX blocks ----

void CNTFSSearchController::AnalyzeIndexStep(int64_t s, const uint8_t* p, size_t len) {
  const size_t S = static_cast<size_t>(SectorSize);
  if (indexHeldSector_ >= 0) {
    const int64_t held = indexHeldSector_;
    const int64_t end = held + indexHeldSectors_;
    if (s >= held && s < end) return;
    indexHeldSector_ = -1;
    if (s == end) {
      // With 3 sectors of 512 bytes held, 1536 bytes are there and 2560 are missing. If the scan
      // jumped or the next block is too short, the held part is dropped and this sector is
      // examined on its own.
      const size_t missing = 4096 - indexHeldBytes_;
      if (len >= missing) {
        std::memcpy(indexHold_ + indexHeldBytes_, p, missing);
        AnalyzeIndexBlock(held, indexHold_, 4096);
        return;
      }
    }
  }
  // With sectors of 4096 bytes or more len never falls below 4096, so nothing is ever held.
  if (len < 4096 && std::memcmp(p, "INDX", 4) == 0) {
    std::memcpy(indexHold_, p, len);
    indexHeldBytes_ = len;
    indexHeldSector_ = s;
    indexHeldSectors_ = static_cast<int64_t>(len / S);
    return;
  }
  AnalyzeIndexBlock(s, p, len);
}

// True when an equal candidate existed and was strengthened; the caller inserts its own only on
// false. RepeatCount separates a start that several index blocks agree on from a single chance
// hit, which EndSearch may drop.
bool CNTFSSearchController::MergeFolderCandidate(const CSearchedNTFSPartitionInfo& c) {
  return Marker.ForEachEqual(c, [](CSearchedNTFSPartitionInfo& e) {
    e.Flags |= FolderIndex;
    e.RepeatCount += 1;
  });
}

// Pairs an INDX block with the folder records of the same record number seen so far. The folder's
// runs turn the block's VCN into an LCN; at sector 10048 with LCN 1000 and 8 sectors per cluster,
// the volume would start at 10048 - 8000 = 2048.
void CNTFSSearchController::AnalyzeIndexBlock(int64_t s, const uint8_t* p, size_t len) {
  if (std::memcmp(p, "INDX", 4) != 0 || !IsValidIndexRecord(p, len)) return;
  std::unique_ptr<CIndexRecordInfo> info = MakeIndexRecordInfo(s, p, len);
  if (!info) return;
  auto range = FolderRecords.equal_range(info->ParentRecordNumber);
  for (auto it = range.first; it != range.second; ++it) {
    const CFolderRecordInfo& f = *it->second;
    const int64_t l = f.VcnToLcn(info->Vcn);
    // The VCN lies in a sparse run or outside this folder's runs, so the block cannot belong to
    // this folder. Record numbers repeat across volumes, so the other folders are still tried.
    if (l == -1) continue;
    auto c = MakeNtfsCandidate(s, l, f.SectorsPerCluster, FolderIndex, DeviceSectors, SectorSize);
    if (c && !MergeFolderCandidate(*c)) Candidates_.insert(c.release());
  }
  const int64_t parent = info->ParentRecordNumber;
  // Kept even after a match or without one: a folder record further on in the scan pairs with it
  // in BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation, so the order of the two
  // on disk does not matter.
  IndexRecords.emplace(parent, std::move(info));
}

// ---- FILE records ----

void CNTFSSearchController::AnalyzeNTFSFileRecordSector(int64_t s, const uint8_t* p, size_t len) {
  if (fileHeldSector_ >= 0) {
    const int64_t held = fileHeldSector_;
    // Cleared before the test, so a gap in the scan drops the held half and the present sector is
    // then judged by itself.
    fileHeldSector_ = -1;
    if (s == held + 1) {
      std::memcpy(fileHold_ + 512, p, 512);
      AnalyzeRecord(held, fileHold_, 1024);
      return;
    }
  }
  if (len < 1024) {
    if (IsValidFileRecordHeader(p, len)) {
      std::memcpy(fileHold_, p, 512);
      fileHeldSector_ = s;
      return;
    }
    // The tracker hears of sectors without a record too, as null, so that it can follow where a
    // series of records breaks off.
    MftTracker_->OfferRecord(s, nullptr);
    return;
  }
  AnalyzeRecord(s, p, len);
}

// Applies the fixups, lets the tracker see the record first, then passes it to the one handler
// that fits. Each path offers the sector to the tracker exactly once.
void CNTFSSearchController::AnalyzeRecord(int64_t s, const uint8_t* p, size_t len) {
  const size_t R = RecordScratch.size();
  const size_t n = std::min(len, R);
  if (n < 1024 || !IsValidFileRecordHeader(p, n)) {
    MftTracker_->OfferRecord(s, nullptr);
    return;
  }
  CScopeTimer timer("AnalyzeNTFSFileRecordSector begin", s);
  // The block is shared and read-only: the fixups go onto a private copy.
  std::memcpy(RecordScratch.data(), p, n);
  CNTFSRecordView view(RecordScratch.data(), n, false);
  MftTracker_->OfferRecord(s, &view);
  if (!view.IsValid()) return;
  // The bytes as read, before fixups: MakeFileNode makes its own copy and fixes that, and
  // FoundFileNode compares this address with the nodes made ahead. Both fields are reset below
  // because the block is not ours to keep.
  rawRecord_ = p;
  rawLength_ = n;
  if (IsFolderWithIndexAllocation(view.Record(), view.Length())) {
    CScopeTimer folderTimer("AnalyzeFolderFileRecordHavingIndexAllocation", s);
    AnalyzeFolderFileRecordHavingIndexAllocation(s, view);
  } else if (IsLogFileRecord(view)) {
    LogFileCollector_->OfferRecord(s, view);
  } else if (IsAttrDefRecord(view)) {
    AttrDefCollector->OfferRecord(s, view);
  } else if (IsUpCaseRecord(view)) {
    UpCaseCollector->OfferRecord(s, view);
  } else {
    CScopeTimer ordinaryTimer("AnalyzeNTFSDBRSector", s);
    AnalyzeOrdinaryFileRecord(s, view);
  }
  rawRecord_ = nullptr;
  rawLength_ = 0;
}

void CNTFSSearchController::AnalyzeFolderFileRecordHavingIndexAllocation(int64_t s, const CNTFSRecordView& view) {
  std::unique_ptr<CFolderRecordInfo> f = MakeFolderRecordInfo(s, view);
  if (!f) return;
  const int64_t own = f->OwnRecordNumber;
  // Stored before pairing, so INDX blocks that come later find this folder. The map owns the
  // record, so the reference stays good after f has been moved from.
  const CFolderRecordInfo& folder = *FolderRecords.emplace(own, std::move(f))->second;
  BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation(folder);
  if (bAddFoundFiles)
    if (CFileNode* node = FoundFileNode(s)) OfferFoundFile(node);
  // A folder always opens a run of its own; an ordinary record two sectors later can still extend
  // that run.
  RecordRuns_.push_back({s, 1});
}

// The counterpart of AnalyzeIndexBlock, for INDX blocks that were met before their folder. The
// sector given to the candidate is that of the index block, not of the folder record, because the
// LCN belongs to the block.
void CNTFSSearchController::BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation(
    const CFolderRecordInfo& f) {
  CScopeTimer timer("BuildPartitionInfoAccordingtoFolderFileRecordHavingIndexAllocation", 0);
  auto range = IndexRecords.equal_range(f.OwnRecordNumber);
  for (auto it = range.first; it != range.second; ++it) {
    const CIndexRecordInfo& i = *it->second;
    const int64_t l = f.VcnToLcn(i.Vcn);
    if (l == -1) continue;
    auto c = MakeNtfsCandidate(i.Sector, l, f.SectorsPerCluster, FolderIndex, DeviceSectors, SectorSize);
    if (c && !MergeFolderCandidate(*c)) Candidates_.insert(c.release());
  }
}

void CNTFSSearchController::AnalyzeOrdinaryFileRecord(int64_t s, const CNTFSRecordView& view) {
  // An extension record holds only attributes that belong to another record, so it makes no file
  // of its own.
  if (view.IsExtensionRecord()) return;
  if (MftTracker_->IsFull(view)) return;
  if (LogFileCollector_->IsFull()) return;
  if (bAddFoundFiles)
    if (CFileNode* node = FoundFileNode(s)) OfferFoundFile(node);
  if (!ExtendRecordRun(s)) RecordRuns_.push_back({s, 1});
  MakeFileSample(view, s);
}

// A record continues the last run when it starts two sectors after the previous one: a run at
// sector 100 with 3 records accepts 106 and nothing else. Consecutive records thus cost one entry
// instead of one each.
bool CNTFSSearchController::ExtendRecordRun(int64_t s) {
  if (RecordRuns_.empty()) return false;
  CMftRecordRun& last = RecordRuns_.back();
  if (s != last.FirstSector + 2 * last.RecordCount) return false;
  last.RecordCount += 1;
  return true;
}

// Notes a file's name, the LCN of its first cluster and the sector of its record. EndSearch
// matches these samples against the files in FoundFileIndex for each candidate. Without a name,
// runs or a real first cluster there is nothing to compare, and no sample is made.
void CNTFSSearchController::MakeFileSample(const CNTFSRecordView& view, int64_t s) {
  FileNameInfo name;
  if (!ReadFileNameInfo(view.FindAttribute(ATTR_FILE_NAME, 0), name) || name.nameLength == 0) return;
  CNTFSRunList runs;
  if (!CollectDataRuns(view, runs, true, nullptr) || runs.IsEmpty()) return;
  const int64_t l = runs.VcnToLcn(0);
  if (l == -1) return;
  std::u16string wide(name.nameLength, u'\0');
  // The name is little-endian UTF-16 at a place that need not be aligned, so each unit is built
  // from two bytes.
  for (size_t i = 0; i < name.nameLength; ++i)
    wide[i] = static_cast<char16_t>(name.name[2 * i] | (name.name[2 * i + 1] << 8));
  CFileSample sample;
  if (sample.SetFromWideName(wide.data(), name.nameLength, l, s)) FileSamples_.Add(sample);
}

// Makes a node from unfixed record bytes, or null for records that are damaged, of the system or
// extensions. During the scan partition and mft are null, so there is no cluster size, no
// extension list, and the record number is what the record itself tells. RereadFileRecord calls it
// again with both once the volume is known.
CFileNode* CNTFSSearchController::MakeFileNode(const uint8_t* record, size_t length, int64_t s,
                                               CSearchedNTFSPartitionInfo* partition, const CMftRecordInfo* mft) {
  if (!record || length < 1024) return nullptr;
  // The view changes the bytes by its fixups, and the input may be the shared block that other
  // threads read.
  std::vector<uint8_t> fixed(record, record + length);
  CNTFSRecordView view(fixed.data(), length, false);
  if (!view.IsValid() || IsSystemFileRecord(view) || view.IsExtensionRecord()) return nullptr;
  CCommonFileRecordInfo info;
  if (!info.FillFromView(view, s)) return nullptr;
  std::unique_ptr<ExtensionRecordList> extensions;
  const int spc = partition ? partition->SectorsPerCluster : 0;
  if (partition && mft) {
    // The position in the MFT is preferred to the number in the record; -1 means the sector is in
    // no run, and the record's own number stays.
    const int64_t k = SectorToRecordNumber(s, *mft, partition->DataStartSector, spc);
    if (k != -1) info.SetRecordNumber(k);
    std::vector<uint8_t> raw(record, record + length);
    extensions = BuildExtensionRecordList(raw.data(), length, s, spc, partition->DataStartSector, Device,
                                          mft->GetRuns(), mft->GetSectorsPerRecord());
  }
  // Gets the raw bytes again, and only borrows the extension list, which passes to the properties
  // further down.
  CNTFSFileRecord fileRecord(record, length, s, Device, extensions.get());
  int64_t parent = -1;
  const int64_t clusterBytes = partition ? static_cast<int64_t>(SectorSize) * spc : 0;
  CNTFSFileProperties* properties = BuildNtfsFileProperties(s, fileRecord, clusterBytes, &parent);
  if (!properties) return nullptr;
  // A size still negative is worked out from the runs. Without a partition it stays negative, and
  // BuildFileDataRuns later takes that as a reason to reread the record.
  if (partition && properties->GetFileSize() < 0) FixSizeFromRuns(properties, spc);
  // 128 bits because sectors times sector size can exceed 64; the result is capped at INT64_MAX,
  // which also stands for having no device.
  const __int128 deviceBytes =
      Device ? static_cast<__int128>(Device->GetTotalSectors()) * Device->GetSectorSize() : __int128{INT64_MAX};
  if (!NtfsSizeWithinReach(properties, clusterBytes, deviceBytes > INT64_MAX ? INT64_MAX : static_cast<int64_t>(deviceBytes))) {
    properties->Release();
    return nullptr;
  }
  properties->SetExtensionRecords(extensions.release());
  CFileNode* node = NewFileNode();
  node->SetEntryLocation(s);
  node->SetProperties(properties);
  node->SetNodeId(info.GetRecordNumber());
  // The parent found while building the properties is used only when the record info has none.
  node->SetParentId(info.GetParent() != -1 ? info.GetParent() : parent);
  return node;
}

// Takes ownership: the node goes to the tree or is destroyed here, so callers must not touch it
// afterwards.
void CNTFSSearchController::OfferFoundFile(CFileNode* node) {
  if (!TreeBuilder) {
    DestroyFileNode(node);
    return;
  }
  int error = 0;
  if (!TreeBuilder->AddFoundFile(node, FS_FAMILY_NTFS, &error)) DestroyFileNode(node);
  // No tree of the family takes found files, and none comes later in the scan (the search adds
  // its own root once, at the start): every further node would only be made and destroyed.
  if (error == kNoTreeOfFamilyError) bAddFoundFiles = 0;
}

// ---- The end of the scan ----

int64_t CNTFSSearchController::ScoreCandidate(const CSearchedNTFSPartitionInfo& c) {
  int64_t score = 0;
  if (c.Flags & PrimaryBootSector) score += 10;
  if (c.Flags & BackupBootSector) score += 10;
  if (c.Flags & MftConfirmed) score += 30;
  if (c.Flags & MftRecordRun) score += 10;
  if (c.Flags & MftMirrRecordRun) score += 10;
  if (c.Flags & LogFileFirstRestart) score += 10;
  if (c.Flags & LogFileSecondRestart) score += 10;
  score += std::min<int64_t>(10, (c.UpCaseMatchedSectors / 256) * 10);
  score += std::min<int64_t>(10, (c.LogFileMatchedSectors / 10000) * 10);
  score += std::min<int64_t>(10, (c.AttrDefMatchedSectors / 5) * 10);
  return score;
}

void CNTFSSearchController::EndSearch() {
  CScopeTimer timer("EndSearch", -1);
  // Taken before anything is erased, and i counts positions in the original set, so erasing does
  // not shift which candidates fall behind the first 1000.
  const size_t N = Candidates_.size();
  const CScanSettings& settings = GetScanSettings();
  size_t i = 0;
  for (auto it = Candidates_.begin(); it != Candidates_.end(); ++i) {
    CSearchedNTFSPartitionInfo* c = *it;
    // The collectors fill in their findings before ScoreCandidate reads them, and FreeScanState at
    // the end destroys the collectors, so this order has to stay.
    if (AttrDefCollector) AttrDefCollector->FillCandidate(*c);
    if (UpCaseCollector) UpCaseCollector->FillCandidate(*c);
    if (LogFileCollector_) LogFileCollector_->FillCandidate(*c);
    if (c->MftStartSector != -1) {
      c->UseMftRuns = static_cast<uint32_t>(settings.nNtfsPartitionOption1);
      c->OnlyMftRecords = static_cast<uint32_t>(settings.nNtfsPartitionOption2);
    }
    c->Evidence = ScoreCandidate(*c);
    // A boot sector (or its backup) whose MFT was found where it says: the volume stands on its
    // own, whatever was formatted over it since.
    c->StandsIntact = (c->Flags & (PrimaryBootSector | BackupBootSector)) != 0 && (c->Flags & MftConfirmed) != 0;
    // On a crowded disk, candidates after the first 1000 that rest on one weak sign are dropped
    // before the costly matching of file samples.
    if (N > 1000 && i >= 1000 && c->Evidence <= 10) {
      it = Candidates_.erase(it);
      delete c;
      continue;
    }
    c->StartSector = c->DataStartSector;
    if (FoundFileIndex) FileSamples_.CountMatches(FoundFileIndex, c);
    ++it;
  }
  if (Candidates_.size() >= 50) {
    for (auto it = Candidates_.begin(); it != Candidates_.end();) {
      CSearchedNTFSPartitionInfo* c = *it;
      // Compares the whole flag word: any other evidence saves the candidate, and so does a second
      // index block or a matched file.
      if (c->Flags == FolderIndex && c->RepeatCount == 0 && c->MatchedFiles == 0) {
        it = Candidates_.erase(it);
        delete c;
      } else {
        ++it;
      }
    }
  }
  for (CSearchedNTFSPartitionInfo* c : Candidates_) c->SetOwner(this);
  FreeScanState();
}

// Builds the tree of the first partition in the list; the rest of the list is not looked at. The
// root belongs to the tree builder once it is accepted, otherwise the whole tree is deleted here.
void CNTFSSearchController::BuildPartitionTrees(const SearchedPartitionList& partitions) {
  if (partitions.empty() || !partitions.front()) return;
  CNTFSTreeBuilder builder;
  const int n = NextNtfsTreeIndex();
  const CNtfsRecordLists lists{&MftInfos_, &RecordRuns_};
  CSearchedPartitionInfo* partition = partitions.front();
  CFileSystemNode* root = builder.BuildTree(lists, partition, FoundFileIndex, Device, n, nullptr, TreeBuilder);
  if (!root) return;
  if (!TreeBuilder || !TreeBuilder->AddPartitionNode(root, partition)) DeleteFileTree(root);
}

void CNTFSSearchController::AddRawFilesToPartitions(const SearchedPartitionList& partitions) {
  if (!TreeBuilder || !FoundFileIndex) return;
  for (CSearchedPartitionInfo* p : partitions) {
    if (!p) continue;
    CFileNode* root = TreeBuilder->GetFileSystemRoot(p);
    if (!root || FoundFileIndex->GetCount() == 0) continue;
    const auto* ntfs = dynamic_cast<const CSearchedNTFSPartitionInfo*>(p);
    // Other kinds of partition carry no cluster count, so it is derived from the sectors; an
    // unknown cluster size gives 0 and avoids the division.
    int64_t clusters = ntfs ? ntfs->ClusterCount : (p->SectorsPerCluster > 0 ? p->SectorCount / p->SectorsPerCluster : 0);
    // A negative count would become a huge size when made unsigned.
    NtfsClusterBits bits(static_cast<uint64_t>(std::max<int64_t>(clusters, 0)));
    std::unique_ptr<CClusterUseBitMap> map = MakeClusterUseMap(root, bits);
    CRawTreeBuilder raw;
    raw.BuildRawTree(Device, FoundFileIndex->GetIterator(), TreeBuilder, p, map.get());
  }
}

// ---- Found files after the scan ----

void CNTFSSearchController::SelectPartitionMfts(CSearchedNTFSPartitionInfo* partition) {
  PartitionMfts.clear();
  CurrentPartition = partition;
  if (!partition) return;
  const int64_t s = partition->SectorsPerCluster;
  for (const CMftRecordInfo* m : MftInfos_) {
    if (m->GetRecord0Sector() != ClusterToSector(partition->DataStartSector, m->GetFirstLcn(), s)) continue;
    int64_t highest = -1;
    bool bad = false;
    for (const CNTFSRun& run : m->GetRuns()) {
      if (run.Lcn < 0) continue;
      const int64_t last = CheckedAdd(run.Lcn, run.Length - 1);
      // A negative sum is how the checked addition reports overflow, so runs with absurd values
      // rule the whole MFT out.
      if (run.Length <= 0 || last < 0) bad = true;
      highest = std::max(highest, last);
    }
    // First sector of the highest cluster used: a run at LCN 1000 of 50 clusters ends at 1049, at
    // 8 sectors per cluster sector 8392, which must lie below SectorCount.
    const int64_t end = CheckedMul(highest, s);
    if (!bad && end >= 0 && end < partition->SectorCount) PartitionMfts.push_back(m);
  }
}

// Needs SelectPartitionMfts to have run for the same partition. The division drops the place
// inside the cluster: entry 10050 in a volume starting at 2048 with 8 sectors per cluster gives
// LCN 1000.
const CMftRecordInfo* CNTFSSearchController::FindMftOfRecord(int64_t entryLocation,
                                                             const CSearchedNTFSPartitionInfo& partition) const {
  const int64_t s = partition.SectorsPerCluster;
  if (s <= 0 || entryLocation < partition.DataStartSector) return nullptr;
  const int64_t lcn = (entryLocation - partition.DataStartSector) / s;
  for (const CMftRecordInfo* m : PartitionMfts)
    if (m->GetRuns().ContainsLcn(lcn)) return m;
  return nullptr;
}

// Record numbers mean something only within their own volume. A file that names the root as parent
// but lies in no MFT of this partition may come from another volume, so it loses the parent
// instead of showing up in this root.
void CNTFSSearchController::CheckRootParent(CFileNode* node, CSearchedNTFSPartitionInfo* partition) {
  if (node->GetParentId() != kRootFolderRecord) return;
  if (CurrentPartition != partition) SelectPartitionMfts(partition);
  if (!FindMftOfRecord(node->GetEntryLocation(), *partition)) node->SetParentId(-1);
}

// Reads the record again with the partition known and moves the better result into the existing
// node, so pointers to the node stay good. Returns 0 when no usable record is there, and 1 even
// when no new node could be made, in which case the node is unchanged.
int CNTFSSearchController::RereadFileRecord(CFileNode* node, CSearchedNTFSPartitionInfo* partition) {
  if (partition->FileSystemType != FS_NTFS || !Device) return 0;
  SelectPartitionMfts(partition);
  const size_t bytes = static_cast<size_t>(128) * static_cast<size_t>(SectorSize);
  std::vector<uint8_t> buffer(bytes, 0);
  const int64_t at = node->GetEntryLocation();
  // The record is what counts: a bad sector in the 64 KiB after it must not cost it, so a failed
  // read is read again, finer.
  if (at < 0 || ReadSectorsFiner(Device, buffer.data(), static_cast<uint64_t>(at), 128) == 128)
    std::fill(buffer.begin(), buffer.end(), 0);
  if (!IsValidFileRecord(buffer.data(), bytes) || IsExtensionRecord(buffer.data(), bytes)) return 0;
  const CMftRecordInfo* m = FindMftOfRecord(at, *partition);
  CFileNode* fresh = MakeFileNode(buffer.data(), bytes, at, partition, partition->UseMftRuns ? m : nullptr);
  if (fresh) {
    node->SetNodeId(fresh->GetNodeId());
    node->SetParentId(fresh->GetParentId());
    IFileProperties* properties = fresh->GetProperties();
    // The new node gives up its reference when it is destroyed below, so the old node needs one of
    // its own first.
    properties->AddRef();
    node->SetProperties(properties);
    DestroyFileNode(fresh);
  }
  return 1;
}

// Nodes made during the scan had no cluster size. Those with an unknown size or a recover state
// other than 0 are reread; for the others, only the parent is checked.
int CNTFSSearchController::BuildFileDataRuns(CFileNode* node, CSearchedPartitionInfo* partition) {
  if (!node || !partition || partition->FileSystemType != FS_NTFS) return 0;
  auto* ntfs = dynamic_cast<CSearchedNTFSPartitionInfo*>(partition);
  if (!ntfs) return 0;
  IFileProperties* properties = node->GetProperties();
  if (properties && (properties->GetRecoverState() != 0 || properties->GetFileSize() < 0))
    return RereadFileRecord(node, ntfs);
  CheckRootParent(node, ntfs);
  return 1;
}

// ---- Saved state ----

void CNTFSSearchController::SaveSearchState(IRSData* stream) {
  WriteU64(stream, MftInfos_.size());
  for (const CMftRecordInfo* m : MftInfos_) m->Save(stream);
  WriteU64(stream, RecordRuns_.size());
  for (const CMftRecordRun& r : RecordRuns_) {
    WriteI64(stream, r.FirstSector);
    WriteI64(stream, r.RecordCount);
  }
}

// Appends to what is already held, without clearing it first.
void CNTFSSearchController::LoadSearchState(IRSData* stream) {
  const uint64_t infos = ReadU64(stream);
  for (uint64_t i = 0; i < infos; ++i) {
    // Held by a unique_ptr while loading, so a description is freed if Load throws; MftInfos_
    // takes it over only when complete.
    auto m = std::make_unique<CMftRecordInfo>();
    m->Load(stream);
    MftInfos_.push_back(m.release());
  }
  const uint64_t runs = ReadU64(stream);
  for (uint64_t i = 0; i < runs; ++i) {
    CMftRecordRun r;
    r.FirstSector = ReadI64(stream);
    r.RecordCount = ReadI64(stream);
    RecordRuns_.push_back(r);
  }
}
