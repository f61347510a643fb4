// Names from disk as path components: the sanitiser and the numbered forms of taken names.

#include <gtest/gtest.h>

#include <string>

#include "platform/SafeName.h"

namespace {

struct SanitizeCase {
  const char* what;
  std::string in;
  std::string out;
};

TEST(SafeName, SanitizesEveryComponentThatCouldLeaveTheFolder) {
  const std::string x250(250, 'x');
  const SanitizeCase cases[] = {
      {"plain", "a.txt", "a.txt"},
      {"slash", "a/b", "a_b"},
      {"parent escape", "../../etc/passwd", ".._.._etc_passwd"},
      {"empty", "", "_"},
      {"dot", ".", "_."},
      {"dot dot", "..", "_.."},
      {"three dots stay", "...", "..."},
      {"NUL inside", std::string("a\0b", 3), "a_b"},
      {"control characters", "a\x01\x1f\x7f" "b\n", "a___b_"},
      {"backslash and colon are legal here", "D:\\x", "D:\\x"},
      {"UTF-8 kept", "Ünïcødé_ß.txt", "Ünïcødé_ß.txt"},
      {"255 bytes kept", std::string(255, 'n'), std::string(255, 'n')},
      {"256 bytes cut keeping the extension", std::string(252, 'n') + ".txt", std::string(251, 'n') + ".txt"},
      {"long extension is not kept apart", "a." + x250 + "yyyyyy", ("a." + x250 + "yyyyyy").substr(0, 255)},
  };
  for (const SanitizeCase& c : cases) {
    const std::string got = SanitizeNameComponent(c.in);
    EXPECT_EQ(got, c.out) << c.what;
    EXPECT_LE(got.size(), kMaxNameComponentBytes) << c.what;
    EXPECT_EQ(got.find('/'), std::string::npos) << c.what;
  }
}

// What a destination that refused a name is offered instead: nothing of the name a FAT, exFAT
// or NTFS (Windows names) folder would refuse.
TEST(SafeName, PortableFormsPassEveryWindowsFileSystem) {
  const SanitizeCase cases[] = {
      {"plain stays", "report.docx", "report.docx"},
      {"UTF-8 stays", "Ünïcødé 字.txt", "Ünïcødé 字.txt"},
      {"Latin-1 byte", "caf\xe9.txt", "caf_.txt"},
      {"cut sequence", "a\xe5\xad.txt", "a__.txt"},
      {"lone continuation and overlong", "\x80x\xc0\xaf", "_x__"},
      {"Windows characters", "a:b\\c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"trailing dots and spaces", "name. .", "name___"},
      {"a device name", "con", "_con"},
      {"a device name with an extension", "LPT1.txt", "_LPT1.txt"},
      {"not a device name", "console.txt", "console.txt"},
      {"COM0 is no device", "COM0", "COM0"},
      {"dots alone", "..", "__"},
  };
  for (const SanitizeCase& c : cases) EXPECT_EQ(PortableNameComponent(c.in), c.out) << c.what;
  EXPECT_EQ(PortableNameComponent(std::string(300, '\xff') + ".txt").size(), kMaxNameComponentBytes);
}

TEST(SafeName, CutsLongUtf8NamesOnACharacterBoundary) {
  std::string name;
  while (name.size() < 300) name += "é";  // two bytes each
  name += ".jpeg";
  const std::string got = SanitizeNameComponent(name);
  ASSERT_LE(got.size(), kMaxNameComponentBytes);
  EXPECT_EQ(got.substr(got.size() - 5), ".jpeg");
  // 125 whole characters of "é" fill the 250 bytes left beside ".jpeg".
  EXPECT_EQ(got, [] { std::string s; for (int i = 0; i < 125; ++i) s += "é"; return s + ".jpeg"; }());
  // An odd room cuts before a character, never inside one.
  const std::string odd = SanitizeNameComponent("x" + name);
  EXPECT_EQ(odd.size(), 254u);
}

// A destination whose file system takes shorter names (ecryptfs: 143 bytes) gets names cut to
// its limit, extension kept; a limit below the floor is not believed.
TEST(SafeName, CutsToTheDestinationsLimit) {
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "字";  // 300 bytes
  const std::string cut = SanitizeNameComponent(cjk + ".txt", 143);
  EXPECT_EQ(cut, cjk.substr(0, 46 * 3) + ".txt");  // 139 bytes of room: 46 whole characters
  EXPECT_EQ(SanitizeNameComponent("short.txt", 143), "short.txt");
  EXPECT_EQ(SanitizeNameComponent(std::string(40, 'x') + ".jpg", 4).size(), kMinNameComponentBytes);
  EXPECT_EQ(SanitizeNameComponent(std::string(300, 'x'), 1000).size(), kMaxNameComponentBytes);
  const std::string numbered = NumberedFileName(cut, 7, 143);
  EXPECT_LE(numbered.size(), 143u);
  EXPECT_EQ(numbered.substr(numbered.size() - 8), "_007.txt");
}

TEST(SafeName, NumberedFormsFitAndKeepTheExtension) {
  EXPECT_EQ(NumberedFileName("a.txt", 0), "a_000.txt");
  EXPECT_EQ(NumberedFileName("a.txt", 999), "a_999.txt");
  EXPECT_EQ(NumberedFileName("README", 1), "README_001");
  EXPECT_EQ(NumberedFileName(".bashrc", 2), ".bashrc_002");
  EXPECT_EQ(NumberedFolderName("dir.d", 7), "dir.d_007");
  EXPECT_EQ(NumberedFolderName("dir", 12345), "dir_12345");
  const std::string longName = std::string(251, 'n') + ".txt";
  const std::string numbered = NumberedFileName(longName, 5);
  EXPECT_EQ(numbered.size(), kMaxNameComponentBytes);
  EXPECT_EQ(numbered.substr(numbered.size() - 8), "_005.txt");
  EXPECT_EQ(NumberedFolderName(std::string(255, 'd'), 0).size(), kMaxNameComponentBytes);
}

}  // namespace
