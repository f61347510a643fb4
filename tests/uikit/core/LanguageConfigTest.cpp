// The language choice in Config.dat, its takeover from the installer, and the weekly update
// schedule.

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>

#include "platform/IniFile.h"
#include "tests/support/RecordingUsageReporter.h"
#include "tests/support/TempDir.h"
#include "uikit/core/LanguageConfig.h"
#include "uikit/core/UpdateSchedule.h"

using namespace UiCtrl;
using namespace testsupport;

namespace {

// One start of the program: the files present beforehand, the file name ResolveStartupLanguage
// must return, and what it must leave in Config.dat.
struct StartCase {
  const char* name;
  const char* registryValue;   // nullptr: no Registry.ini
  const char* configBefore;    // Config.dat's text before the start, nullptr: none
  const char* expectedFile;
  const char* expectedLanguage;  // "" when the key must be absent
  // Whether the reporter must have received any text; true in the rows that have a Registry.ini
  // but no Config.dat yet.
  bool registrySent;
};

// ReadReg=1 outranks the installer's value: with Japanese in Registry.ini and French.dat stored,
// French stays. A refused LanguageName falls back to English.dat but leaves the Language key as it
// was, "0" or absent.
const StartCase kStartCases[] = {
    {"first start takes Japanese", "Japanese", nullptr, "Japanese.dat", "1", true},
    {"first start takes Brazilian", "BrazilianPortuguese", nullptr, "Portuguesa(Br).dat", "5", true},
    {"unknown installer value", "deutsch", nullptr, "English.dat", "", true},
    {"no registry", nullptr, nullptr, "English.dat", "", false},
    {"second start keeps the choice", "Japanese",
     "[register]\nReadReg=1\nLanguage=3\nLanguageName=French.dat\n", "French.dat", "3", false},
    {"name climbing out of the folder", nullptr,
     "[register]\nReadReg=1\nLanguage=0\nLanguageName=../../x\n", "English.dat", "0", false},
    {"absolute name", nullptr,
     "[register]\nReadReg=1\nLanguage=0\nLanguageName=/etc/passwd\n", "English.dat", "0", false},
    {"hidden name", nullptr, "[register]\nReadReg=1\nLanguageName=.x.dat\n", "English.dat", "",
     false},
};

// The configuration object is shared by all cases, so each gets its own directory and reporter.
TEST(LanguageConfigTest, ResolvesTheStartupLanguage) {
  for (const StartCase& c : kStartCases) {
    SCOPED_TRACE(c.name);
    ProgramDirOverride dir;
    RecordingUsageReporter reporter;
    if (c.registryValue) {
      // The temporary stream closes at the end of the statement, so the text is on disk before the
      // call under test reads it.
      std::ofstream(dir.file("Registry.ini"))
          << "[SOFTWARE\\Bravik\\Data recovery\\Language]\nLanguage=" << c.registryValue << "\n";
    }
    if (c.configBefore) std::ofstream(dir.file("Config.dat")) << c.configBefore;

    EXPECT_EQ(CLanguageConfig::Instance().ResolveStartupLanguage(), c.expectedFile);

    const std::string config = dir.file("Config.dat");
    // The mark must be there after every case, also when there was no Registry.ini to read.
    EXPECT_EQ(IniFile::ReadString(config, "register", "ReadReg"), "1");
    std::string language;
    const bool hasLanguage = IniFile::TryReadString(config, "register", "Language", language);
    EXPECT_EQ(hasLanguage, *c.expectedLanguage != '\0');
    if (hasLanguage) {
      EXPECT_EQ(language, c.expectedLanguage);
    }
    EXPECT_EQ(!reporter.Texts().empty(), c.registrySent);
  }
}

TEST(LanguageConfigTest, RegistryIsAskedOnlyOnce) {
  ProgramDirOverride dir;
  CLanguageConfig::Instance().ResolveStartupLanguage();  // no registry yet: marked done
  // Written only after the first start, so the second call must still answer English with index 0.
  std::ofstream(dir.file("Registry.ini"))
      << "[SOFTWARE\\Bravik\\Data recovery\\Language]\nLanguage=Deutsch\n";
  EXPECT_EQ(CLanguageConfig::Instance().ResolveStartupLanguage(), "English.dat");
  EXPECT_EQ(CLanguageConfig::Instance().GetLanguage(), 0);
}

TEST(LanguageConfigTest, SetLanguageRejectsIndicesOutsideTheTable) {
  ProgramDirOverride dir;
  CLanguageConfig& config = CLanguageConfig::Instance();
  // The values just outside 0 to 5 on both sides, and the largest int.
  for (int index : {-1, 6, INT_MAX}) {
    EXPECT_EQ(config.SetLanguage(index, "Deutsch.dat"), -1) << index;
  }
  // Must be checked before the valid call below, which writes this very key.
  EXPECT_FALSE(IniFile::HasKey(dir.file("Config.dat"), "register", "LanguageName"));
  EXPECT_EQ(config.SetLanguage(2, "Deutsch.dat"), 0);
  EXPECT_EQ(config.GetLanguage(), 2);
  EXPECT_EQ(IniFile::ReadString(dir.file("Config.dat"), "register", "LanguageName"), "Deutsch.dat");
}

TEST(LanguageConfigTest, ShortBufferRefusesTruncation) {
  char buffer[32];
  EXPECT_EQ(FormatToShortBuffer(buffer, "%d", -2147483647), 11);
  EXPECT_STREQ(buffer, "-2147483647");
  // 32 characters plus the terminator need 33 bytes. The call must then return -1 and leave an
  // empty string, not the first 31 characters.
  EXPECT_EQ(FormatToShortBuffer(buffer, "%s", std::string(32, 'x').c_str()), -1);
  EXPECT_STREQ(buffer, "");
}

TEST(UpdateScheduleTest, DueAfterSevenDays) {
  // Times count 100-ns units, so 864'000'000'000 is one day. The limit is inclusive: exactly seven
  // days is due, one unit less is not. The two INT64 extremes check that the comparison survives
  // values whose difference from now may not fit in 64 bits.
  const int64_t now = 133'000'000'000'000'000;  // some day in 2022
  struct Case {
    const char* name;
    int64_t stored;
    bool due;
  } cases[] = {
      {"never checked", 0, true},
      {"six days ago", now - 6 * 864'000'000'000, false},
      {"exactly seven days ago", now - kUpdateInterval, true},
      {"just under seven days", now - kUpdateInterval + 1, false},
      {"in the future", now + 864'000'000'000, false},
      {"far future", INT64_MAX, false},
      {"garbage below zero", INT64_MIN, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUpdateDue(now, c.stored), c.due) << c.name;
}

TEST(UpdateScheduleTest, LocalTimeIsAFileTimeOfToday) {
  // The bounds are wide but still catch a wrong epoch: today's time counted in the same units from
  // 1970 falls well below the lower one.
  const int64_t t = LocalTimeAsFileTime();
  // Between 2020 and 2100 in 100-ns units since 1601.
  EXPECT_GT(t, 132'223'104'000'000'000);
  EXPECT_LT(t, 157'468'320'000'000'000);
}

}  // namespace
