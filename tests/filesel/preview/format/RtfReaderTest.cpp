// The RTF reader: documents from real writers against committed transcripts, and the hostile
// edges (limits, cut input, broken escapes) in one table.

#include <gtest/gtest.h>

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

// Runs as text, one per line: attributes, then the run's text escaped (\n, \t, \", \\ and
// \uXXXX for everything outside printable ASCII).
std::string Transcript(const RtfDocument& doc) {
  std::string out = std::string("cut ") + (doc.cut ? "yes" : "no") + "\nruns " + std::to_string(doc.runs.size()) + "\n";
  for (const RtfRun& r : doc.runs) {
    char head[128];
    char colour[16] = "default";
    if (r.colour >= 0) std::snprintf(colour, sizeof colour, "#%06X", static_cast<unsigned>(r.colour));
    std::snprintf(head, sizeof head, "run %s%s%s%s fs=%d colour=%s \"", r.bold ? "b" : "-", r.italic ? "i" : "-",
                  r.underline ? "u" : "-", r.strike ? "s" : "-", static_cast<int>(r.fontSize), colour);
    out += head;
    for (uint32_t i = r.start; i < r.start + r.length; ++i) {
      const char16_t c = doc.text[i];
      if (c == u'\n') {
        out += "\\n";
      } else if (c == u'\t') {
        out += "\\t";
      } else if (c == u'"' || c == u'\\') {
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
  return out;
}

RtfDocument Parse(const std::string& text) {
  return ParseRtf(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The text through a source read in chunks gives the same document as from memory.
void ExpectSameThroughSource(const std::vector<uint8_t>& bytes, const RtfDocument& fromMemory) {
  MemoryPreviewSource source(&bytes);
  const RtfDocument fromSource = ParseRtf(source);
  EXPECT_EQ(fromSource.text, fromMemory.text);
  EXPECT_EQ(Transcript(fromSource), Transcript(fromMemory));
}

TEST(RtfWriters, MatchTranscripts) {
  const std::filesystem::path dir = PREVIEW_FIXTURE_DIR "/rtf";
  const char* rewrite = std::getenv("SELVO_RTF_TRANSCRIPT_DIR");
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".rtf") continue;
    ++count;
    RtfDocument doc;
    ASSERT_TRUE(ParseRtfFile(entry.path().string(), &doc));
    EXPECT_TRUE(RtfRunsAreSound(doc)) << entry.path();
    const std::string transcript = Transcript(doc);
    std::filesystem::path expected = entry.path();
    expected.replace_extension(".transcript");
    if (rewrite) {
      std::filesystem::path out = std::filesystem::path(rewrite) / expected.filename();
      previewtest::WriteFile(out.string(), Bytes(transcript));
      continue;
    }
    const std::vector<uint8_t> want = previewtest::ReadFile(expected.string());
    EXPECT_EQ(transcript, std::string(want.begin(), want.end())) << entry.path();
    ExpectSameThroughSource(previewtest::ReadFile(entry.path().string()), doc);
  }
  EXPECT_GE(count, 8u);
}

struct EdgeCase {
  const char* what;
  std::string input;
  std::u16string text;
};

TEST(RtfReader, HostileEdges) {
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
  for (const EdgeCase& c : cases) {
    const RtfDocument doc = Parse(c.input);
    EXPECT_EQ(doc.text, c.text) << c.what;
    EXPECT_TRUE(RtfRunsAreSound(doc)) << c.what;
    ExpectSameThroughSource(Bytes(c.input), doc);
    previewtest::SeedCorpus("rtf", c.what, Bytes(c.input));
  }
}

TEST(RtfReader, FormattingRuns) {
  const RtfDocument doc = Parse(
      "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
      "a{\\b b{\\i c}}{\\ul d\\ulnone e}{\\strike f\\strike0 g}{\\fs40 h}\\cf1 i\\cf9 j\\plain k"
      "{\\fs99999999999 l}{\\fs-99999999999 m}}");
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
            "run ---- fs=-2147483648 colour=default \"m\"\n");
}

// The deeper groups read as text of the 256th: formatting set at depth 257 stays after it.
TEST(RtfReader, DepthLimitKeepsTheDeepestState) {
  const RtfDocument at256 = Parse(std::string(256, '{') + "\\b A}B" + std::string(255, '}'));
  ASSERT_EQ(at256.runs.size(), 2u);
  EXPECT_FALSE(at256.runs[1].bold);
  const RtfDocument at257 = Parse(std::string(257, '{') + "\\b A}B" + std::string(256, '}'));
  ASSERT_EQ(at257.runs.size(), 1u);
  EXPECT_TRUE(at257.runs[0].bold);
}

TEST(RtfReader, MillionNestedGroups) {
  const std::string input = std::string(1000000, '{') + "word" + std::string(1000000, '}');
  EXPECT_EQ(Parse(input).text, u"word");
}

TEST(RtfReader, CharacterLimitCutsTheText) {
  std::string input = "{\\rtf1 ";
  input.append(kRtfMaxCharacters + 1, 'a');
  input += "}";
  const RtfDocument doc = Parse(input);
  EXPECT_EQ(doc.text.size(), kRtfMaxCharacters);
  EXPECT_TRUE(doc.cut);
  EXPECT_TRUE(RtfRunsAreSound(doc));
  input.erase(input.size() - 2, 1);  // exactly the limit: not cut
  EXPECT_FALSE(Parse(input).cut);
}

TEST(RtfReader, RunLimitKeepsTheLastRun) {
  // Each "\b x" or "\b0 x" changes the formatting once and adds a character.
  std::string input = "{\\rtf1 ";
  const size_t changes = kRtfMaxRuns + 1;
  for (size_t i = 0; i < changes; ++i) input += (i % 2 ? "\\b0 x" : "\\b x");
  input += "\\b tail}";
  const RtfDocument doc = Parse(input);
  EXPECT_EQ(doc.runs.size(), kRtfMaxRuns);
  EXPECT_EQ(doc.text.size(), changes + 4);
  EXPECT_TRUE(RtfRunsAreSound(doc));
  EXPECT_EQ(doc.runs.back().length, changes + 4 - (kRtfMaxRuns - 1));
}

// Tokens split across the 64 KiB chunks of a source read the same as from memory.
TEST(RtfReader, TokensAcrossChunks) {
  for (size_t pad = kRtfChunkBytes - 12; pad < kRtfChunkBytes + 2; ++pad) {
    std::string input = "{\\rtf1\\ansicpg932 " + std::string(pad - 18, '\n') + "\\'82\\'a0\\u8364?\\b x\\bin2 {}y}";
    const std::vector<uint8_t> bytes = Bytes(input);
    const RtfDocument memory = Parse(input);
    EXPECT_EQ(memory.text, u"\u3042\u20ACxy") << pad;
    ExpectSameThroughSource(bytes, memory);
  }
}

}  // namespace
