// An RTF document as the picture helper answers it: every fixture document comes back whole, and
// an answer that breaks the reader's limits or invariants, one field at a time, is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filesel/preview/format/RtfReader.h"
#include "filesel/preview/format/RtfWire.h"
#include "tests/filesel/preview/format/PreviewTestSupport.h"

namespace {

// Each fixture goes through parse, encode, decode and encode again. The text and picture checks
// come on top of the byte comparison, so a failure also tells which field was lost, and the trace
// names the fixture.
TEST(RtfWire, EveryFixtureDocumentComesBackWhole) {
  int documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PREVIEW_FIXTURE_DIR "/rtf")) {
    if (entry.path().extension() != ".rtf") continue;
    SCOPED_TRACE(entry.path().filename().string());
    RtfDocument document;
    ASSERT_TRUE(ParseRtfFile(entry.path().string(), &document));
    const std::vector<uint8_t> wire = EncodeRtfDocument(document);
    RtfDocument back;
    std::string why;
    ASSERT_TRUE(DecodeRtfDocument(wire.data(), wire.size(), &back, &why)) << why;
    // The encoding holds every field: the same bytes again means the same document.
    EXPECT_EQ(EncodeRtfDocument(back), wire);
    previewtest::SeedCorpus("rtfwire", entry.path().filename().string(), wire);
    EXPECT_EQ(back.text, document.text);
    ASSERT_EQ(back.pictures.size(), document.pictures.size());
    for (size_t i = 0; i < back.pictures.size(); ++i) EXPECT_EQ(back.pictures[i].bytes, document.pictures[i].bytes);
    ++documents;
  }
  // Without a floor, an empty fixture folder would let the loop pass with nothing checked.
  EXPECT_GE(documents, 5);
  // A document with nothing filled in must decode too; zero counts are not an error.
  RtfDocument empty, back;
  const std::vector<uint8_t> wire = EncodeRtfDocument(empty);
  std::string why;
  EXPECT_TRUE(DecodeRtfDocument(wire.data(), wire.size(), &back, &why)) << why;
}

// Overwrites four bytes in place, lowest byte first: 0x1000000 becomes 00 00 00 01. The buffer
// never grows, so at + 4 must lie within it.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Each field of an answer the program must not lay out, changed alone.
TEST(RtfWire, AnswersPastTheReadersLimitsOrInvariantsAreRefused) {
  // Two runs, two paragraphs and one picture over "ab\ncd".
  RtfDocument d;
  d.text = u"ab\ncd";
  // Start and length: the runs cover units 0-1 and 2-4, adjoining and ending exactly at the text's
  // 5 units.
  d.runs = {RtfRun{0, 2}, RtfRun{2, 3}};
  d.runs[1].bold = true;
  d.runs[1].colour = 0xFF0000;
  d.paragraphs = {RtfParagraph{}, RtfParagraph{}};
  // Unit 3 is the "c" just after the line break.
  d.paragraphs[1].start = 3;
  d.pictures.resize(1);
  d.pictures[0].position = 4;
  d.pictures[0].kind = RtfPictureKind::Wmf;
  d.pictures[0].bytes = {1, 2, 3, 4};
  const std::vector<uint8_t> wire = EncodeRtfDocument(d);
  // Where the parts begin: header 21 bytes, text 2 a unit, runs 17, paragraphs 26 each.
  const size_t runs = 21 + 2 * d.text.size(), paragraphs = runs + 2 * 17, picture = paragraphs + 2 * 26;
  RtfDocument back;
  std::string why;
  ASSERT_TRUE(DecodeRtfDocument(wire.data(), wire.size(), &back, &why)) << why;
  // With 5 units the runs begin at 31, the paragraphs at 65 and the picture at 117, which takes 33
  // fixed bytes and 4 of its own: 154 in all. If the layout changes, this stops the test before
  // the rows below hit the wrong fields.
  ASSERT_EQ(wire.size(), picture + 33 + 4);

  struct Bad {
    const char* what;
    size_t at;
    int bytes;  // 1 or 4
    uint32_t value;
  };
  // Offsets count from the start of the encoding. Moving the second run's start from 2 to 3 leaves
  // unit 2 uncovered; giving it length 4 ends it at 6, past the 5 units. The first paragraph at 4
  // falls after the second at 3.
  const Bad bad[] = {
      {"magic", 0, 4, 0x31445254},
      {"cut flag", 4, 1, 2},
      {"characters past the limit", 5, 4, kRtfMaxCharacters + 1},
      {"runs past the limit", 9, 4, kRtfMaxRuns + 1},
      {"a run more than there are", 9, 4, 3},
      {"paragraphs past the limit", 13, 4, kRtfMaxParagraphs + 1},
      {"pictures past the limit", 17, 4, kRtfMaxPictures + 1},
      {"a run that leaves a gap", runs + 17, 4, 3},
      {"a run past the text", runs + 17 + 4, 4, 4},
      {"an empty run", runs + 4, 4, 0},
      {"run flags unknown", runs + 8, 1, 0x10},
      {"a colour of 25 bits", runs + 17 + 13, 4, 0x1000000},
      {"a colour below none", runs + 17 + 13, 4, 0xFFFFFFFE},
      {"a paragraph past the text", paragraphs + 26, 4, 6},
      {"paragraphs out of order", paragraphs, 4, 4},
      {"an alignment unknown", paragraphs + 4, 1, 4},
      {"a bullet flag unknown", paragraphs + 5, 1, 2},
      {"a picture past the text", picture, 4, 6},
      {"a picture kind unknown", picture + 4, 1, 4},
      {"a picture's bytes past the end", picture + 29, 4, 5},
      {"a picture past the limit's bytes", picture + 29, 4, kRtfMaxPictureBytes + 1},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    // A fresh copy for each row, so that a refusal can only come from that row's change.
    std::vector<uint8_t> w = wire;
    // Put32 here would also overwrite the three bytes after a one-byte field.
    if (b.bytes == 1) w[b.at] = static_cast<uint8_t>(b.value);
    else Put32(w, b.at, b.value);
    EXPECT_FALSE(DecodeRtfDocument(w.data(), w.size(), &back, &why));
    previewtest::SeedCorpus("rtfwire", b.what, w);
  }
  std::vector<uint8_t> longer = wire;
  longer.push_back(0);
  EXPECT_FALSE(DecodeRtfDocument(longer.data(), longer.size(), &back, &why)) << "a byte after the document";
  // Nothing at all, one byte short of the header, inside the first run's start, and without the
  // picture's last byte.
  for (size_t cut : {size_t{0}, size_t{20}, runs + 3, wire.size() - 1}) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(DecodeRtfDocument(wire.data(), cut, &back, &why));
  }
}

}  // namespace
