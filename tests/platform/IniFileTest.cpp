/*
 * Checks how IniFile looks up and changes keys in a text file, and how RegistryReadString answers
 * from such a file. The read tests share one sample text, rebuilt with either kind of line break,
 * and compare lookups with a table. The write tests compare the whole file with the expected
 * bytes, so a change outside the intended line fails as well. IniFile calls take the path each
 * time and no object is kept between them, so a write followed by a read goes through the file
 * itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using testsupport::ReadFileText;
using testsupport::TempDir;
using testsupport::WriteFileText;

namespace {

// The break follows each line, the last one included, so the joined text ends in a line break.
std::string Join(std::initializer_list<const char*> lines, const char* eol) {
  std::string s;
  for (const char* l : lines) s.append(l).append(eol);
  return s;
}

// Puts the awkward inputs into one text: a byte order mark, a duplicate key in another case, an
// unclosed quote, a line without '=' and a second [main]. Order matters here, because "Beta" and
// "Late" must come after the entries that hide them.
std::string SampleIni(const char* eol) {
  return "\xEF\xBB\xBF" + Join({
                              "; settings",
                              "[Main]",
                              "  Name  =  Alpha  ",
                              "name=Beta",
                              "Quoted = \"  spaced  \"",
                              "Single='x'",
                              "Half=\"open",
                              "Empty=",
                              ";Commented=1",
                              "  ; Indented=2",
                              "Num1=12abc",
                              "Num2= -5",
                              "Num3=abc",
                              "Big=4294967295",
                              "Big64=1099511627776",
                              "Equals=a=b",
                              "NoValueLine",
                              "",
                              "[  Other  ]",
                              "Name=Gamma",
                              "[main]",
                              "Late=1",
                          },
                          eol);
}

TEST(IniFile, ReadsLikeTheProfileApi) {
  const struct {
    const char* section;
    const char* key;
    bool present;
    const char* value;
  } cases[] = {
      {"Main", "Name", true, "Alpha"},        // blanks trimmed
      {"MAIN", "NAME", true, "Alpha"},        // any case; the first duplicate wins
      {" main ", " name ", true, "Alpha"},
      {"Main", "Quoted", true, "  spaced  "}, // one pair of quotes stripped
      {"Main", "Single", true, "x"},
      {"Main", "Half", true, "\"open"},
      {"Main", "Empty", true, ""},
      {"Main", "Commented", false, ""},
      {"Main", ";Commented", false, ""},
      {"Main", "Indented", false, ""},
      {"Main", "Equals", true, "a=b"},
      {"Main", "NoValueLine", false, ""},
      {"Other", "name", true, "Gamma"},
      {"Main", "Late", false, ""},            // only the first section of a name counts
      {"Main", "Missing", false, ""},
      {"Nowhere", "Name", false, ""},
  };
  for (const char* eol : {"\r\n", "\n"}) {
    TempDir dir;
    const std::string path = dir.file("a.ini");
    WriteFileText(path, SampleIni(eol));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.section) + "/" + c.key + (eol[0] == '\r' ? " CRLF" : " LF"));
      EXPECT_EQ(IniFile::HasKey(path, c.section, c.key), c.present);
      // The default tells a missing key from an empty one: Empty is present and gives "", while
      // Missing gives "dflt".
      EXPECT_EQ(IniFile::ReadString(path, c.section, c.key, "dflt"), c.present ? c.value : "dflt");
    }
  }
}

TEST(IniFile, IntegersReadLikeAtoi) {
  TempDir dir;
  const std::string path = dir.file("a.ini");
  WriteFileText(path, SampleIni("\r\n"));
  EXPECT_EQ(IniFile::ReadInt(path, "Main", "Num1", 7), 12);
  EXPECT_EQ(IniFile::ReadInt(path, "Main", "Num2", 7), -5);
  // Text without leading digits reads as 0, but the empty value on the next line gives the
  // default, just as a missing key does.
  EXPECT_EQ(IniFile::ReadInt(path, "Main", "Num3", 7), 0);
  EXPECT_EQ(IniFile::ReadInt(path, "Main", "Empty", 7), 7);
  EXPECT_EQ(IniFile::ReadInt(path, "Main", "Missing", 7), 7);
  // The value is 2^32 - 1. ReadInt keeps the low 32 bits, which are -1 as a signed int, and does
  // not clamp to the largest int.
  EXPECT_EQ(IniFile::ReadInt(path, "Main", "Big", 7), -1);
  EXPECT_EQ(IniFile::ReadInt64(path, "Main", "Big64", 7), int64_t{1} << 40);
  EXPECT_EQ(IniFile::ReadInt64(dir.file("missing.ini"), "Main", "Big64", 7), 7);

  EXPECT_EQ(ParseLeadingInt64("  +42x"), 42);
  EXPECT_EQ(ParseLeadingInt64("-9223372036854775808"), INT64_MIN);
  // Unlike the narrowing in ReadInt, a number too large for 64 bits stops at the nearest end of
  // the range.
  EXPECT_EQ(ParseLeadingInt64("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(ParseLeadingInt64("-99999999999999999999"), INT64_MIN);
  // A sign must be followed directly by its digits; the blank ends the number before it starts.
  EXPECT_EQ(ParseLeadingInt64("- 5"), 0);
  EXPECT_EQ(ParseLeadingInt64(""), 0);
}

TEST(IniFile, MissingFileGivesDefaults) {
  TempDir dir;
  const std::string path = dir.file("none.ini");
  EXPECT_FALSE(IniFile::HasKey(path, "Main", "Name"));
  EXPECT_EQ(IniFile::ReadString(path, "Main", "Name", "d"), "d");
  // A null default is accepted and stands for the empty string.
  EXPECT_EQ(IniFile::ReadString(path, "Main", "Name", nullptr), "");
  EXPECT_EQ(IniFile::ReadInt(path, "Main", "Name", -3), -3);
}

// A replaced line is rewritten as key=value with the spelling found in the file: "  Name =  Alpha
// " becomes "Name=New" although the caller passes "NAME". Added lines use the file's own kind of
// break, and a last line without one gets it first, so that the new text does not run on from it.
TEST(IniFile, WritesChangeOnlyTheirLine) {
  const struct {
    const char* what;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      {"replace first match in place, keep CR LF and the key's spelling",
       "\xEF\xBB\xBF; c\r\n[Main]\r\n  Name =  Alpha \r\nname=Beta\r\n[Other]\r\nName=G\r\n",
       "main", "NAME", "New",
       "\xEF\xBB\xBF; c\r\n[Main]\r\nName=New\r\nname=Beta\r\n[Other]\r\nName=G\r\n"},
      {"add a key at the end of its section, before the blank lines",
       "[A]\nx=1\n;note\n\n\n[B]\ny=2\n", "a", "z", "3",
       "[A]\nx=1\n;note\nz=3\n\n\n[B]\ny=2\n"},
      {"add a key to an empty section at the end without a final break",
       "[A]\nx=1\n[B]", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"add a section at the end", "[A]\r\nx=1", "New", "k", "v",
       "[A]\r\nx=1\r\n[New]\r\nk=v\r\n"},
      {"the last line keeps its missing break when replaced", "[A]\nx=1", "A", "x", "2",
       "[A]\nx=2"},
      {"empty value", "[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder, otherwise the count of one entry below would not show that
    // the write left nothing behind.
    TempDir dir;
    const std::string path = dir.file("w.ini");
    WriteFileText(path, c.before);
    ASSERT_TRUE(IniFile::WriteString(path, c.section, c.key, c.value));
    EXPECT_EQ(ReadFileText(path), c.after);
    // The temporary file was renamed over the original: nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(IniFile, WriteCreatesMissingFileAndRoundTrips) {
  TempDir dir;
  const std::string path = dir.file("new.ini");
  ASSERT_TRUE(IniFile::WriteInt(path, "Scan", "Mode", -17));
  ASSERT_TRUE(IniFile::WriteString(path, "Scan", "Path", "/mnt/a b"));
  // Replaces Mode where it stands, so it stays ahead of Path. The value 2^40 does not fit in 32
  // bits, hence the ReadInt64 below.
  ASSERT_TRUE(IniFile::WriteInt(path, "Scan", "Mode", int64_t{1} << 40));
  EXPECT_EQ(ReadFileText(path), "[Scan]\nMode=1099511627776\nPath=/mnt/a b\n");
  EXPECT_EQ(IniFile::ReadInt64(path, "Scan", "Mode", 0), int64_t{1} << 40);
  EXPECT_EQ(IniFile::ReadString(path, "scan", "path"), "/mnt/a b");
}

TEST(IniFile, WriteFailsCleanly) {
  TempDir dir;
  const std::string file = dir.file("plain");
  WriteFileText(file, "not a folder");
  // The parent of this path is a regular file, so nothing can be created under it.
  EXPECT_FALSE(IniFile::WriteString(file + "/x.ini", "A", "k", "v"));
  EXPECT_EQ(ReadFileText(file), "not a folder");

  // Texts that would change the file's structure are refused.
  const std::string path = dir.file("s.ini");
  WriteFileText(path, "[A]\nk=1\n");
  // Written as it is, this value would start a section [B]. Likewise "k=" with "1" would read back
  // as k holding "=1", and "A]" would close the header early.
  EXPECT_FALSE(IniFile::WriteString(path, "A", "k", "1\n[B]"));
  EXPECT_FALSE(IniFile::WriteString(path, "A", "k=", "1"));
  EXPECT_FALSE(IniFile::WriteString(path, "A]", "k", "1"));
  EXPECT_FALSE(IniFile::WriteString(path, "A", "", "1"));
  EXPECT_EQ(ReadFileText(path), "[A]\nk=1\n");
}

TEST(Registry, ReadsValuesOfKeyPaths) {
  testsupport::ProgramDirOverride program;
  std::string out = "untouched";
  // Asked before Registry.ini exists; the successful lookups further down show that this miss is
  // not remembered.
  EXPECT_FALSE(RegistryReadString("SOFTWARE\\Bravik\\Data recovery", "Path", out));
  // The whole key path, backslashes included, serves as the section name, and the value name is
  // the key inside it.
  WriteFileText(program.file("Registry.ini"),
                "[SOFTWARE\\Bravik\\Data recovery]\r\nLanguage=\r\nPath=/opt/selvo\r\n");
  const struct {
    const char* key;
    const char* value;
    bool found;
    const char* text;
  } cases[] = {
      {"SOFTWARE\\Bravik\\Data recovery", "Path", true, "/opt/selvo"},
      {"software\\bravik\\DATA RECOVERY", "path", true, "/opt/selvo"},
      {"SOFTWARE\\Bravik\\Data recovery", "Language", true, ""},
      {"SOFTWARE\\Bravik\\Data recovery", "Missing", false, "untouched"},
      {"SOFTWARE\\Other", "Path", false, "untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    // Reset for each row, because a miss leaves the string alone and "/opt/selvo" from an earlier
    // row would still be in it. Language is found but empty, so there the string is cleared.
    out = "untouched";
    EXPECT_EQ(RegistryReadString(c.key, c.value, out), c.found);
    EXPECT_EQ(out, c.text);
  }
  EXPECT_FALSE(RegistryReadString(nullptr, "Path", out));
}

}  // namespace
