/*
 * Checks the text and path helpers: UTF-8/UTF-16 conversion, cutting, lower-casing, path
 * formatting, lookups in a language file and lookups in Resource.xml. The conversion tests are
 * pure calls run from tables. The two fixtures each hold a program folder override, write a file
 * into it and then ask the lookup functions, which find their files there. The chosen language
 * file, the font and the loaded XML outlast a single call, so the order of calls within a test
 * matters: choosing, editing and resetting decide what the next lookup returns.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "platform/Language.h"
#include "platform/Paths.h"
#include "platform/ResourceXml.h"
#include "platform/Text.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

using testsupport::ProgramDirOverride;
using testsupport::WriteFileText;

namespace {

TEST(Utf, ConversionTable) {
  // Bad input costs one U+FFFD per longest valid start of a sequence, not one per string. E4 B8
  // begins a real character and gives one mark when cut off; C0 can begin nothing, so C0 AF gives
  // two, and E0 may not be followed by 80, so E0 80 AF gives three.
  const struct {
    const char* what;
    std::string utf8;
    std::u16string utf16;
    bool roundTrips;  // utf16 -> utf8 gives utf8 back
  } cases[] = {
      {"ascii", "abc", u"abc", true},
      {"two bytes", "\xC3\xA9", u"\u00E9", true},
      {"BMP CJK", "\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587", true},
      {"surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},
      {"overlong two-byte", "\xC0\xAF", u"\xFFFD\xFFFD", false},
      {"overlong three-byte", "\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD", false},
      {"encoded surrogate", "\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD", false},
      {"truncated at the end", "a\xE4\xB8", u"a\xFFFD", false},
      {"truncated before text", "\xE4\xB8z", u"\xFFFDz", false},
      {"stray continuation", "\x80x", u"\xFFFDx", false},
      {"bad lead", "\xFF", u"\xFFFD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    // Rows with U+FFFD are left out: it would encode as EF BF BD, not as the malformed bytes it
    // replaced.
    if (c.roundTrips) {
      EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
  }
}

TEST(Utf, LoneSurrogatesBecomeUnderscore) {
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "_");
  // The literal is split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(Utf16ToUtf8(u"a\xDC00" u"b"), "a_b");
  EXPECT_EQ(Utf16ToUtf8(u"\xDE00\xD83D"), "__");  // reversed pair
  // The first D83D has no low half after it and becomes an underscore; the second pairs with DE00.
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D\xD83D\xDE00"), "_\xF0\x9F\x98\x80");
}

TEST(Utf, TruncateNeverCutsACharacter) {
  // The limit counts bytes: 1 + 3 + 1 makes 5. With 4 the CJK character just fits; with 3 or 2 it
  // is dropped whole and "a" stays.
  const std::string mixed = "a\xE4\xB8\xAD" "b";  // a, U+4E2D, b
  const std::string emoji = "\xF0\x9F\x98\x80";
  const struct {
    std::string text;
    size_t max;
    std::string kept;
  } cases[] = {
      {mixed, 10, mixed}, {mixed, 5, mixed}, {mixed, 4, "a\xE4\xB8\xAD"}, {mixed, 3, "a"},
      {mixed, 2, "a"},    {mixed, 1, "a"},   {mixed, 0, ""},              {emoji, 3, ""},
      {"\xC3\xA9", 1, ""}, {emoji + "x", 4, emoji},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(TruncateUtf8(c.text, c.max), c.kept);
  }
}

TEST(Text, MakeLowerAsciiOnlyTouchesAToZ) {
  // C3 89 is a capital letter outside ASCII; its bytes must come back unchanged while the Z after
  // it is lowered.
  std::string s = "ABC.RsF \xC3\x89Z";
  EXPECT_EQ(MakeLowerAscii(s), 0);
  EXPECT_EQ(s, "abc.rsf \xC3\x89z");
  char buf[] = "X.Y";
  EXPECT_EQ(MakeLowerAscii(buf), 0);
  EXPECT_STREQ(buf, "x.y");
  // A null pointer returns 0 as well, so the result does not tell whether there was a string.
  EXPECT_EQ(MakeLowerAscii(static_cast<char*>(nullptr)), 0);
}

TEST(Paths, FormatToPathBufferRefusesToCut) {
  char buf[kPathBufferSize];
  // 11 characters of folder plus 10 of file name; the terminator is not counted.
  EXPECT_EQ(FormatToPathBuffer(buf, "%sConfig.dat", "/opt/selvo/"), 21);
  EXPECT_STREQ(buf, "/opt/selvo/Config.dat");
  // The longest text that fits: the terminator takes the last byte of the buffer.
  const std::string fits(kPathBufferSize - 1, 'a');
  EXPECT_EQ(FormatToPathBuffer(buf, "%s", fits.c_str()), static_cast<int>(fits.size()));
  EXPECT_EQ(std::string(buf), fits);
  // The result would need kPathBufferSize - 10 + 1 + 1 + 10 characters, two more than the whole
  // buffer. The buffer is emptied so that a caller who ignores -1 does not use a cut path.
  const std::string deep(kPathBufferSize - 10, 'd');
  EXPECT_EQ(FormatToPathBuffer(buf, "%s/%sConfig.dat", deep.c_str(), "x"), -1);
  EXPECT_STREQ(buf, "");
}

class Language : public ::testing::Test {
 protected:
  ProgramDirOverride program_;
};

TEST_F(Language, TextsOfTheCurrentFile) {
  EXPECT_EQ(GetLangString("Any"), "");  // no language chosen yet
  // 1000 characters are 3000 bytes and survive, while 1100 characters of two bytes are cut to
  // 1023. So the limit counts characters, not bytes, and the cut falls between characters.
  std::string cjk;
  for (int i = 0; i < 1000; ++i) cjk += "\xE4\xB8\xAD";
  std::string tooLong;
  for (int i = 0; i < 1100; ++i) tooLong += "\xC3\xA9";
  // In the file \n is a backslash and a letter, which the lookup turns into a line break; other
  // backslashes stay, even one at the end. Blanks around a value are dropped, and %s is left for
  // the caller to fill.
  WriteFileText(program_.file("English.dat"),
                "[string]\nTwoLines=first\\nsecond\nPlain= Free of %s \nCjk=" + cjk +
                    "\nTooLong=" + tooLong + "\nBackslash=a\\b\\\n");
  SetCurrentLanguageFile(0, "English.dat");
  const struct {
    const char* key;
    std::string text;
  } cases[] = {
      {"TwoLines", "first\nsecond"},
      {"twolines", "first\nsecond"},
      {"Plain", "Free of %s"},
      {"Cjk", cjk},  // a long multi-byte value comes back whole
      {"TooLong", tooLong.substr(0, 1023 * 2)},
      {"Backslash", "a\\b\\"},
      {"Missing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetLangString(c.key), c.text);
  }
  EXPECT_EQ(GetLangString(nullptr), "");
  std::string out = "old";
  // This overload overwrites the old content and returns its own argument, not a shared buffer.
  EXPECT_EQ(&GetLangString(out, "Plain"), &out);
  EXPECT_EQ(out, "Free of %s");
}

TEST_F(Language, ANewFileCountsAtOnce) {
  WriteFileText(program_.file("English.dat"), "[string]\nHello=Hello\n");
  WriteFileText(program_.file("Japanese.dat"), "[string]\nHello=\xE3\x81\x93\xE3\x82\x93\n");
  EXPECT_EQ(CurrentFontFace(), nullptr);
  const std::string english = program_.file("English.dat");
  // The result counts the terminator. The size in bytes serves here because the path is expected
  // to be plain ASCII.
  EXPECT_EQ(SetCurrentLanguageFile(0, "English.dat"), static_cast<int>(english.size()) + 1);
  EXPECT_STREQ(CurrentFontFace(), "Arial");
  EXPECT_EQ(CurrentLanguageFilePath(), english);
  EXPECT_EQ(GetLangString("Hello"), "Hello");

  // The number selects the font along with the file: 0 gives Arial, 1 gives Meiryo UI.
  SetCurrentLanguageFile(1, "Japanese.dat");
  EXPECT_STREQ(CurrentFontFace(), "Meiryo UI");
  EXPECT_EQ(GetLangString("Hello"), "\xE3\x81\x93\xE3\x82\x93");

  // Texts are read on every call: an edited file counts too.
  WriteFileText(program_.file("Japanese.dat"), "[string]\nHello=changed\n");
  EXPECT_EQ(GetLangString("Hello"), "changed");

  EXPECT_EQ(SetCurrentLanguageFile(0, nullptr), -1);  // changes nothing
  EXPECT_STREQ(CurrentFontFace(), "Meiryo UI");
  EXPECT_EQ(GetLangString("Hello"), "changed");

  // Changes the font alone; the Japanese file stays current.
  EXPECT_EQ(SelectDefaultFontFace(0), 0);
  EXPECT_STREQ(CurrentFontFace(), "Arial");
  EXPECT_EQ(GetLangString("Hello"), "changed");
}

TEST_F(Language, PathLengthCountsUtf16CharactersWithTerminator) {
  // The name has 10 bytes but counts as 2 + 4 characters, plus 1 for the terminator.
  const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC.dat";  // two CJK characters + ".dat"
  EXPECT_EQ(SetCurrentLanguageFile(1, name.c_str()),
            static_cast<int>(program_.dir().dirWithSlash().size() + 2 + 4 + 1));
  // A name that would not fit a path gives no language file rather than a cut one.
  const std::string deep(kPathBufferSize, 'x');
  // Unlike a null name, which returns -1 and keeps the old choice, a name that is too long returns
  // 0 and clears it.
  EXPECT_EQ(SetCurrentLanguageFile(0, deep.c_str()), 0);
  EXPECT_EQ(CurrentLanguageFilePath(), "");
  EXPECT_EQ(GetLangString("Hello"), "");
}

class ResourceXml : public ::testing::Test {
 protected:
  void Write(const std::string& text) { WriteFileText(program_.file("Resource.xml"), text); }
  ProgramDirOverride program_;
};

TEST_F(ResourceXml, MissingThenPresentSucceeds) {
  // The failed lookup must not be remembered, or the file written next would go unseen.
  EXPECT_EQ(GetResourceXmlSection("MainWnd"), nullptr);
  Write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Resource><Other/><MainWnd width=\"640\"/>"
        "<MainWnd width=\"1\"/></Resource>");
  TiXmlElement* e = GetResourceXmlSection("MainWnd");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->Attribute("width"), "640");  // the first of that name
  EXPECT_EQ(GetResourceXmlSection("Missing"), nullptr);
  EXPECT_EQ(GetResourceXmlSection(nullptr), nullptr);
  // Once loaded the document is kept: elements stay valid and a changed file is not reread.
  Write("<Resource><MainWnd width=\"2\"/></Resource>");
  // Compares pointers, not contents: the same element must come back although the file now says
  // width 2.
  EXPECT_EQ(GetResourceXmlSection("MainWnd"), e);
}

TEST_F(ResourceXml, RootNameIsCheckedWithoutCase) {
  const struct {
    const char* what;
    const char* text;
    bool found;
  } cases[] = {
      {"lower-case root", "<resource><Page/></resource>", true},
      {"other root", "<Skin><Page/></Skin>", false},
      {"malformed", "<Resource><Page></Resource>", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the document loaded by the first row would be kept and would answer for the
    // later ones.
    ResetResourceXmlForTesting();
    Write(c.text);
    EXPECT_EQ(GetResourceXmlSection("Page") != nullptr, c.found);
  }
  // A rejected file is tried again at the next call.
  Write("<Resource><Page/></Resource>");
  // No reset comes before this lookup; the empty file of the last row must not have been kept as
  // the loaded document.
  EXPECT_NE(GetResourceXmlSection("Page"), nullptr);
}

}  // namespace
