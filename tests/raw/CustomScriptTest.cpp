// The user-defined type scripts: one table of script texts, each loaded from a file, with the
// type it gives or the one log line that says why it was skipped.
#include "raw/CustomScript.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "raw/CustomFileAnalyser.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// Runs the script reader on one table of texts and checks either the refusal it logs or the type
// it yields. Rows() supplies the texts. The table test writes and loads them all, each into its
// own CCustomHeader, and only then reads the log once and checks row by row. A log line is tied to
// its row by the numbered file name, so FileOf must give the same name in both loops. The last
// test skips files and log and feeds CScriptProcess from memory, with a file size that differs
// from the length of the text.
struct Sig {
  uint32_t offset;
  std::string bytes;
};

struct Row {
  const char* what;
  std::string text;  // the file's bytes
  // Compared as a prefix, so a row may stop before the message does. When it is not empty, name
  // and sigs are not looked at.
  const char* error;  // what the log line says after the file name; "" for a valid script
  const char* name;   // the type's name; null: the file name's stem
  std::vector<Sig> sigs;
};

// The three values are the characters M, Y and P, which is why the example row expects the bytes
// "MYP" at offset 0.
const std::string kSign = "FILESIGN: OFFSET=0x00 TYPE=BYTE VALUE=0x4D,0x59,0x50";
const std::string kExample = "REMARK: my own picture type\r\nFILEINFO: EXTNAME=\"MYPIC\"\r\n" + kSign;

// n is the size of the whole text: "REMARK:" takes 7 bytes, so Sized(1024) adds 1017 x's. n must
// be at least 7, or the unsigned subtraction wraps.
std::string Sized(size_t n) { return "REMARK:" + std::string(n - 7, 'x'); }

// Gives n items joined by n - 1 commas, with none at the end, since a trailing comma is an error
// of its own. Numbers(3) is "0x1,0x1,0x1".
std::string Numbers(int n) {
  std::string s = "0x1";
  for (int i = 1; i < n; ++i) s += ",0x1";
  return s;
}

// The s suffix on the NUL row matters: built from a plain literal, the string would end at the NUL
// and the bytes behind it would never reach the file. "REMARK: ab" is 10 bytes long, so the NUL
// has index 10.
std::vector<Row> Rows() {
  using namespace std::string_literals;
  // Limits come in pairs, the last accepted value and the first refused one: 1024 and 1025 bytes
  // of file, 16 and 17 bytes of name or value, offsets 0x1F0 and 0x1F1. 0x1F0 is 496, and 496 + 16
  // = 512, so the longest value at the largest offset ends exactly with a 512-byte sector. Change
  // both rows of a pair when a limit moves.
  return {
      {"example", kExample, "", "MYPIC", {{0, "MYP"}}},
      {"ends with CR LF: an empty last line", kExample + "\r\n", "line 4: empty line", nullptr, {}},
      {"line of blanks", "REMARK: a\r\n \t \r\nREMARK: b", "line 2: empty line", nullptr, {}},
      {"empty file", "", "line 1: empty line", nullptr, {}},
      {"3-byte file", "abc", "line 1: no ':' after the keyword", nullptr, {}},
      {"unknown keyword", "REMARK: a\r\nNOTE: b", "line 2: keyword \"NOTE\" is not", nullptr, {}},
      {"1024 bytes read whole", Sized(1024), "", nullptr, {}},
      {"1025 bytes", Sized(1025), "file of 1025 bytes, more than 1024", nullptr, {}},
      {"NUL at byte 10 ends the text", "REMARK: ab\0\r\n\r\nNOTE"s, "", nullptr, {}},
      {"LF alone separates nothing", "REMARK: a\nbogus line", "", nullptr, {}},
      {"keywords ignore case, key names not", "filesign: OFFSET=0x10 TYPE=char VALUE=\"ab\"", "", nullptr, {{16, "ab"}}},
      {"lower-case key name", "FILESIGN: offset=0x10 TYPE=CHAR VALUE=\"ab\"", "line 1: OFFSET is not 0x", nullptr, {}},
      {"blanks before and after =", "FILESIGN: OFFSET =0x2 TYPE=\tBYTE VALUE = 0x07", "", nullptr, {{2, "\x07"}}},
      {"VALUES= is not VALUE", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUES=0x01", "line 1: VALUE missing", nullptr, {}},
      {"key name first met in a quoted value", "FILESIGN: TYPE=CHAR VALUE=\"xOFFSET\" OFFSET=0x00",
       "line 1: OFFSET is not 0x", nullptr, {}},
      {"EXTNAME quoted", "FILEINFO: EXTNAME=\"abc\"", "", "ABC", {}},
      {"EXTNAME loses its ends unchecked", "FILEINFO: EXTNAME=abcd", "", "BC", {}},
      {"EXTNAME empty", "FILEINFO: EXTNAME=\"\"", "line 1: EXTNAME empty", nullptr, {}},
      {"EXTNAME missing", "FILEINFO: NAME=\"abc\"", "line 1: EXTNAME missing", nullptr, {}},
      {"EXTNAME of 16 bytes", "FILEINFO: EXTNAME=\"abcdefghijklmnop\"", "", "ABCDEFGHIJKLMNOP", {}},
      {"EXTNAME of 17 bytes", "FILEINFO: EXTNAME=\"abcdefghijklmnopq\"", "line 1: EXTNAME of 17 bytes, more than 16", nullptr, {}},
      {"first FILEINFO names, every FILESIGN counts",
       "FILEINFO: EXTNAME=\"ONE\"\r\nFILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01\r\nFILEINFO: EXTNAME=\"TWO\"\r\n"
       "FILESIGN: OFFSET=0X1f0 TYPE=CHAR VALUE=\"z\"",
       "", "ONE", {{0, "\x01"}, {0x1F0, "z"}}},
      {"blank ends the value on a comma", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01, 0x02", "line 1: VALUE ends with ','", nullptr, {}},
      {"two bytes", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01,0x02", "", nullptr, {{0, "\x01\x02"}}},
      {"run of commas is one separator", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01,,,0x02", "", nullptr, {{0, "\x01\x02"}}},
      {"trailing comma", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x01,", "line 1: VALUE ends with ','", nullptr, {}},
      {"5-character last item", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x02,0x001", "line 1: last BYTE item longer than 4", nullptr, {}},
      {"5-character middle item", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x001,0x02", "", nullptr, {{0, "\x01\x02"}}},
      {"byte above 0xFF", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=0x41,0x100", "line 1: BYTE item 2 0x100 above 0xFF", nullptr, {}},
      {"16 numbers", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=" + Numbers(16), "", nullptr, {{0, std::string(16, '\x01')}}},
      {"17 numbers", "FILESIGN: OFFSET=0x0 TYPE=BYTE VALUE=" + Numbers(17), "line 1: BYTE VALUE of more than 16 numbers", nullptr, {}},
      {"OFFSET 0x1F0", "FILESIGN: OFFSET=0x1F0 TYPE=CHAR VALUE=\"0123456789abcdef\"", "", nullptr, {{0x1F0, "0123456789abcdef"}}},
      {"OFFSET 0x1F1", "REMARK: x\r\nREMARK: y\r\nFILESIGN: OFFSET=0x1F1 TYPE=CHAR VALUE=\"a\"", "line 3: OFFSET 0x1F1 above 0x1F0", nullptr, {}},
      {"OFFSET 0xFFFFFFFF does not wrap", "FILESIGN: OFFSET=0xFFFFFFFF TYPE=CHAR VALUE=\"a\"", "line 1: OFFSET 0xFFFFFFFF above 0x1F0", nullptr, {}},
      {"OFFSET of 9 digits", "FILESIGN: OFFSET=0xFFFFFFFFF TYPE=CHAR VALUE=\"a\"", "line 1: OFFSET is not 0x", nullptr, {}},
      {"OFFSET 0x alone", "FILESIGN: OFFSET=0x TYPE=CHAR VALUE=\"a\"", "line 1: OFFSET is not 0x", nullptr, {}},
      {"OFFSET without 0x", "FILESIGN: OFFSET=16 TYPE=CHAR VALUE=\"a\"", "line 1: OFFSET is not 0x", nullptr, {}},
      {"OFFSET not hex", "FILESIGN: OFFSET=0x1G TYPE=CHAR VALUE=\"a\"", "line 1: OFFSET is not 0x", nullptr, {}},
      {"TYPE neither", "FILESIGN: OFFSET=0x0 TYPE=WORD VALUE=\"a\"", "line 1: TYPE is not CHAR or BYTE", nullptr, {}},
      {"CHAR of 17 characters", "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"0123456789abcdefg\"", "line 1: CHAR VALUE of 17 bytes, more than 16", nullptr, {}},
      {"CHAR without quotes", "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=ab", "line 1: CHAR VALUE not in double quotes", nullptr, {}},
      {"CHAR one quote", "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"", "line 1: CHAR VALUE not in double quotes", nullptr, {}},
      {"CHAR empty matches all", "FILESIGN: OFFSET=0x0 TYPE=CHAR VALUE=\"\"", "", nullptr, {{0, ""}}},
      {"CHAR runs to the line's last quote", "FILESIGN: TYPE=CHAR OFFSET=0x3 VALUE=\"a\" X=\"b\"", "", nullptr, {{3, "a\" X=\"b"}}},
      {"LF inside a line goes to the log as ?", "NO\nTE: x", "line 1: keyword \"NO?TE\" is not", nullptr, {}},
  };
}

// Row 7 becomes "row07.fhs". The 16 bytes hold the fixed 7 characters, the NUL and up to 8 digits.
std::string FileOf(size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "row%02zu.fhs", i);
  return name;
}

// The name expected when a script gives none: "row05.fhs" loses its last four characters and
// becomes "ROW05". The argument must be at least four characters long.
std::string UpperStem(const std::string& file) {
  std::string s = file.substr(0, file.size() - 4);
  // The cast to unsigned char comes first because toupper is undefined for negative values other
  // than EOF, and plain char may be signed.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(CustomScript, TableOfScripts) {
  testsupport::ProgramDirOverride program;
  const std::string folder = program.file("CustomFileScript");
  std::filesystem::create_directory(folder);
  const std::vector<Row> rows = Rows();
  // One header per row, kept past the loading loop because names and signatures are checked only
  // after the log has been read.
  std::vector<CCustomHeader> headers(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string path = folder + "/" + FileOf(i);
    testsupport::WriteFileText(path, rows[i].text);
    // An empty error string starts with its NUL, so *error is false and Load must return 1. Any
    // other text means 0.
    EXPECT_EQ(headers[i].Load(path), *rows[i].error ? 0 : 1) << rows[i].what;
  }
  const std::vector<std::string> log = testsupport::ReadLines(program.file("Kestrix.log"));
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string prefix = "CustomFileScript/" + FileOf(i) + ": ";
    std::vector<std::string> lines;
    // The prefix may stand anywhere in the line. Only what follows it is kept, so whatever the log
    // puts in front plays no part.
    for (const std::string& l : log)
      if (l.find(prefix) != std::string::npos) lines.push_back(l.substr(l.find(prefix) + prefix.size()));
    if (*row.error) {
      // A refused script must log exactly once, so a reader that went on to report a second bad
      // line would fail here. ASSERT, because lines[0] is read next.
      ASSERT_EQ(lines.size(), 1u) << row.what;
      // rfind with position 0 can match only at the start, which makes this a "begins with" test.
      EXPECT_EQ(lines[0].rfind(row.error, 0), 0u) << row.what << ": " << lines[0];
      EXPECT_NE(lines[0].find("; script skipped"), std::string::npos) << row.what;
      continue;
    }
    EXPECT_TRUE(lines.empty()) << row.what << ": " << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(headers[i].GetName(), row.name ? row.name : UpperStem(FileOf(i))) << row.what;
    const auto& got = headers[i].GetSignatures();
    // Has to stop the test on a mismatch, since the loop below indexes both lists with the same k.
    ASSERT_EQ(got.size(), row.sigs.size()) << row.what;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].offset, row.sigs[k].offset) << row.what;
      // Built from pointer and length, so an empty value gives "" and compares equal to the row's
      // empty bytes.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[k].value), got[k].length), row.sigs[k].bytes) << row.what;
      // Bytes past the length stay zero: nothing of a longer value leaks into the compare.
      for (size_t b = got[k].length; b < sizeof got[k].value; ++b) ASSERT_EQ(got[k].value[b], 0) << row.what;
    }
  }
}

// The reader from memory, as the fuzz entry uses it: the size of the file decides, not the text.
TEST(CustomScript, FileSizeCountsPastTheNul) {
  const std::string text = "REMARK: ok";
  CScriptProcess p;
  EXPECT_EQ(p.Validate(), 0);  // nothing open
  // Ten bytes of text with a stated file size of 1024, the largest accepted.
  p.OpenBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1024);
  EXPECT_EQ(p.Validate(), 1);
  // The same reader is opened again on the same text. Only the stated size changes, to 10 * 1024 *
  // 1024 = 10485760, and that alone turns the result to 0.
  p.OpenBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 10 * 1024 * 1024);
  EXPECT_EQ(p.Validate(), 0);
  EXPECT_EQ(p.GetError(), "file of 10485760 bytes, more than 1024");
}

}  // namespace
