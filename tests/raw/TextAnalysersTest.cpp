// The text-like document analysers: made documents and a real font, then the end rules of PDF,
// RTF and HTML on small texts, TrueType directories, and scans that find no end.
#include "raw/TextAnalysers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/RawDataWindow.h"
#include "tests/raw/CarveFamilySupport.h"
#include "tests/support/CarveImage.h"

using carvetest::Carve;
using testsupport::ByteBuilder;
using testsupport::HeadFillDevice;
using testsupport::MemDevice;

namespace {

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Utf16(const std::string& s, bool bom = true) {
  std::vector<uint8_t> v;
  if (bom) v = {0xFF, 0xFE};
  for (char c : s) {
    v.push_back(static_cast<uint8_t>(c));
    v.push_back(0);
  }
  return v;
}

// Sizes `file` followed by `after` (nothing more: the device ends there) with the analyser.
carvetest::Outcome SizeAlone(IRawFileAnalyser& analyser, std::vector<uint8_t> file, const std::vector<uint8_t>& after) {
  file.insert(file.end(), after.begin(), after.end());
  MemDevice device(file);
  CRawFileInfo record;
  carvetest::Outcome o;
  if (!analyser.MatchFileHeader(std::vector<uint8_t>(file.begin(), file.begin() + 512).data(), &record)) return o;
  o.detected = analyser.DetectLength(&record, &device);
  o.type = record.GetFileTypeId();
  o.length = record.GetLength();
  return o;
}

TEST(TextAnalysers, MadeDocumentsAndAFontAreClaimedAndSized) {
  carvetest::ExpectListedFixtures("documents.listing", {"font.ttf", "single.pdf", "update.pdf", "art.ai", "doc.rtf",
                                                        "page.htm", "page16.htm"});
}

TEST(TextAnalysers, OfficeSuiteDocumentsAreClaimedAndSized) {
  carvetest::ExpectListedFixtures("tools.listing", {"text.rtf", "text.pdf"});
}

TEST(TextAnalysers, EndRules) {
  struct Case {
    const char* what;
    std::string text;  // padded with zeros to 1024 bytes; the device ends there
    int type;          // 0: nothing claims the sector
    int detected;
    uint64_t length;
  };
  const std::string pdf = "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n";  // 29 bytes
  const size_t eof = pdf.size();
  const std::vector<Case> cases = {
      // The line end after "%%EOF" is the file's, whatever it is, and nothing else.
      {"PDF: %%EOF, CR LF, zeros", pdf + "%%EOF\r\n", 46, 1, eof + 7},
      {"PDF: %%EOF, CR, zeros", pdf + "%%EOF\r", 46, 1, eof + 6},
      {"PDF: %%EOF, zeros", pdf + "%%EOF", 46, 1, eof + 5},
      {"PDF: %%EOF, LF, CR LF", pdf + "%%EOF\n\r\n", 46, 1, eof + 6},
      {"PDF: a cross-reference section follows", pdf + "%%EOF\r\nxref\r\n0 1\r\n%%EOF\n", 46, 1, eof + 7 + 11 + 6},
      {"PDF: a trailer follows", pdf + "%%EOF\ntrailer\n<<>>\n%%EOF\n", 46, 1, eof + 5 + 14 + 6},
      {"PDF: something else follows", pdf + "%%EOF\nabc def\n", 46, 1, eof + 6},
      {"PDF: PostScript inside", pdf + "%!PS-Adobe-3.0\n%%EOF\r\n", 46 + 0 * 5, 1, 0},
      {"PDF: another PDF follows", pdf + "%PDF-1.7\n%%EOF\n", 46, 1, eof},
      {"RTF followed by a zero byte", "{\\rtf1 {a}}", 56, 0, 11},
      // The line end after the closing brace is the document's; nothing else is.
      {"RTF followed by a line break", "{\\rtf1 {a}}\n", 56, 1, 12},
      {"RTF followed by CR LF", "{\\rtf1 {a}}\r\n", 56, 1, 13},
      {"RTF followed by CR and text", "{\\rtf1 {a}}\rx", 56, 1, 12},
      {"RTF followed by text", "{\\rtf1 {a}}x\n", 56, 1, 11},
      {"RTF whose sixth byte is a brace", "{\\rtf{}x}\n", 56, 1, 10},
      {"HTML with a comment first", "<!-- " + std::string(15, '-') + "<html><body></HTML>\r\n", 31, 1, 41},
      {"HTML: end tag, LF, text", "<html></html>\nabc", 31, 1, 14},
      {"HTML tag at 504", "<!" + std::string(502, ' ') + "<html></html>", 31, 1, 517},
      {"HTML tag at 505", "<!" + std::string(503, ' ') + "<html></html>", 0, 0, 0},
      {"DOCTYPE", "<!DOCTYPE html><p></html>", 31, 1, 25},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Text(c.text);
    file.resize(1024, 0);
    carvetest::Outcome o;
    {
      testsupport::MemDevice device(file);
      o = carvetest::CarveOn(device, std::vector<uint8_t>(file.begin(), file.begin() + 512), 0);
    }
    if (!c.type) {
      EXPECT_EQ(o.analyser, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.detected, c.detected) << c.what;
    if (std::string(c.what) == "PDF: PostScript inside") {
      EXPECT_EQ(o.type, 5);
      continue;
    }
    EXPECT_EQ(o.type, c.type) << c.what;
    EXPECT_EQ(o.length, c.length) << c.what;
  }
}

// A PDF is whole when its last "startxref" points at its cross-reference table or stream; one
// that does not, or that ends at another document's start, is damaged.
TEST(TextAnalysers, PdfStartXrefPointsAtItsTable) {
  const std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";  // 45 bytes
  const std::string table = "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 >>\n";
  const std::string stream = "2 0 obj\n<< /Type /XRef /Size 3 /W [1 2 1] /Length 0 >>\nstream\n\nendstream\nendobj\n";
  const auto end = [](size_t at) { return "startxref\n" + std::to_string(at) + "\n%%EOF\n"; };
  struct Case {
    const char* what;
    std::string text;
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"a table where it points", head + table + end(45), false},
      {"a stream where it points", head + stream + end(45), false},
      {"pointing into the object before it", head + table + end(40), true},
      {"pointing past itself", head + table + end(4500), true},
      {"no startxref", head + table + "%%EOF\n", true},
      {"another document starts first", head + table + "%PDF-1.7\n" + end(45), true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = Text(c.text);
    file.resize(2048, 0);
    testsupport::MemDevice device(file);
    const carvetest::Outcome o = carvetest::CarveOn(device, std::vector<uint8_t>(file.begin(), file.begin() + 512), 0);
    ASSERT_NE(o.analyser, nullptr) << c.what;
    EXPECT_EQ(o.detected, 1) << c.what;
    EXPECT_EQ(o.damaged, c.damaged) << c.what;
  }
}

TEST(TextAnalysers, Utf16Html) {
  FileUnicodeHTMAnalyser utf16;
  FileHTMAnalyser html;
  const auto page = Utf16("<HTML><body>x</body></html>");
  // A zero unit after the text ends it there; the lower-case end tag ends it with its line end,
  // if any.
  const carvetest::Outcome tagged = SizeAlone(utf16, page, std::vector<uint8_t>(2048, 0x41));
  EXPECT_EQ(tagged.length, page.size());
  for (const char* end : {"\n", "\r", "\r\n"}) {
    const auto closed = Utf16(std::string("<HTML><body>x</body></html>") + end);
    EXPECT_EQ(SizeAlone(utf16, closed, std::vector<uint8_t>(2048, 0x41)).length, closed.size()) << end;
  }
  auto cut = Utf16("<HTML><body>x y z");
  const carvetest::Outcome zero = SizeAlone(utf16, cut, std::vector<uint8_t>(2048, 0));
  EXPECT_EQ(zero.length, cut.size());
  // The 8-bit analyser stands for the same type and finds no 8-bit end tag in UTF-16 text.
  CRawFileInfo record;
  std::vector<uint8_t> big = page;
  big.resize(0x100000 + 4096, 0x41);
  MemDevice device(big);
  EXPECT_EQ(html.DetectLength(&record, &device), 1);
  EXPECT_EQ(record.GetLength(), 0x100001u);
  // "<!" at 2 allows a comment before the tag.
  const carvetest::Outcome comment = SizeAlone(utf16, Utf16("<!-- c --><html></html>"), std::vector<uint8_t>(600, 0));
  EXPECT_EQ(comment.length, Utf16("<!-- c --><html></html>").size());
  EXPECT_EQ(SizeAlone(utf16, Utf16("<p>no tag here</p>"), std::vector<uint8_t>(600, 0)).detected, 0);
}

std::vector<uint8_t> Font(const std::vector<std::string>& tags, uint32_t tableBytes = 30) {
  ByteBuilder b(true);
  b.U32(0x00010000).U16(static_cast<uint16_t>(tags.size())).U16(0).U16(0).U16(0);
  for (const std::string& t : tags) b.Text(t).U32(0).U32(0).U32(tableBytes);
  b.Zeros(512);
  return b.Bytes();
}

TEST(TextAnalysers, TrueTypeDirectories) {
  const std::vector<std::string> known = {"cmap", "glyf", "head", "hhea", "hmtx"};
  const std::vector<std::string> unknown = {"zzz1", "zzz2", "zzz3", "zzz4", "zzz5"};
  std::vector<std::string> fiveOfTen = known;
  fiveOfTen.insert(fiveOfTen.end(), unknown.begin(), unknown.end());
  std::vector<std::string> fourOfTen = fiveOfTen;
  fourOfTen[0] = "zzz0";
  FileTTFAnalyser ttf;
  CRawFileInfo record;
  EXPECT_EQ(ttf.MatchFileHeader(Font(fiveOfTen).data(), &record), 1);
  EXPECT_EQ(record.GetLength(), 12u + 16 * 10 + 10 * 32);  // tables padded to 4 bytes
  EXPECT_EQ(ttf.MatchFileHeader(Font(fourOfTen).data(), &record), 0);
  EXPECT_EQ(ttf.MatchFileHeader(Font(std::vector<std::string>(31, "glyf")).data(), &record), 1);
  EXPECT_EQ(ttf.MatchFileHeader(Font(std::vector<std::string>(32, "glyf")).data(), &record), 0);
}

TEST(TextAnalysers, ScansWithoutAnEndStopAtTheirLimits) {
  // No "%%EOF" in 0xC800000 bytes: the length is one past the limit.
  std::vector<uint8_t> head = Text("%PDF-1.4\n");
  head.resize(512, 'a');
  HeadFillDevice device(head, 'a', (FilePDFAnalyser::kScanLimit + 4096) / 512);
  FilePDFAnalyser pdf;
  CRawFileInfo record;
  ASSERT_EQ(pdf.DetectLength(&record, &device), 1);
  EXPECT_EQ(record.GetLength(), FilePDFAnalyser::kScanLimit + 1);
  // Each byte once, but for the sector of overlap between windows.
  const uint64_t windows = FilePDFAnalyser::kScanLimit / 512 / CRawDataWindow::kWindowSectors + 2;
  EXPECT_LE(device.SectorsRead(), windows * CRawDataWindow::kReadSectors);

  // "%%EOF" in the device's last bytes: the file ends with the device.
  std::vector<uint8_t> last = Text("%PDF-1.4\n");
  last.resize(1024 - 5, ' ');
  for (char c : std::string("%%EOF")) last.push_back(static_cast<uint8_t>(c));
  MemDevice end(last);
  CRawFileInfo atEnd;
  ASSERT_EQ(pdf.DetectLength(&atEnd, &end), 1);
  EXPECT_EQ(atEnd.GetLength(), 1024u);
}

TEST(TextAnalysers, DocumentContinuation) {
  FilePDFAnalyser pdf;
  struct Case {
    const char* text;
    int continued;
  };
  const Case cases[] = {{"\r\n4 0 obj", 1},  {"\nxref\r\n", 1},     {"\nxref\r", 1}, {"\nxref\n", 1},
                        {"\ntrailer\n", 1},  {"\nstartxref\r\n", 1}, {"\nxref", 0},   {"\ntrailer <<", 0},
                        {"\r\n\0 0 obj", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(pdf.IsDocumentContinued(c.text), c.continued) << c.text;
  EXPECT_EQ(pdf.IsDocumentContinued(nullptr), 0);
}

}  // namespace
