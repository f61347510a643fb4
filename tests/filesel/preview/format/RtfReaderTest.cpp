// The RTF reader: documents from real writers against committed transcripts, and the hostile
// edges (limits, cut input, broken escapes) in one table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "filesel/preview/format/PreviewSource.h"
#include "filesel/preview/format/RtfReader.h"
#include "tests/filesel/preview/format/PreviewTestSupport.h"

using previewtest::Bytes;

namespace {

// Paragraphs and pictures as text, one per line: where each starts and its formatting; where each
// picture stands, its kind, sizes and first bytes.
std::string Layout(const RtfDocument& doc) {
  // Indexed by the numeric value of the enums, so the order here must follow the order of their
  // enumerators; a new enumerator needs a name here too.
  static const char* const kAlign[] = {"left", "centre", "right", "justify"};
  static const char* const kKind[] = {"png", "jpeg", "wmf", "emf"};
  std::string out = "paragraphs " + std::to_string(doc.paragraphs.size()) + "\n";
  char line[256];
  for (const RtfParagraph& p : doc.paragraphs) {
    // The numbers are bounded by their types, so even the longest line fits in 256 bytes and
    // snprintf cuts nothing off.
    std::snprintf(line, sizeof line, "para @%u %s li=%d ri=%d fi=%d sb=%d sa=%d%s\n", static_cast<unsigned>(p.start),
                  kAlign[static_cast<int>(p.align)], static_cast<int>(p.leftIndent), static_cast<int>(p.rightIndent),
                  static_cast<int>(p.firstIndent), static_cast<int>(p.spaceBefore), static_cast<int>(p.spaceAfter),
                  p.bullet ? " bullet" : "");
    out += line;
  }
  // The count is printed even when it is 0, so a document without pictures still ends in "pictures
  // 0".
  out += "pictures " + std::to_string(doc.pictures.size()) + "\n";
  for (const RtfPicture& p : doc.pictures) {
    std::string head;
    // A picture may have fewer than four bytes: a single 0x89 gives head=89. Later bytes are not
    // shown, only counted in bytes=, so two transcripts can agree where the tails of the pictures
    // differ.
    for (size_t i = 0; i < std::min<size_t>(4, p.bytes.size()); ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02x", p.bytes[i]);
      head += b;
    }
    std::snprintf(line, sizeof line, "pict @%u %s %dx%d goal %dx%d scale %d/%d bytes=%zu head=%s\n",
                  static_cast<unsigned>(p.position), kKind[static_cast<int>(p.kind)], static_cast<int>(p.width),
                  static_cast<int>(p.height), static_cast<int>(p.goalWidth), static_cast<int>(p.goalHeight),
                  static_cast<int>(p.scaleX), static_cast<int>(p.scaleY), p.bytes.size(), head.c_str());
    out += line;
  }
  return out;
}

// Runs as text, one per line: attributes, then the run's text escaped (\n, \t, \", \\ and
// \uXXXX for everything outside printable ASCII); then the layout.
std::string Transcript(const RtfDocument& doc) {
  std::string out = std::string("cut ") + (doc.cut ? "yes" : "no") + "\nruns " + std::to_string(doc.runs.size()) + "\n";
  for (const RtfRun& r : doc.runs) {
    char head[128];
    // A negative colour means none was chosen and prints as "default"; otherwise the value is
    // 0xRRGGBB, so red prints as #FF0000.
    char colour[16] = "default";
    if (r.colour >= 0) std::snprintf(colour, sizeof colour, "#%06X", static_cast<unsigned>(r.colour));
    std::snprintf(head, sizeof head, "run %s%s%s%s fs=%d colour=%s \"", r.bold ? "b" : "-", r.italic ? "i" : "-",
                  r.underline ? "u" : "-", r.strike ? "s" : "-", static_cast<int>(r.fontSize), colour);
    out += head;
    // A run covers the UTF-16 units from start up to, but not including, start + length. The
    // indexing relies on runs lying within the text, the subject of the RtfRunsAreSound checks in
    // the tests.
    for (uint32_t i = r.start; i < r.start + r.length; ++i) {
      const char16_t c = doc.text[i];
      if (c == u'\n') {
        out += "\\n";
      } else if (c == u'\t') {
        // Tabs and line ends are escaped so that each run stays on one line of the transcript,
        // whatever its text.
        out += "\\t";
      } else if (c == u'"' || c == u'\\') {
        // Quotes and backslashes are escaped so that a quote in the text can't be taken for the
        // end of the run, nor a backslash for the start of an escape.
        out += '\\';
        out += static_cast<char>(c);
      } else if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(c));
        out += u;
      }
    }
    out += "\"\n";
  }
  return out + Layout(doc);
}

// Passes the string's own length, so inputs with NULs inside are read to their end.
RtfDocument Parse(const std::string& text) {
  return ParseRtf(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The text through a source read in chunks gives the same document as from memory.
void ExpectSameThroughSource(const std::vector<uint8_t>& bytes, const RtfDocument& fromMemory) {
  // Takes the same bytes through the PreviewSource overload of ParseRtf, the second way in besides
  // the pointer and length.
  MemoryPreviewSource source(&bytes);
  const RtfDocument fromSource = ParseRtf(source);
  EXPECT_EQ(fromSource.text, fromMemory.text);
  // Covers the cut flag, runs, paragraphs and pictures at once, the pictures by their sizes and
  // first four bytes. The text is compared separately above, so a text difference shows up on its
  // own.
  EXPECT_EQ(Transcript(fromSource), Transcript(fromMemory));
}

// Parses each .rtf of the fixture folder and compares its transcript with the .transcript file of
// the same name beside it. With SELVO_RTF_TRANSCRIPT_DIR set it writes the transcripts to that
// folder and compares nothing, which is the way to renew them after an intended change of the
// reader or of the transcript format.
TEST(RtfWriters, MatchTranscripts) {
  const std::filesystem::path dir = PREVIEW_FIXTURE_DIR "/rtf";
  const char* rewrite = std::getenv("SELVO_RTF_TRANSCRIPT_DIR");
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".rtf") continue;
    // Counted before the rewrite branch, so the minimum at the end holds in both modes.
    ++count;
    RtfDocument doc;
    // An unreadable fixture ends the whole test here, while a wrong transcript lets the remaining
    // files still be compared.
    ASSERT_TRUE(ParseRtfFile(entry.path().string(), &doc));
    EXPECT_TRUE(RtfRunsAreSound(doc)) << entry.path();
    const std::string transcript = Transcript(doc);
    std::filesystem::path expected = entry.path();
    expected.replace_extension(".transcript");
    if (rewrite) {
      // The folder must already exist: WriteFile creates none and reports no failure.
      std::filesystem::path out = std::filesystem::path(rewrite) / expected.filename();
      previewtest::WriteFile(out.string(), Bytes(transcript));
      continue;
    }
    // A missing transcript reads as no bytes and so fails the comparison, since a transcript is
    // never empty.
    const std::vector<uint8_t> want = previewtest::ReadFile(expected.string());
    EXPECT_EQ(transcript, std::string(want.begin(), want.end())) << entry.path();
    // The document from ParseRtfFile is held against a parse of the same bytes through a source,
    // so both ways in are checked on real files.
    ExpectSameThroughSource(previewtest::ReadFile(entry.path().string()), doc);
  }
  // Without a minimum, an empty fixture folder would pass with nothing compared.
  EXPECT_GE(count, 8u);
}

struct EdgeCase {
  const char* what;
  std::string input;
  std::u16string text;
};

// Feeds damaged and unusual input to the reader and checks the text that remains. The reader has
// no need of a proper start: one case begins with closing braces, and the two deep ones have no
// \rtf at all.
TEST(RtfReader, HostileEdges) {
  // 256 opening braces, of which the innermost group holds "\b A". Its closing brace comes before
  // B, so the other 255 follow. The space after \b only ends the control word and is no text.
  const std::string deep256 = std::string(256, '{') + "\\b A}B" + std::string(255, '}');
  const std::string deep257 = std::string(257, '{') + "\\b A}B" + std::string(256, '}');
  const std::vector<EdgeCase> cases = {
      {"extra closing braces", "}}{\\rtf1 a}}}b}", u"ab"},
      {"unclosed groups", "{\\rtf1 {\\b a{\\i b", u"ab"},
      {"cut inside \\'h", "{\\rtf1 a\\'e", u"a\uFFFD"},
      {"cut after \\'", "{\\rtf1 a\\'", u"a\uFFFD"},
      {"cut inside \\u", "{\\rtf1 a\\u", u"a"},
      {"cut inside \\u's number", "{\\rtf1 a\\u-", u"a"},
      {"cut inside a control word", "{\\rtf1 a\\pa", u"a"},
      {"cut after a backslash", "{\\rtf1 a\\", u"a"},
      {"\\'zz", "{\\rtf1 a\\'zzb}", u"a\uFFFDzzb"},
      {"\\u-10", "{\\rtf1 \\u-10?}", u"\uFFF6"},
      {"surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", u"\U0001F600"},
      {"lone high surrogate", "{\\rtf1 \\u-10179?x}", u"\uFFFDx"},
      {"lone low surrogate", "{\\rtf1 \\u-8704?x}", u"\uFFFDx"},
      {"high surrogate at the end", "{\\rtf1 \\u55357?", u"\uFFFD"},
      {"\\uc0 skips nothing", "{\\rtf1 \\uc0\\u233 e}", u"\u00E9e"},
      {"\\uc2 skips two units", "{\\rtf1 \\uc2\\u233\\'e9\\'e9x}", u"\u00E9x"},
      {"\\uc1 skips a control word", "{\\rtf1 \\u233\\emdash x}", u"\u00E9x"},
      {"fallback ends at a brace", "{\\rtf1 \\uc3\\u233 a{b}c}", u"\u00E9bc"},
      {"\\uc scoped to its group", "{\\rtf1 {\\uc0}\\u233 xy}", u"\u00E9y"},
      {"33-letter control word skipped whole", "{\\rtf1 a\\abcdefghijklmnopqrstuvwxyzabcdefg123 b}", u"ab"},
      {"32-letter control word read", "{\\rtf1 a\\abcdefghijklmnopqrstuvwxyzabcdef b}", u"ab"},
      {"\\bin beyond the end", "{\\rtf1 a\\bin999999999 xyz", u"a"},
      {"\\bin skips braces", "{\\rtf1 a\\bin3 }{}b}", u"ab"},
      {"\\bin negative", "{\\rtf1 a\\bin-5 b}", u"ab"},
      {"NUL bytes", std::string("{\\rtf1 a\0b\0}", 12), u"ab"},
      {"depth 256", deep256, u"AB"},
      {"depth 257", deep257, u"AB"},
      {"\\* skipped", "{\\rtf1 a{\\*\\unknown hidden {nested}}b}", u"ab"},
      {"skipped destinations", "{\\rtf1 {\\fonttbl{\\f0 Arial;}}{\\stylesheet{x;}}{\\info{\\title t}}{\\header h}{\\footer f}{\\pict 0a0b}{\\object{\\*\\objdata 01}{\\result r}}t}", u"rt"},
      {"field result stays", "{\\rtf1 {\\field{\\fldinst HYPERLINK \"u\"}{\\fldrslt link}}}", u"link"},
      {"escaped control symbols", "{\\rtf1 \\{\\}\\\\\\~\\_\\-}", u"{}\\\u00A0\u2011"},
      {"breaks and tabs", "{\\rtf1 a\\par b\\line c\\tab d\\cell e\\row f\\\n}", u"a\nb\u2028c\td\te\nf\n"},
      {"raw line ends ignored", "{\\rtf1 a\r\nb\n}", u"ab"},
      {"unknown code page reads as CP1252", "{\\rtf1\\ansicpg99999 \\'e9\\'80}", u"\u00E9\u20AC"},
      {"UTF-8 code page", "{\\rtf1\\ansicpg65001 \\'e2\\'82\\'ac\\'ff}", u"\u20AC\uFFFD"},
      {"CP932 halves apart", "{\\rtf1\\ansicpg932 \\'82\\'a0\\'82}", u"\u3042\uFFFD"},
      {"CP932 trail byte as text", "{\\rtf1\\ansicpg932 \\'83N}", u"\u30AF"},
      {"\\mac", "{\\rtf1\\mac \\'8e}", u"\u00E9"},
      {"\\pc", "{\\rtf1\\pc \\'82}", u"\u00E9"},
      {"\\pca", "{\\rtf1\\pca \\'d5}", u"\u0131"},
      {"CP1252 byte without a character", "{\\rtf1\\ansi \\'81}", u"\uFFFD"},
  };
  // Each input is parsed from memory, checked for text and sound runs, then parsed again through a
  // source.
  for (const EdgeCase& c : cases) {
    const RtfDocument doc = Parse(c.input);
    EXPECT_EQ(doc.text, c.text) << c.what;
    EXPECT_TRUE(RtfRunsAreSound(doc)) << c.what;
    ExpectSameThroughSource(Bytes(c.input), doc);
    // SeedCorpus turns every character of the name but letters and digits into '_', so case names
    // must still differ after that, or one seed overwrites another.
    previewtest::SeedCorpus("rtf", c.what, Bytes(c.input));
  }
}

struct LayoutCase {
  const char* what;
  std::string input;
  std::u16string text;
  std::string layout;  // Layout()'s lines
};

// Each paragraph and picture control word, alone and where it meets groups, the list marks and
// the other destinations; what cannot be shown is left out and the text around it stays whole.
TEST(RtfReader, ParagraphAndPictureControlWords) {
  // The start of the expected layout when there is one paragraph, at position 0; a case adds the
  // alignment and measures.
  const std::string para = "paragraphs 1\npara @0 ";
  const std::string none = "pictures 0\n";
  // Positions count units of the finished text: in "a\nb\n" the second paragraph starts at 2. A
  // picture adds no unit, so one between a and b stands at 1. A recognised bullet leaves the text
  // and sets the paragraph's flag, while "1." and its tab stay as text. Picture data is hex with
  // blanks ignored, two digits to a byte, so 8950f gives two bytes; after \bin4 the four raw bytes
  // {}\x are data, not syntax.
  const std::vector<LayoutCase> cases = {
      {"\\ql", "{\\rtf1 \\ql a}", u"a", para + "left li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"\\qc", "{\\rtf1 \\qc a}", u"a", para + "centre li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"\\qr", "{\\rtf1 \\qr a}", u"a", para + "right li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"\\qj", "{\\rtf1 \\qj a}", u"a", para + "justify li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"indents and spacing", "{\\rtf1 \\li720\\ri-360\\fi-240\\sb120\\sa60 a}", u"a",
       para + "left li=720 ri=-360 fi=-240 sb=120 sa=60\n" + none},
      {"a measure without a number is 0", "{\\rtf1 \\li720\\li a}", u"a", para + "left li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"a measure past 32 bits is clamped", "{\\rtf1 \\li99999999999 a}", u"a",
       para + "left li=2147483647 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"\\pard resets the paragraph", "{\\rtf1 \\qc\\li720 a\\par\\pard b\\par}", u"a\nb\n",
       "paragraphs 2\npara @0 centre li=720 ri=0 fi=0 sb=0 sa=0\npara @2 left li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"formatting ends with its group", "{\\rtf1 {\\qr a\\par}b\\par}", u"a\nb\n",
       "paragraphs 2\npara @0 right li=0 ri=0 fi=0 sb=0 sa=0\npara @2 left li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"what is in force at \\par counts", "{\\rtf1 a\\qc\\par}", u"a\n",
       para + "centre li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"\\plain keeps the paragraph", "{\\rtf1 \\qr\\plain a}", u"a", para + "right li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"bullet of \\pntext", "{\\rtf1 {\\pntext\\f1\\'b7\\tab}\\pard\\fi-360\\li720 item\\par}", u"item\n",
       para + "left li=720 ri=0 fi=-360 sb=0 sa=0 bullet\n" + none},
      {"bullet of \\listtext", "{\\rtf1 {\\listtext\\pard\\plain \\u8226\\'95\\tab}\\li720 item\\par}", u"item\n",
       para + "left li=720 ri=0 fi=0 sb=0 sa=0 bullet\n" + none},
      {"the o of a second level", "{\\rtf1 {\\pntext o\\tab}item\\par}", u"item\n",
       para + "left li=0 ri=0 fi=0 sb=0 sa=0 bullet\n" + none},
      {"a number stays text", "{\\rtf1 {\\pntext 1.\\tab}item\\par}", u"1.\titem\n",
       para + "left li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"a list mark without a paragraph", "{\\rtf1 {\\listtext \\'95}", u"", "paragraphs 0\n" + none},
      {"\\pngblip", "{\\rtf1 a{\\pict\\pngblip 89504e47}b}", u"ab",
       para + "left li=0 ri=0 fi=0 sb=0 sa=0\npictures 1\npict @1 png 0x0 goal 0x0 scale 100/100 bytes=4 head=89504e47\n"},
      {"\\jpegblip with its sizes", "{\\rtf1 {\\pict\\jpegblip\\picw64\\pich48\\picwgoal960\\pichgoal720\\picscalex50\\picscaley200 ffd8ff}}",
       u"", "paragraphs 0\npictures 1\npict @0 jpeg 64x48 goal 960x720 scale 50/200 bytes=3 head=ffd8ff\n"},
      {"\\emfblip", "{\\rtf1 {\\pict\\emfblip 01000000}}", u"",
       "paragraphs 0\npictures 1\npict @0 emf 0x0 goal 0x0 scale 100/100 bytes=4 head=01000000\n"},
      {"\\wmetafile8", "{\\rtf1 {\\pict\\wmetafile8 0100 0900\n0003}}", u"",
       "paragraphs 0\npictures 1\npict @0 wmf 0x0 goal 0x0 scale 100/100 bytes=6 head=01000900\n"},
      {"an odd last digit is dropped", "{\\rtf1 {\\pict\\pngblip 8950f}}", u"",
       "paragraphs 0\npictures 1\npict @0 png 0x0 goal 0x0 scale 100/100 bytes=2 head=8950\n"},
      {"\\bin inside a picture", "{\\rtf1 {\\pict\\pngblip\\bin4 {}\\x}z}", u"z",
       para + "left li=0 ri=0 fi=0 sb=0 sa=0\npictures 1\npict @0 png 0x0 goal 0x0 scale 100/100 bytes=4 head=7b7d5c78\n"},
      {"a kind not shown", "{\\rtf1 a{\\pict\\macpict 0011}b}", u"ab", para + "left li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"no kind", "{\\rtf1 a{\\pict 89504e47}b}", u"ab", para + "left li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"no bytes", "{\\rtf1 a{\\pict\\pngblip}b}", u"ab", para + "left li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"a picture cut short", "{\\rtf1 a{\\pict\\pngblip 8950", u"a", para + "left li=0 ri=0 fi=0 sb=0 sa=0\n" + none},
      {"a shape's picture counts, its fallback not",
       "{\\rtf1 {\\*\\shppict{\\pict\\pngblip 89}}{\\nonshppict{\\pict\\wmetafile8 0100}}}", u"",
       "paragraphs 0\npictures 1\npict @0 png 0x0 goal 0x0 scale 100/100 bytes=1 head=89\n"},
      {"a shape's picture in a skipped group", "{\\rtf1 {\\*\\x{\\*\\shppict{\\pict\\pngblip 89}}}}", u"",
       "paragraphs 0\n" + none},
      {"a picture in an ignorable group", "{\\rtf1 {\\*\\x{\\pict\\pngblip 89}}}", u"", "paragraphs 0\n" + none},
      {"a picture inside a picture", "{\\rtf1 {\\pict\\pngblip 89{\\pict\\jpegblip ff}50}}", u"",
       "paragraphs 0\npictures 1\npict @0 png 0x0 goal 0x0 scale 100/100 bytes=2 head=8950\n"},
      {"blip tags and ids are no picture bytes", "{\\rtf1 {\\pict{\\*\\blipuid 0123}\\pngblip\\bliptag12 89}}", u"",
       "paragraphs 0\npictures 1\npict @0 png 0x0 goal 0x0 scale 100/100 bytes=1 head=89\n"},
  };
  for (const LayoutCase& c : cases) {
    const RtfDocument doc = Parse(c.input);
    EXPECT_EQ(doc.text, c.text) << c.what;
    // Text and layout are compared separately: a picture that is left out must vanish from the
    // layout without disturbing the text around it.
    EXPECT_EQ(Layout(doc), c.layout) << c.what;
    EXPECT_TRUE(RtfRunsAreSound(doc)) << c.what;
    ExpectSameThroughSource(Bytes(c.input), doc);
    // These seeds share the corpus folder with those of HostileEdges, so the names must differ
    // across both tables.
    previewtest::SeedCorpus("rtf", c.what, Bytes(c.input));
  }
}

// A thousand pictures and one more: the last is left out. A picture past the document's
// picture bytes is left out, and the next small one is still kept.
TEST(RtfReader, PictureLimits) {
  std::string many = "{\\rtf1 ";
  // The loop includes kRtfMaxPictures itself and so writes one picture more than the limit, each
  // followed by an x to mark its place.
  for (size_t i = 0; i <= kRtfMaxPictures; ++i) many += "{\\pict\\pngblip 89}x";
  many += "}";
  const RtfDocument doc = Parse(many);
  EXPECT_EQ(doc.pictures.size(), kRtfMaxPictures);
  // The x after the refused picture is there too, so reaching the limit drops the picture but not
  // the text.
  EXPECT_EQ(doc.text, std::u16string(kRtfMaxPictures + 1, u'x'));
  // The picture with index n stands after n x's, so the last one kept has the position
  // kRtfMaxPictures - 1.
  EXPECT_EQ(doc.pictures.back().position, kRtfMaxPictures - 1);

  // The number after \bin must equal the bytes appended below. The space only ends the control
  // word and is not counted.
  std::string big = "{\\rtf1 a{\\pict\\pngblip\\bin" + std::to_string(kRtfMaxPictureBytes + 1) + " ";
  big.append(kRtfMaxPictureBytes + 1, '\x89');
  big += "}b{\\pict\\jpegblip ffd8}c}";
  const RtfDocument limited = Parse(big);
  // Reading "b" and "c" shows that the refused data was skipped to its exact end; a wrong count
  // would leave 0x89 bytes in the text or swallow the closing brace.
  EXPECT_EQ(limited.text, u"abc");
  // An assertion that stops the test, because the lines below index the first picture.
  ASSERT_EQ(limited.pictures.size(), 1u);
  EXPECT_EQ(limited.pictures[0].kind, RtfPictureKind::Jpeg);
  // After "ab", which together with the kind shows that the one kept is the small JPEG.
  EXPECT_EQ(limited.pictures[0].position, 2u);
}

// Checks the pixel size worked out from a picture's goal, own size and scale.
TEST(RtfReader, PictureShownSize) {
  struct Case {
    const char* what;
    RtfPictureKind kind;
    int32_t w, h, goalW, goalH, scaleX, scaleY;
    int shownW, shownH;
  };
  // At 96 pixels to the inch a pixel is 15 twips, so a goal of 1440x1080 gives 96x72, and scales
  // of 50 and 200 percent make that 48x144. Without a goal the own size counts: pixels for a blip,
  // 0.01 mm for a metafile, where 10583 * 96 / 2540 = 399.99 rounds to 400. A scale of 0 or less
  // acts as 100. If one side is unusable, both come out as 0: 2000000000 twips is far too wide,
  // though its height of 15 would be one pixel.
  const Case cases[] = {
      {"goal in twips", RtfPictureKind::Png, 64, 48, 1440, 1080, 100, 100, 96, 72},
      {"goal scaled", RtfPictureKind::Png, 64, 48, 1440, 1080, 50, 200, 48, 144},
      {"a blip's own pixels", RtfPictureKind::Jpeg, 64, 48, 0, 0, 100, 100, 64, 48},
      {"a metafile's 0.01 mm", RtfPictureKind::Wmf, 10583, 7937, 0, 0, 100, 100, 400, 300},
      {"no size", RtfPictureKind::Emf, 0, 0, 0, 0, 100, 100, 0, 0},
      {"a scale of 0 is none", RtfPictureKind::Png, 64, 48, 0, 0, 0, -5, 64, 48},
      {"larger than any page", RtfPictureKind::Png, 0, 0, 2000000000, 15, 100, 100, 0, 0},
      {"less than a pixel", RtfPictureKind::Png, 0, 0, 7, 7, 100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    RtfPicture p;
    p.kind = c.kind;
    p.width = c.w;
    p.height = c.h;
    p.goalWidth = c.goalW;
    p.goalHeight = c.goalH;
    p.scaleX = c.scaleX;
    p.scaleY = c.scaleY;
    // Starting at -1 makes the cases that expect 0 fail if the function leaves its outputs
    // unwritten.
    int w = -1, h = -1;
    RtfPictureShownSize(p, &w, &h);
    EXPECT_EQ(w, c.shownW) << c.what;
    EXPECT_EQ(h, c.shownH) << c.what;
  }
}

TEST(RtfReader, FormattingRuns) {
  // The colour table begins with an empty entry, so \cf1 is red and \cf2 blue; \cf9 is past the
  // end and gives the default colour. Font sizes outside 32 bits are clamped to the nearest limit.
  const RtfDocument doc = Parse(
      "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
      "a{\\b b{\\i c}}{\\ul d\\ulnone e}{\\strike f\\strike0 g}{\\fs40 h}\\cf1 i\\cf9 j\\plain k"
      "{\\fs99999999999 l}{\\fs-99999999999 m}}");
  // A change of formatting opens a run only if the result differs: after \cf9 the j is already
  // plain, so \plain changes nothing and j and k share a run. That makes 12 runs for 13 letters.
  EXPECT_EQ(Transcript(doc),
            "cut no\nruns 12\n"
            "run ---- fs=24 colour=default \"a\"\n"
            "run b--- fs=24 colour=default \"b\"\n"
            "run bi-- fs=24 colour=default \"c\"\n"
            "run --u- fs=24 colour=default \"d\"\n"
            "run ---- fs=24 colour=default \"e\"\n"
            "run ---s fs=24 colour=default \"f\"\n"
            "run ---- fs=24 colour=default \"g\"\n"
            "run ---- fs=40 colour=default \"h\"\n"
            "run ---- fs=24 colour=#FF0000 \"i\"\n"
            "run ---- fs=24 colour=default \"jk\"\n"
            "run ---- fs=2147483647 colour=default \"l\"\n"
            "run ---- fs=-2147483648 colour=default \"m\"\n"
            "paragraphs 1\npara @0 left li=0 ri=0 fi=0 sb=0 sa=0\npictures 0\n");
}

// The deeper groups read as text of the 256th: formatting set at depth 257 stays after it.
TEST(RtfReader, DepthLimitKeepsTheDeepestState) {
  // At the limit the innermost group still has its own state: closing it ends the bold, so A and B
  // are two runs.
  const RtfDocument at256 = Parse(std::string(256, '{') + "\\b A}B" + std::string(255, '}'));
  ASSERT_EQ(at256.runs.size(), 2u);
  EXPECT_FALSE(at256.runs[1].bold);
  // The 257th brace saves no state, so \b acts on the 256th group and the first closing brace
  // restores nothing. A and B are both bold and form a single run.
  const RtfDocument at257 = Parse(std::string(257, '{') + "\\b A}B" + std::string(256, '}'));
  ASSERT_EQ(at257.runs.size(), 1u);
  EXPECT_TRUE(at257.runs[0].bold);
}

// Far past the depth limit, braces must still be matched without using up the stack, and the word
// inside must survive.
TEST(RtfReader, MillionNestedGroups) {
  const std::string input = std::string(1000000, '{') + "word" + std::string(1000000, '}');
  EXPECT_EQ(Parse(input).text, u"word");
}

TEST(RtfReader, CharacterLimitCutsTheText) {
  std::string input = "{\\rtf1 ";
  // One character more than the limit, so exactly one is dropped and the cut flag must be set.
  input.append(kRtfMaxCharacters + 1, 'a');
  input += "}";
  const RtfDocument doc = Parse(input);
  EXPECT_EQ(doc.text.size(), kRtfMaxCharacters);
  EXPECT_TRUE(doc.cut);
  EXPECT_TRUE(RtfRunsAreSound(doc));
  // The last character is the closing brace, so the one erased before it is an 'a'.
  input.erase(input.size() - 2, 1);  // exactly the limit: not cut
  EXPECT_FALSE(Parse(input).cut);
}

TEST(RtfReader, RunLimitKeepsTheLastRun) {
  // Each "\b x" or "\b0 x" changes the formatting once and adds a character.
  std::string input = "{\\rtf1 ";
  // The formatting alternates, so without a limit each x would be a run of its own, two runs too
  // many once the tail is counted.
  const size_t changes = kRtfMaxRuns + 1;
  for (size_t i = 0; i < changes; ++i) input += (i % 2 ? "\\b0 x" : "\\b x");
  input += "\\b tail}";
  const RtfDocument doc = Parse(input);
  EXPECT_EQ(doc.runs.size(), kRtfMaxRuns);
  // Text past the run limit is kept in full: one x per change and the four letters of "tail".
  EXPECT_EQ(doc.text.size(), changes + 4);
  EXPECT_TRUE(RtfRunsAreSound(doc));
  // The first kRtfMaxRuns - 1 runs hold one x each. The last takes what is left, 2 x's and "tail",
  // so its length is 6.
  EXPECT_EQ(doc.runs.back().length, changes + 4 - (kRtfMaxRuns - 1));
}

// Tokens split across the 64 KiB chunks of a source read the same as from memory.
TEST(RtfReader, TokensAcrossChunks) {
  for (size_t pad = kRtfChunkBytes - 12; pad < kRtfChunkBytes + 2; ++pad) {
    // The header is 18 bytes long, so the first escape starts at offset pad exactly. Line ends
    // serve as padding because the reader ignores them and the expected text stays the same.
    std::string input = "{\\rtf1\\ansicpg932 " + std::string(pad - 18, '\n') + "\\'82\\'a0\\u8364?\\b x\\bin2 {}y}";
    const std::vector<uint8_t> bytes = Bytes(input);
    const RtfDocument memory = Parse(input);
    // The bytes 82 a0 give U+3042 and 8364 is U+20AC with its '?' skipped; \bin2 then passes over
    // the two braces, which would otherwise count as a group.
    EXPECT_EQ(memory.text, u"\u3042\u20ACxy") << pad;
    ExpectSameThroughSource(bytes, memory);
  }
}

}  // namespace
