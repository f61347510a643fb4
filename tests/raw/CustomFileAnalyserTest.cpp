// The user-defined types as an analyser: which scripts of the folder load and in what order,
// which type claims a sector, the ids their names get, and the analysers the registry makes.
#include "raw/CustomFileAnalyser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "model/FileTypeTables.h"
#include "model/RawFileAnalyser.h"
#include "model/RawFileInfo.h"
#include "raw/RawFileAnalysers.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class CustomTypes : public ::testing::Test {
 protected:
  // The user rows belong to the process; every test starts with them empty.
  void SetUp() override { std::memset(FileTypeExtensionTable[kFirstUserFileType], 0, (kLastUserFileType - kFirstUserFileType + 1) * kFileTypeExtensionBytes); }
  void TearDown() override {
    SetRawFileAnalyserFactory({});
    SetRawFileAnalysers({});
  }

  std::string Folder() const { return program_.file("CustomFileScript"); }
  void Script(const std::string& name, const std::string& text) {
    fs::create_directories(Folder());
    testsupport::WriteFileText(Folder() + "/" + name, text);
  }
  // A script whose one signature is text at offset 0.
  void Signed(const std::string& file, const std::string& name, const std::string& text) {
    Script(file, (name.empty() ? "" : "FILEINFO: EXTNAME=\"" + name + "\"\r\n") + "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"" + text + "\"");
  }
  // Log lines about the scripts, from the file name on.
  std::vector<std::string> ScriptLog() const {
    std::vector<std::string> out;
    for (const std::string& l : testsupport::ReadLines(program_.file("Kestrix.log"))) {
      const size_t at = l.find("CustomFileScript");
      if (at != std::string::npos) out.push_back(l.substr(at));
    }
    return out;
  }

  testsupport::ProgramDirOverride program_;
};

std::vector<uint8_t> Sector(const std::string& text, size_t offset = 0) {
  std::vector<uint8_t> s(512, 0x5A);
  std::memcpy(s.data() + offset, text.data(), text.size());
  return s;
}

// The id the analyser gives a sector, 0 when it does not claim it.
int IdOf(CustomFileAnalyser& a, const std::vector<uint8_t>& sector) {
  CRawFileInfo record;
  return a.MatchFileHeader(sector.data(), &record) ? record.GetFileTypeId() : 0;
}

std::vector<std::string> Names(const CustomFileAnalyser& a) {
  std::vector<std::string> out;
  for (const auto& h : a.GetHeaders().GetHeaders()) out.push_back(h->GetName());
  return out;
}

uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST_F(CustomTypes, FolderLoadsPlainWritableScriptsInNameOrder) {
  Signed("b.fhs", "", "bb");
  Signed("A.FHS", "", "aa");
  Signed("c.txt", "", "cc");
  fs::create_directories(Folder() + "/d.fhs");
  ASSERT_EQ(mkfifo((Folder() + "/e.fhs").c_str(), 0644), 0);
  Signed("f.fhs", "", "ff");
  fs::permissions(Folder() + "/f.fhs", fs::perms(0444));
  Signed("big.fhs", "", "gg");
  fs::resize_file(Folder() + "/big.fhs", 10 * 1024 * 1024);

  const uint64_t before = BytesReadSoFar();
  CustomFileAnalyser a;  // a FIFO opened for reading would block here
  EXPECT_LT(BytesReadSoFar() - before, 64u * 1024);  // big.fhs is not read

  EXPECT_EQ(a.GetTypeId(), -1);
  EXPECT_EQ(Names(a), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{
                             "CustomFileScript/big.fhs: file of 10485760 bytes, more than 1024; script skipped",
                             "CustomFileScript/c.txt: not named *.fhs; ignored",
                             "CustomFileScript/d.fhs: not a plain file; script skipped",
                             "CustomFileScript/e.fhs: not a plain file; script skipped",
                             "CustomFileScript/f.fhs: read-only; script skipped",
                         }));
}

TEST_F(CustomTypes, MissingFolderGivesNoTypes) {
  CustomFileAnalyser a;
  EXPECT_TRUE(a.GetHeaders().GetHeaders().empty());
  EXPECT_EQ(IdOf(a, Sector("")), 0);
  EXPECT_TRUE(ScriptLog().empty());
}

TEST_F(CustomTypes, IdsGoByFirstMatchAndIgnoreCase) {
  Signed("1.fhs", "abc", "one");
  Signed("2.fhs", "ABC", "two");
  Signed("3.fhs", "zed", "three");
  Script("4.fhs", "FILEINFO: EXTNAME=\"NOSIG\"");  // loads, never matches
  CustomFileAnalyser a;
  ASSERT_EQ(Names(a), (std::vector<std::string>{"ABC", "ABC", "ZED", "NOSIG"}));

  EXPECT_EQ(IdOf(a, Sector("three")), 1000);  // last in the folder, first to match
  EXPECT_EQ(IdOf(a, Sector("two")), 1001);
  EXPECT_EQ(IdOf(a, Sector("one")), 1001);
  EXPECT_EQ(IdOf(a, Sector("three")), 1000);
  EXPECT_EQ(IdOf(a, Sector("nothing")), 0);
  EXPECT_STREQ(FileTypeExtensionTable[1000], "ZED");
  EXPECT_STREQ(FileTypeExtensionTable[1001], "ABC");
  EXPECT_STREQ(FileTypeExtensionTable[1002], "");
  // Another analyser finds the ids already given.
  CustomFileAnalyser b;
  EXPECT_EQ(IdOf(b, Sector("one")), 1001);
}

TEST_F(CustomTypes, FirstInNameOrderWinsAndSignaturesStayInTheSector) {
  // Bytewise "B" sorts before "a"; without regard to case "a" comes first.
  Signed("B.fhs", "second", "PK");
  Signed("a.fhs", "first", "PK");
  // Two signatures, the second the last 16 bytes a 512-byte sector has.
  Script("z.fhs", "FILEINFO: EXTNAME=\"tail\"\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x7A\r\n"
                  "FILESIGN: OFFSET=0x1F0 TYPE=CHAR VALUE=\"0123456789abcdef\"");
  CustomFileAnalyser a;
  ASSERT_EQ(Names(a), (std::vector<std::string>{"FIRST", "SECOND", "TAIL"}));
  EXPECT_EQ(IdOf(a, Sector("PK")), 1000);
  EXPECT_STREQ(FileTypeExtensionTable[1000], "FIRST");

  // Exactly 512 bytes on the heap: a read past them is a sanitizer report.
  std::vector<uint8_t> bytes = Sector("0123456789abcdef", 0x1F0);
  bytes[0] = 'z';
  std::unique_ptr<uint8_t[]> exact(new uint8_t[512]);
  std::memcpy(exact.get(), bytes.data(), 512);
  CRawFileInfo record;
  EXPECT_EQ(a.MatchFileHeader(exact.get(), &record), 1);
  EXPECT_STREQ(FileTypeExtensionTable[record.GetFileTypeId()], "TAIL");
  exact[511] = 'F';  // the last byte decides
  EXPECT_EQ(a.MatchFileHeader(exact.get(), &record), 0);
  exact[511] = 'f';
  exact[0] = 'y';  // and every signature must match
  EXPECT_EQ(a.MatchFileHeader(exact.get(), &record), 0);
}

TEST_F(CustomTypes, EmptyValueMatchesEverySectorAndNoLengthIsFound) {
  Script("any.fhs", "FILESIGN: OFFSET=0x10 TYPE=CHAR VALUE=\"\"");
  CustomFileAnalyser a;
  CRawFileInfo record;
  for (uint8_t fill : {0x00, 0xFF, 0x41}) {
    const std::vector<uint8_t> sector(512, fill);
    ASSERT_EQ(a.MatchFileHeader(sector.data(), &record), 1);
    EXPECT_EQ(record.GetFileTypeId(), 1000);
  }
  EXPECT_STREQ(FileTypeExtensionTable[1000], "ANY");
  EXPECT_EQ(a.DetectLength(&record, nullptr), 0);
  EXPECT_EQ(record.GetLength(), 0u);
  EXPECT_EQ(record.GetFileTypeId(), 1000);
}

TEST_F(CustomTypes, NamesKeepAllSixteenBytes) {
  Signed("p.fhs", "ABCDEFGHIJKLMNOP", "pp");
  Signed("q.fhs", "ABCDEFGHIJKLMNOQ", "qq");
  Signed("mypic.fhs", "", "mm");
  // A stem past 16 bytes is cut before the two-byte character that would straddle the limit.
  Signed("abcdefghijklmno\xC3\xA9xyz.fhs", "", "ee");
  Signed(".fhs", "", "xx");  // no FILEINFO and no stem: no name
  CustomFileAnalyser a;
  EXPECT_EQ(Names(a), (std::vector<std::string>{"ABCDEFGHIJKLMNO", "MYPIC", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOQ"}));
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{
                             "CustomFileScript/.fhs: no FILEINFO line and no file name to take the type's name from; "
                             "script skipped"}));
  EXPECT_EQ(IdOf(a, Sector("pp")), 1000);
  EXPECT_EQ(IdOf(a, Sector("qq")), 1001);
  EXPECT_EQ(IdOf(a, Sector("mm")), 1002);
  EXPECT_STREQ(FileTypeExtensionTable[1000], "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(FileTypeExtensionTable[1001], "ABCDEFGHIJKLMNOQ");
  EXPECT_STREQ(FileTypeExtensionTable[1002], "MYPIC");
}

TEST_F(CustomTypes, ThousandNamesFillTheUserRowsAndTheNextMatchesNothing) {
  std::vector<char> builtIn(&FileTypeExtensionTable[0][0], &FileTypeExtensionTable[kFirstUserFileType][0]);
  for (int i = 0; i <= 1000; ++i) {
    char stem[8];
    std::snprintf(stem, sizeof stem, "T%04d", i);
    Signed(std::string(stem) + ".fhs", "", stem);
  }
  CustomFileAnalyser a;
  ASSERT_EQ(a.GetHeaders().GetHeaders().size(), 1001u);
  for (int i = 0; i < 1000; ++i) {
    char stem[8];
    std::snprintf(stem, sizeof stem, "T%04d", i);
    ASSERT_EQ(IdOf(a, Sector(stem)), 1000 + i);
  }
  EXPECT_STREQ(FileTypeExtensionTable[1999], "T0999");
  EXPECT_EQ(IdOf(a, Sector("T1000")), 0);
  EXPECT_EQ(IdOf(a, Sector("T1000")), 0);
  EXPECT_EQ(IdOf(a, Sector("T0500")), 1500);  // names already entered keep their ids
  EXPECT_EQ(ScriptLog(), (std::vector<std::string>{"CustomFileScript: ids 1000-1999 all taken by other types; type T1000 not entered"}));
  EXPECT_EQ(std::memcmp(builtIn.data(), FileTypeExtensionTable, builtIn.size()), 0);
}

CustomFileAnalyser* AsCustom(IRawFileAnalyser* a) { return dynamic_cast<CustomFileAnalyser*>(a); }

TEST_F(CustomTypes, RegistryMakesOneAnalyserPerIdEachWithItsOwnTypes) {
  Signed("one.fhs", "", "11");
  InstallRawFileAnalysers();
  RebuildRawFileAnalyserList();
  RawFileAnalysers& list = GetRawFileAnalyserList()->GetList();
  ASSERT_FALSE(list.empty());
  CustomFileAnalyser* first = AsCustom(list.back());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Names(*first), (std::vector<std::string>{"ONE"}));

  Signed("two.fhs", "", "22");  // seen only by analysers made from now on
  EXPECT_EQ(Names(*first), (std::vector<std::string>{"ONE"}));
  const std::vector<int> ids{0, 74, 1000};
  GetRawFileAnalyserList()->ResetByTypeIds(&ids);
  ASSERT_EQ(list.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    CustomFileAnalyser* c = AsCustom(list[i]);
    ASSERT_NE(c, nullptr) << i;
    EXPECT_EQ(Names(*c), (std::vector<std::string>{"ONE", "TWO"})) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(c->GetHeaders().GetHeaders()[0].get(), AsCustom(list[j])->GetHeaders().GetHeaders()[0].get());
  }
}

}  // namespace
