// The one answer to whether a found file comes back whole: the costliest of what its status
// flags say, and, for a deleted file short of its size, whether its reading ran past the
// clusters its record names (its place lost) or not (its bytes missing).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model/FileProperties.h"
#include "model/FileSystemRegistry.h"
#include "model/FoundFileState.h"

namespace {

// Properties of a kind with a status; nothing else is asked.
class StatusProps final : public IFileProperties {
 public:
  StatusProps(EPropertiesType kind, uint16_t status) : kind_(kind), status_(status) {}
  int GetNameLength() override { return 0; }
  void SetName(const char*) override {}
  const char* GetName() override { return ""; }
  int64_t GetFileSize() override { return 0; }
  uint16_t GetAttributes() override { return 0; }
  std::string GetAltName() override { return {}; }
  uint64_t* GetCreationTime(uint64_t* out) override { return out; }
  uint64_t* GetModificationTime(uint64_t* out) override { return out; }
  uint64_t* GetAccessTime(uint64_t* out) override { return out; }
  uint16_t GetStatusFlags() override { return status_; }
  void SetStatusFlags(int flags) override { status_ = static_cast<uint16_t>(flags); }
  IDataRunList* CreateDataRunList() override { return nullptr; }
  int GetValidFieldMask() override { return 0; }
  int GetRecoverState() override { return 0; }
  int SetRecoverState(int) override { return 0; }
  int Save(IRSData*) override { return 0; }
  EPropertiesType GetPropertiesType() override { return kind_; }
  int Load(IRSData*) override { return 0; }

 private:
  EPropertiesType kind_;
  uint16_t status_;
};

// A family whose deleted files record their first cluster only, as FAT's do, beside one that
// records all its clusters.
struct Families {
  Families() {
    FileSystemEntry first;
    first.name = "test-first-cluster";
    first.propertiesKind = PROPERTIES_FAT;
    first.recordedClusters = [](IFileProperties*) -> int64_t { return 1; };
    RegisterFileSystem(first);
    FileSystemEntry all;
    all.name = "test-all-clusters";
    all.propertiesKind = PROPERTIES_EXT2;
    RegisterFileSystem(all);
  }
  ~Families() {
    UnregisterFileSystem("test-first-cluster");
    UnregisterFileSystem("test-all-clusters");
  }
};

}  // namespace

TEST(FoundFileState, TheCostliestDoubtNamesAFile) {
  const Families families;
  constexpr uint16_t D = FILE_STATUS_DELETED;
  const struct {
    EPropertiesType kind;
    uint16_t flags;
    FileDoubt doubt;
  } cases[] = {
      {PROPERTIES_FAT, 0, FileDoubt::None},
      {PROPERTIES_FAT, D | FILE_STATUS_CONTENT_CHECKED, FileDoubt::None},
      // Short of its size: a deleted file read past its first cluster lost the place of the rest;
      // a live one, or one whose record names every cluster, lacks bytes.
      {PROPERTIES_FAT, D | FILE_STATUS_INCOMPLETE, FileDoubt::NotFoundInFull},
      {PROPERTIES_FAT, FILE_STATUS_INCOMPLETE, FileDoubt::Missing},
      {PROPERTIES_EXT2, D | FILE_STATUS_INCOMPLETE, FileDoubt::Missing},
      {PROPERTIES_RAW, FILE_STATUS_INCOMPLETE, FileDoubt::Missing},
      {PROPERTIES_FAT, D | FILE_STATUS_DAMAGED | FILE_STATUS_INCOMPLETE, FileDoubt::Damaged},
      // A record failing its checksum vouches for nothing: never ok, whatever else holds.
      {PROPERTIES_EXFAT, D | FILE_STATUS_CHECKSUM_FAILED, FileDoubt::FailedChecksum},
      {PROPERTIES_EXFAT, D | FILE_STATUS_CHECKSUM_FAILED | FILE_STATUS_DAMAGED, FileDoubt::FailedChecksum},
      {PROPERTIES_FAT, D | FILE_STATUS_UNCERTAIN | FILE_STATUS_CHECKSUM_FAILED, FileDoubt::SharedClusters},
      {PROPERTIES_FAT, D | FILE_STATUS_UNCERTAIN | FILE_STATUS_OVERWRITTEN, FileDoubt::Overwritten},
  };
  for (const auto& c : cases) {
    StatusProps p(c.kind, c.flags);
    const FoundFileState state = StateOfFoundFile(&p);
    EXPECT_EQ(state.doubt, c.doubt) << c.kind << " " << c.flags;
    EXPECT_EQ(state.verdict, VerdictOf(c.doubt)) << c.kind << " " << c.flags;
  }
  EXPECT_EQ(StateOfFoundFile(nullptr), FoundFileState{});
}
