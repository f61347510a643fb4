// The buffer forms of the UTF-8 conversions used for tag texts and Ext2 names.
#include "model/Utf8Conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Units {
  size_t n;
  std::u16string units;
};

Units ToUtf16(const std::string& bytes, size_t capacity) {
  // One extra unit past the capacity acts as a guard: it must still hold '#' after the call.
  std::vector<char16_t> out(capacity + 1, u'#');
  const size_t n = Utf8ToUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data(), capacity);
  EXPECT_EQ(out[capacity], u'#');  // nothing written past the capacity
  return {n, std::u16string(out.data(), n)};
}

TEST(Utf8ToUtf16, OldRulesCaseTable) {
  const std::string big(33, 'a');  // more than 32 units before the value past U+10FFFF
  struct Case {
    const char* what;
    std::string in;
    size_t capacity;
    std::u16string out;  // empty: 0 units
  };
  // A bad continuation byte empties the whole result, even after a good "a", while a sequence cut
  // off by the end of input keeps what came before it. Long forms are decoded by their bits: FC 80
  // 80 90 8F BF gives 0x10000 + 0x3C0 + 0x3F = 0x103FF, which is the pair D800 DFFF.
  const std::vector<Case> cases = {
      {"euro sign", "\xE2\x82\xAC", 8, u"\u20AC"},
      {"lone continuation byte", "\x80", 8, u""},
      {"continuation inside", "a\xC3(", 8, u""},
      {"pair with room for one", "\xF0\x9F\x98\x80", 1, u""},
      {"pair", "x\xF0\x9F\x98\x80", 3, u"x\xD83D\xDE00"},
      {"pair after one unit of room", "x\xF0\x9F\x98\x80", 2, u"x"},
      {"incomplete sequence at the end stops", "ab\xE2\x82", 8, u"ab"},
      {"overlong form taken as it is", "\xC0\xAF", 8, u"/"},
      {"surrogate value taken as it is", "\xED\xA0\x80", 8, u"\xD800"},
      {"five bytes below U+10FFFF", "\xF8\x80\x80\x80\xA9", 8, u"\u0029"},
      {"six bytes, a pair", "\xFC\x80\x80\x90\x8F\xBF", 8, u"\xD800\xDFFF"},
      {"past U+10FFFF early fails", "ab\xF8\x88\x80\x80\x80", 8, u""},
      {"past U+10FFFF after 32 units stops", big + "\xFC\x84\x80\x80\x80\x80" + "zz", 64,
       std::u16string(33, u'a')},
      {"capacity cuts", "abcdef", 3, u"abc"},
      {"empty input", "", 8, u""},
      {"no room", "abc", 0, u""},
  };
  for (const Case& c : cases) {
    const Units u = ToUtf16(c.in, c.capacity);
    EXPECT_EQ(u.n, c.out.size()) << c.what;
    EXPECT_EQ(u.units, c.out) << c.what;
  }
}

TEST(Utf8ToAnsi, ValidUtf8ComesBackAsItIsAndCutsNeverSplitACharacter) {
  // The literal is split before "e" because a hex escape takes every hex digit that follows, and
  // "\x9Fe" would be read as one number.
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80!";
  std::vector<char> out(64, '#');
  const size_t n = Utf8ToAnsi(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data(), out.size());
  EXPECT_EQ(std::string(out.data(), n), text);
  // Tries each room from 1 byte to one short of the text. With room 3 only "Gr" may come back,
  // since the third byte would be the first half of a two-byte character.
  for (size_t room = 1; room < text.size(); ++room) {
    std::vector<char> small(room + 1, '#');
    const size_t m = Utf8ToAnsi(reinterpret_cast<const uint8_t*>(text.data()), text.size(), small.data(), room);
    ASSERT_LE(m, room);
    EXPECT_EQ(small[room], '#');
    EXPECT_EQ(std::string(small.data(), m), text.substr(0, m)) << room;
    // The kept part ends on a character boundary.
    if (m < text.size()) {
      // text[m] is the first byte left out. If it had the form 10xxxxxx, the cut would lie inside
      // a character.
      EXPECT_NE(static_cast<unsigned char>(text[m]) & 0xC0, 0x80) << room;
    }
  }
  // A lone surrogate half (taken by the old rules) comes out as "_".
  const std::string half = "a\xED\xA0\x80z";
  // ED A0 80 decodes to D800, half of a pair, so its three bytes become a single "_" and the text
  // around it stays.
  const size_t h = Utf8ToAnsi(reinterpret_cast<const uint8_t*>(half.data()), half.size(), out.data(), out.size());
  EXPECT_EQ(std::string(out.data(), h), "a_z");
  EXPECT_EQ(Utf8ToAnsi(reinterpret_cast<const uint8_t*>("\x80"), 1, out.data(), out.size()), 0u);
}

}  // namespace
