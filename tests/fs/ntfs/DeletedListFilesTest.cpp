// What completes a deleted file whose attribute list no longer tells the whole file: the free
// extension records that still name it, and the index key its folder's record or one of its
// folder's INDX blocks kept past its end.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/ntfs/DeletedListFiles.h"
#include "fs/ntfs/MftRecord.h"
#include "tests/support/MemDevice.h"
#include "tests/support/NtfsRecordBuilder.h"

namespace {

constexpr uint64_t kCreated = 133000000000000000ull;  // 2022

DeletedListFileNote Note(int64_t number, uint64_t created, bool wantsName = true, uint16_t sequence = 3) {
  DeletedListFileNote n;
  n.recordNumber = number;
  n.sector = 1000 + 2 * number;
  n.sequence = sequence;
  n.created = created;
  n.wantsName = wantsName;
  return n;
}

// A folder record whose index root lost entries: past its end marker stand the keys ($FILE_NAME
// values) of the entries the move left there, their first bytes (the parent) overwritten.
std::vector<uint8_t> FolderWithStaleKeys(const std::vector<std::pair<std::u16string, uint64_t>>& keys) {
  std::vector<uint8_t> r = NtfsRecordBuilder().Flags(3).StandardInformation(kCreated).Build(false);
  size_t at = StaleAreaStart(r.data(), r.size()) + 24;
  for (const auto& [name, created] : keys) {
    PutLe(r, at, 0x4141414141414141ull, 8);  // what the move wrote over the parent
    PutLe(r, at + 8, created, 8);
    PutLe(r, at + 40, 24, 8);
    PutLe(r, at + 48, 20, 8);
    r[at + 64] = static_cast<uint8_t>(name.size());
    r[at + 65] = 1;
    for (size_t i = 0; i < name.size(); ++i) PutLe(r, at + 66 + 2 * i, name[i], 2);
    at += (66 + 2 * name.size() + 16 + 7) & ~size_t{7};  // the next entry's key
  }
  return r;
}

// A 4 KiB INDX block of that VCN whose entries end at 24 + used (an end entry at 64, so used 56
// when nothing else is given), with a key of the name and creation time at keyAt; protected by
// its update sequence unless fixed is asked for.
std::vector<uint8_t> IndexBlock(int64_t vcn, uint32_t used, uint32_t allocated, size_t keyAt,
                                const std::u16string& name, uint64_t created, bool fixed) {
  std::vector<uint8_t> b(4096);
  b[0] = 'I', b[1] = 'N', b[2] = 'D', b[3] = 'X';
  PutLe(b, 4, 40, 2);
  PutLe(b, 6, 9, 2);
  PutLe(b, 16, static_cast<uint64_t>(vcn), 8);
  PutLe(b, 24, 40, 4);
  PutLe(b, 28, used, 4);
  PutLe(b, 32, allocated, 4);
  PutLe(b, 64 + 8, 16, 2);
  PutLe(b, 64 + 12, 2, 4);
  PutLe(b, keyAt + 8, created, 8);
  PutLe(b, keyAt + 40, 32, 8);
  PutLe(b, keyAt + 48, 20, 8);
  b[keyAt + 64] = static_cast<uint8_t>(name.size());
  b[keyAt + 65] = 1;
  for (size_t i = 0; i < name.size(); ++i) PutLe(b, keyAt + 66 + 2 * i, name[i], 2);
  if (!fixed) {
    PutLe(b, 40, 1, 2);  // the update-sequence number; each stride's last two bytes go to the array
    for (size_t i = 1; i < 9; ++i) {
      b[40 + 2 * i] = b[512 * i - 2];
      b[40 + 2 * i + 1] = b[512 * i - 1];
      PutLe(b, 512 * i - 2, 1, 2);
    }
  }
  return b;
}

std::string NameOf(const CDeletedListFiles::Found& f) {
  return f.name ? NtfsNameToUtf8(f.name->name, f.name->nameLength) : "";
}

}  // namespace

TEST(NtfsDeletedListFiles, FolderKeysNameTheFileCreatedAtTheirTime) {
  struct Case {
    const char* what;
    std::vector<DeletedListFileNote> waiting;
    std::vector<std::vector<std::pair<std::u16string, uint64_t>>> folders;  // folder i is record 40 + i
    std::vector<std::string> names;  // per waiting file, "" for none
    std::vector<int64_t> parents;
  };
  const Case cases[] = {
      {"one key", {Note(70, kCreated)}, {{{u"streams.txt", kCreated}}}, {"streams.txt"}, {40}},
      {"among other keys", {Note(70, kCreated)}, {{{u"other.txt", kCreated + 1}, {u"streams.txt", kCreated}}},
       {"streams.txt"}, {40}},
      {"the same key twice", {Note(70, kCreated)}, {{{u"a.txt", kCreated}}, {{u"a.txt", kCreated}}}, {""}, {-1}},
      {"two names for one time", {Note(70, kCreated)}, {{{u"a.txt", kCreated}, {u"b.txt", kCreated}}}, {""}, {-1}},
      {"two files of one time", {Note(70, kCreated), Note(71, kCreated)}, {{{u"a.txt", kCreated}}}, {"", ""},
       {-1, -1}},
      {"no key of its time", {Note(70, kCreated)}, {{{u"a.txt", kCreated + 10}}}, {""}, {-1}},
      {"a file that wants no name", {Note(70, kCreated, false)}, {{{u"a.txt", kCreated}}}, {""}, {-1}},
  };
  for (const Case& c : cases) {
    CDeletedListFiles files;
    for (const DeletedListFileNote& n : c.waiting) ASSERT_TRUE(files.Wait(n)) << c.what;
    for (size_t i = 0; i < c.folders.size(); ++i) {
      const std::vector<uint8_t> r = FolderWithStaleKeys(c.folders[i]);
      files.ReadFolder(r.data(), r.size(), 40 + static_cast<int64_t>(i));
    }
    const std::vector<CDeletedListFiles::Found> found = files.Result();
    ASSERT_EQ(found.size(), c.waiting.size()) << c.what;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(NameOf(found[i]), c.names[i]) << c.what;
      EXPECT_EQ(found[i].name ? found[i].name->parent : -1, c.parents[i]) << c.what;
    }
  }
  // A file noted twice, one without a creation time when it wants a name: neither waits again.
  CDeletedListFiles files;
  EXPECT_TRUE(files.Wait(Note(70, kCreated)));
  EXPECT_FALSE(files.Wait(Note(70, kCreated)));
  EXPECT_FALSE(files.Wait(Note(71, 0)));
  EXPECT_TRUE(files.Wait(Note(72, 0, false)));
}

TEST(NtfsDeletedListFiles, FreeExtensionRecordsThatNameTheFileBeforeItsDeletion) {
  // The base record 70 has sequence 3 now: its deletion stepped it from 2.
  struct Case {
    const char* what;
    uint64_t reference;
    uint16_t flags;
    bool kept;
  };
  const uint64_t base = 70;
  const Case cases[] = {
      {"names it before its deletion", base | uint64_t{2} << 48, 0, true},
      {"names it as it is", base | uint64_t{3} << 48, 0, true},
      {"a reference that gives no sequence", base, 0, true},
      {"an older file in the same record", base | uint64_t{1} << 48, 0, false},
      {"another base record", 71 | uint64_t{2} << 48, 0, false},
      {"in use: another file's now", base | uint64_t{2} << 48, 1, false},
  };
  for (const Case& c : cases) {
    CDeletedListFiles files;
    ASSERT_TRUE(files.Wait(Note(70, kCreated, false)));
    const std::vector<uint8_t> r = NtfsRecordBuilder().Flags(c.flags).BaseRecord(c.reference).Build(false);
    files.ReadExtension(r.data(), r.size(), 5000, 90);
    files.ReadExtension(r.data(), r.size(), 5000, 90);  // met twice, kept once
    const std::vector<CDeletedListFiles::Found> found = files.Result();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].extensions.size(), c.kept ? 1u : 0u) << c.what;
    if (c.kept) {
      EXPECT_EQ(found[0].extensions[0], (ExtensionRecordRef{5000, 90})) << c.what;
    }
  }
  // Sequence numbers skip 0 when they wrap.
  EXPECT_EQ(SequenceBeforeDeletion(1), 0xFFFF);
  EXPECT_EQ(SequenceBeforeDeletion(7), 6);
}

TEST(NtfsDeletedListFiles, KeysPastTheEndOfAnIndexBlockNameTheFile) {
  struct Case {
    const char* what;
    uint32_t used, allocated;
    size_t keyAt;
    const char* name;
  };
  const Case cases[] = {
      {"at the entries' end, where the end entry's move left it", 56, 4072, 80, "ledger.dat"},
      {"further into the slack", 56, 4072, 1000, "ledger.dat"},
      {"among the entries still there", 1720, 4072, 1000, ""},
      {"entries that claim more than the block", 4080, 4072, 4088 - 66, ""},
      {"a key the block's allocation cuts", 56, 4072, 4096 - 100, ""},
      {"an allocation past the bytes given", 56, 0xFFFFFFF0u, 1000, "ledger.dat"},
  };
  for (const Case& c : cases) {
    CDeletedListFiles files;
    ASSERT_TRUE(files.Wait(Note(81, kCreated)));
    const std::vector<uint8_t> block = IndexBlock(0, c.used, c.allocated, c.keyAt, u"ledger.dat", kCreated, true);
    files.ReadIndexBlock(block.data(), block.size(), 64);
    const std::vector<CDeletedListFiles::Found> found = files.Result();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(NameOf(found[0]), c.name) << c.what;
    if (found[0].name) {
      EXPECT_EQ(found[0].name->parent, 64) << c.what;
    }
  }
}

TEST(NtfsDeletedListFiles, FolderIndexBlocksAreReadWhereTheFolderRecordPutsThem) {
  // 4 KiB clusters; the folder's one INDX block at cluster 10 of a 16-cluster device.
  struct Case {
    const char* what;
    uint32_t blockBytes;        // what the index root gives
    int64_t dataSize;           // of $INDEX_ALLOCATION
    int64_t vcn;                // what the block says it is
    std::vector<uint8_t> pairs;  // of $INDEX_ALLOCATION
    const char* name;
    uint64_t sectorsRead = 8;    // one block; 0 for none, -1 when unread sectors are read again
  };
  const Case cases[] = {
      {"its block in place", 4096, 4096, 0, {0x11, 0x01, 0x0A, 0x00}, "ledger.dat"},
      {"a block of another VCN", 4096, 4096, 1, {0x11, 0x01, 0x0A, 0x00}, ""},
      {"a block size no index has", 3000, 4096, 0, {0x11, 0x01, 0x0A, 0x00}, "", 0},
      {"an allocation shorter than a block", 4096, 2048, 0, {0x11, 0x01, 0x0A, 0x00}, "", 0},
      {"a run past the device's end", 4096, 4096, 0, {0x11, 0x01, 0x7F, 0x00}, "", ~uint64_t{0}},
      {"a sparse run", 4096, 4096, 0, {0x01, 0x01, 0x00}, "", 0},
      {"a claimed size of 2^62 over one real cluster", 4096, int64_t{1} << 62, 0, {0x11, 0x01, 0x0A, 0x00},
       "ledger.dat"},
  };
  auto folderRecord = [](uint32_t blockBytes, int64_t dataSize, const std::vector<uint8_t>& pairs) {
    std::vector<uint8_t> root(48);
    PutLe(root, 0, 0x30, 4);
    PutLe(root, 4, 1, 4);
    PutLe(root, 8, blockBytes, 4);
    root[12] = 1;
    return NtfsRecordBuilder()
        .Flags(3)
        .StandardInformation(kCreated)
        .Resident(0x90, root, u"$I30")
        .NonResident(0xA0, pairs, 0, 0, 4096, dataSize, dataSize, 0, u"$I30")
        .Build(false);
  };
  std::vector<uint8_t> disk(16 * 4096);
  const std::vector<uint8_t> block = IndexBlock(0, 56, 4072, 80, u"ledger.dat", kCreated, false);
  for (const Case& c : cases) {
    const std::vector<uint8_t> folder = folderRecord(c.blockBytes, c.dataSize, c.pairs);
    const std::vector<uint8_t> placed = IndexBlock(c.vcn, 56, 4072, 80, u"ledger.dat", kCreated, false);
    std::copy(placed.begin(), placed.end(), disk.begin() + 10 * 4096);
    testsupport::MemDevice device(disk, 512);
    CDeletedListFiles files;
    ASSERT_TRUE(files.Wait(Note(81, kCreated)));
    files.ReadFolderIndex(folder.data(), folder.size(), 64, &device, 0, 8, 512);
    const std::vector<CDeletedListFiles::Found> found = files.Result();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(NameOf(found[0]), c.name) << c.what;
    if (found[0].name) {
      EXPECT_EQ(found[0].name->parent, 64) << c.what;
    }
    if (c.sectorsRead != ~uint64_t{0}) {
      EXPECT_EQ(device.SectorsRead(), c.sectorsRead) << c.what;
    }
  }
  // Nothing is read while no file wants a name.
  std::copy(block.begin(), block.end(), disk.begin() + 10 * 4096);
  testsupport::MemDevice device(disk, 512);
  CDeletedListFiles files;
  ASSERT_TRUE(files.Wait(Note(81, kCreated, false)));
  const std::vector<uint8_t> folder = folderRecord(4096, 4096, {0x11, 0x01, 0x0A, 0x00});
  files.ReadFolderIndex(folder.data(), folder.size(), 64, &device, 0, 8, 512);
  EXPECT_EQ(device.ReadCount(), 0u);
}
