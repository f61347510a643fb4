// What completes a deleted file whose attribute list no longer tells the whole file: the free
// extension records that still name it, and the index key its folder's record kept past its end.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/ntfs/DeletedListFiles.h"
#include "fs/ntfs/MftRecord.h"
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
