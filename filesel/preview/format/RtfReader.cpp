#include "filesel/preview/format/RtfReader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <string>
#include <string_view>

#include "filesel/preview/format/PreviewSource.h"
#include "platform/Log.h"

namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr size_t kMaxColours = 4096;
constexpr size_t kMaxPendingBytes = 4096;
constexpr int kDefaultCodePage = 1252;

// Groups whose text is never shown. \colortbl is read for \cf; \* groups are skipped too.
constexpr std::string_view kSkippedDestinations[] = {
    "bkmkend", "bkmkstart", "colorschememapping", "datastore", "falt", "fchars", "filetbl",
    "fldinst", "fonttbl", "footer", "footerf", "footerl", "footerr", "footnote", "ftncn",
    "ftnsep", "ftnsepc", "generator", "header", "headerf", "headerl", "headerr", "info",
    "latentstyles", "lchars", "listoverridetable", "listtable", "nonshppict", "objclass",
    "objdata", "objname", "panose", "pgdsctbl", "pn", "pntxta", "pntxtb", "private",
    "revtbl", "rsidtbl", "stylesheet", "tc", "template", "themedata", "txe", "xe", "xmlnstbl",
};

// What a control word does. Looked up once per word in a table sorted by name.
enum class Kw : uint8_t {
  ColourTable, Skip, AnsiCodePage, CodePage, UnicodeSkip, Red, Green, Blue, Unicode, Char,
  Plain, Bold, Italic, Strike, UnderlineOff, Underline, FontSize, Colour,
  Picture, ShapePicture, ListText, PictureKind, PictureMeasure, ParagraphDefault, Align, ParagraphMeasure,
};

// What PictureMeasure and ParagraphMeasure set (their keyword's arg).
enum : int32_t { kPicW, kPicH, kPicWGoal, kPicHGoal, kPicScaleX, kPicScaleY };
enum : int32_t { kLeftIndent, kRightIndent, kFirstIndent, kSpaceBefore, kSpaceAfter };

struct Keyword {
  std::string_view name;
  Kw kind;
  int32_t arg;  // the code page or the character
};

const std::vector<Keyword>& Keywords() {
  static const std::vector<Keyword> table = [] {
    std::vector<Keyword> t = {
        {"colortbl", Kw::ColourTable, 0}, {"ansicpg", Kw::AnsiCodePage, 0}, {"ansi", Kw::CodePage, 1252},
        {"mac", Kw::CodePage, 10000},     {"pc", Kw::CodePage, 437},        {"pca", Kw::CodePage, 850},
        {"uc", Kw::UnicodeSkip, 0},       {"red", Kw::Red, 0},              {"green", Kw::Green, 0},
        {"blue", Kw::Blue, 0},            {"u", Kw::Unicode, 0},            {"par", Kw::Char, u'\n'},
        {"row", Kw::Char, u'\n'},         {"nestrow", Kw::Char, u'\n'},     {"sect", Kw::Char, u'\n'},
        {"page", Kw::Char, u'\n'},        {"line", Kw::Char, kRtfLineBreak}, {"tab", Kw::Char, u'\t'},
        {"cell", Kw::Char, u'\t'},        {"nestcell", Kw::Char, u'\t'},    {"emdash", Kw::Char, 0x2014},
        {"endash", Kw::Char, 0x2013},     {"bullet", Kw::Char, 0x2022},     {"lquote", Kw::Char, 0x2018},
        {"rquote", Kw::Char, 0x2019},     {"ldblquote", Kw::Char, 0x201C},  {"rdblquote", Kw::Char, 0x201D},
        {"emspace", Kw::Char, 0x2003},    {"enspace", Kw::Char, 0x2002},    {"qmspace", Kw::Char, 0x2005},
        {"plain", Kw::Plain, 0},          {"b", Kw::Bold, 0},               {"i", Kw::Italic, 0},
        {"strike", Kw::Strike, 0},        {"striked", Kw::Strike, 0},       {"ulnone", Kw::UnderlineOff, 0},
        {"fs", Kw::FontSize, 0},          {"cf", Kw::Colour, 0},
        {"pict", Kw::Picture, 0},         {"shppict", Kw::ShapePicture, 0}, {"pntext", Kw::ListText, 0},
        {"listtext", Kw::ListText, 0},
        {"pngblip", Kw::PictureKind, static_cast<int32_t>(RtfPictureKind::Png)},
        {"jpegblip", Kw::PictureKind, static_cast<int32_t>(RtfPictureKind::Jpeg)},
        {"wmetafile", Kw::PictureKind, static_cast<int32_t>(RtfPictureKind::Wmf)},
        {"emfblip", Kw::PictureKind, static_cast<int32_t>(RtfPictureKind::Emf)},
        {"picw", Kw::PictureMeasure, kPicW},          {"pich", Kw::PictureMeasure, kPicH},
        {"picwgoal", Kw::PictureMeasure, kPicWGoal},  {"pichgoal", Kw::PictureMeasure, kPicHGoal},
        {"picscalex", Kw::PictureMeasure, kPicScaleX}, {"picscaley", Kw::PictureMeasure, kPicScaleY},
        {"pard", Kw::ParagraphDefault, 0},
        {"ql", Kw::Align, static_cast<int32_t>(RtfAlign::Left)},
        {"qc", Kw::Align, static_cast<int32_t>(RtfAlign::Centre)},
        {"qr", Kw::Align, static_cast<int32_t>(RtfAlign::Right)},
        {"qj", Kw::Align, static_cast<int32_t>(RtfAlign::Justify)},
        {"li", Kw::ParagraphMeasure, kLeftIndent},    {"ri", Kw::ParagraphMeasure, kRightIndent},
        {"fi", Kw::ParagraphMeasure, kFirstIndent},   {"sb", Kw::ParagraphMeasure, kSpaceBefore},
        {"sa", Kw::ParagraphMeasure, kSpaceAfter},
    };
    // Every underline style shows as underline (\ulc is the underline's colour, not a style).
    for (std::string_view ul : {"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhair", "ulhwave",
                                "ulldash", "ulth", "ulthd", "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash",
                                "ululdbwave", "ulw", "ulwave"})
      t.push_back({ul, Kw::Underline, 0});
    for (std::string_view d : kSkippedDestinations) t.push_back({d, Kw::Skip, 0});
    std::sort(t.begin(), t.end(), [](const Keyword& a, const Keyword& b) { return a.name < b.name; });
    return t;
  }();
  return table;
}

const Keyword* FindKeyword(std::string_view name) {
  const std::vector<Keyword>& t = Keywords();
  auto it = std::lower_bound(t.begin(), t.end(), name, [](const Keyword& k, std::string_view n) { return k.name < n; });
  return it != t.end() && it->name == name ? &*it : nullptr;
}

struct Attrs {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int32_t fontSize = 24;
  int32_t colour = -1;
  bool operator==(const Attrs&) const = default;
};

// Picture: hex digits (or \bin bytes) of a picture. ListText: the number or bullet of a list
// item, held back until its group ends.
enum class Dest : uint8_t { Text, Skip, ColourTable, Picture, ListText };

struct GroupState {
  Attrs attrs;
  RtfParagraph para;  // the formatting only; start and bullet are the reader's
  int32_t unicodeSkip = 1;  // \uc
  Dest dest = Dest::Text;
};

// A list item's mark is a bullet when it is one character that is neither letter nor digit, or
// the "o" word processors use for the second level.
bool IsBulletMark(const std::u16string& mark) {
  std::u16string m;
  for (char16_t c : mark)
    if (c != u'\t' && c != u' ' && c != u'\u00A0') m.push_back(c);
  if (m.size() != 1) return false;
  const char16_t c = m[0];
  if (c == u'o') return true;
  const bool letterOrDigit = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                             (c >= 0xC0 && c != 0xD7 && c != 0xF7 && c < 0x2000);
  return !letterOrDigit;
}


bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes from memory or from a source read in chunks; tokens may span chunk borders because
// the parser takes one byte at a time.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  explicit Input(PreviewSource* source) : source_(source), chunk_(kRtfChunkBytes) {}

  int Next() {
    if (p_ == end_ && !Refill()) return -1;
    return *p_++;
  }
  int Peek() {
    if (p_ == end_ && !Refill()) return -1;
    return *p_;
  }
  // The plain text bytes (not '\\', braces, CR, LF, NUL or above 127) that follow in the
  // current chunk, taken; at least the one byte already returned by Next precedes them.
  size_t TakePlain(const uint8_t** start) {
    const uint8_t* p = p_;
    while (p != end_ && IsPlain(*p)) ++p;
    *start = p_;
    const size_t n = static_cast<size_t>(p - p_);
    p_ = p;
    return n;
  }
  static bool IsPlain(uint8_t c) {
    return c >= 0x20 && c < 0x80 && c != '\\' && c != '{' && c != '}';
  }

  // Hands up to n bytes to sink, a piece at a time (fewer when the input ends first).
  template <typename Sink>
  void Take(uint64_t n, Sink&& sink) {
    while (n > 0) {
      if (p_ == end_ && !Refill()) return;
      const uint64_t here = std::min<uint64_t>(n, static_cast<uint64_t>(end_ - p_));
      sink(p_, static_cast<size_t>(here));
      p_ += here;
      n -= here;
    }
  }
  // The hex digits (and the white space between them) that follow in the current chunk, taken.
  size_t TakeHex(const uint8_t** start) {
    const uint8_t* p = p_;
    while (p != end_ && (HexValue(*p) >= 0 || *p == ' ' || *p == '\r' || *p == '\n')) ++p;
    *start = p_;
    const size_t n = static_cast<size_t>(p - p_);
    p_ = p;
    return n;
  }

  // Skips up to n bytes (fewer when the input ends first).
  void Skip(uint64_t n) {
    while (n > 0) {
      if (p_ == end_ && !Refill()) return;
      const uint64_t here = std::min<uint64_t>(n, static_cast<uint64_t>(end_ - p_));
      p_ += here;
      n -= here;
    }
  }

 private:
  bool Refill() {
    if (!source_) return false;
    const int64_t got = source_->ReadAt(offset_, chunk_.data(), chunk_.size());
    if (got <= 0) {
      source_ = nullptr;
      return false;
    }
    offset_ += static_cast<uint64_t>(got);
    p_ = chunk_.data();
    end_ = p_ + got;
    return true;
  }

  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  PreviewSource* source_ = nullptr;
  std::vector<uint8_t> chunk_;
  uint64_t offset_ = 0;
};

// The document's code page through iconv. Pages where every byte stands alone become a table;
// the others (double-byte pages, UTF-8) convert through iconv each time. Pages once opened stay
// open for the document, so a file that switches pages over and over costs no repeated setup.
class CodePage {
 public:
  CodePage() { Select(kDefaultCodePage); }
  ~CodePage() {
    for (Page& p : pages_)
      if (p.cd != kNoIconv) iconv_close(p.cd);
  }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  void Select(int32_t number) {
    if (current_ < pages_.size() && pages_[current_].number == number) return;
    for (size_t i = 0; i < pages_.size(); ++i) {
      if (pages_[i].number == number) {
        current_ = i;
        return;
      }
    }
    // A hostile file may name thousands of pages: only so many are tried.
    if (number != kDefaultCodePage && (pages_.size() >= kMaxPages || attempts_++ >= kMaxAttempts || !Open(number))) {
      if (!warned_) LogInfo("%s: code page %d is not known, reading the text as CP1252", __func__, static_cast<int>(number));
      warned_ = true;
      Select(kDefaultCodePage);
      return;
    }
    if (number == kDefaultCodePage && !Open(number)) {
      // Without iconv's CP1252, bytes still read as Latin-1 rather than vanish.
      Page latin;
      latin.number = number;
      for (int b = 0; b < 256; ++b) latin.table[b] = static_cast<char16_t>(b);
      pages_.push_back(latin);
    }
    current_ = pages_.size() - 1;
  }

  bool SingleByte() const { return pages_[current_].singleByte; }

  // Converts bytes; calls emit per UTF-16 unit. Returns how many bytes at the end form an
  // incomplete character (kept by the caller when more may follow); with final set they
  // become one U+FFFD instead and 0 is returned.
  template <typename Emit>
  size_t Convert(const uint8_t* bytes, size_t size, bool final, Emit&& emit) {
    const Page& page = pages_[current_];
    if (page.singleByte) {
      for (size_t i = 0; i < size; ++i) emit(page.table[bytes[i]]);
      return 0;
    }
    iconv(page.cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t inLeft = size;
    while (inLeft > 0) {
      char out[512];
      char* outPtr = out;
      size_t outLeft = sizeof out;
      const size_t r = iconv(page.cd, &in, &inLeft, &outPtr, &outLeft);
      const int err = r == static_cast<size_t>(-1) ? errno : 0;
      EmitUtf16Le(out, static_cast<size_t>(outPtr - out), emit);
      if (err == EILSEQ) {
        emit(kReplacement);
        ++in;
        --inLeft;
        iconv(page.cd, nullptr, nullptr, nullptr, nullptr);
      } else if (err == EINVAL) {
        if (!final) return inLeft;
        emit(kReplacement);
        return 0;
      } else if (err != 0 && err != E2BIG) {
        emit(kReplacement);
        return 0;
      }
    }
    return 0;
  }

 private:
  static constexpr size_t kMaxPages = 16;
  static constexpr int kMaxAttempts = 64;
  inline static const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

  struct Page {
    int32_t number = 0;
    iconv_t cd = kNoIconv;
    bool singleByte = true;
    std::array<char16_t, 256> table{};
  };

  template <typename Emit>
  static void EmitUtf16Le(const char* out, size_t bytes, Emit& emit) {
    for (size_t i = 0; i + 1 < bytes; i += 2)
      emit(static_cast<char16_t>(static_cast<uint8_t>(out[i]) | (static_cast<uint8_t>(out[i + 1]) << 8)));
  }

  static std::string IconvName(int32_t number) {
    if (number == 65001) return "UTF-8";
    if (number == 10000) return "MACINTOSH";
    return "CP" + std::to_string(number);
  }

  bool Open(int32_t number) {
    if (number <= 0) return false;
    Page page;
    page.number = number;
    page.cd = iconv_open("UTF-16LE", IconvName(number).c_str());
    if (page.cd == kNoIconv) return false;
    for (int b = 0; b < 256; ++b) {
      iconv(page.cd, nullptr, nullptr, nullptr, nullptr);
      char inByte = static_cast<char>(b);
      char* in = &inByte;
      size_t inLeft = 1;
      char out[8];
      char* outPtr = out;
      size_t outLeft = sizeof out;
      const size_t r = iconv(page.cd, &in, &inLeft, &outPtr, &outLeft);
      if (r == static_cast<size_t>(-1) && errno == EINVAL) page.singleByte = false;
      page.table[b] = (r != static_cast<size_t>(-1) && outPtr - out == 2)
                          ? static_cast<char16_t>(static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8))
                          : kReplacement;
    }
    if (page.singleByte) {
      iconv_close(page.cd);
      page.cd = kNoIconv;
    }
    pages_.push_back(page);
    return true;
  }

  std::vector<Page> pages_;
  size_t current_ = 0;
  int attempts_ = 0;
  bool warned_ = false;
};

class RtfParser {
 public:
  // sizeHint: the input's length when known. Every character takes at least one input byte, so
  // the text is reserved once at that size (up to the limit) instead of growing by copies; the
  // pages are only touched as the text fills them.
  RtfParser(Input& in, uint64_t sizeHint) : in_(in) {
    pending_.reserve(kMaxPendingBytes);
    doc_.text.reserve(static_cast<size_t>(std::min<uint64_t>(sizeHint, kRtfMaxCharacters)));
    doc_.runs.reserve(static_cast<size_t>(std::min<uint64_t>(sizeHint / 8, kRtfMaxRuns)));
  }

  RtfDocument Run() {
    while (!stopped_) {
      const int c = in_.Next();
      if (c < 0) break;
      switch (c) {
        case '{':
          FlushPending(true);
          fallbackLeft_ = 0;
          Push();
          break;
        case '}':
          FlushPending(true);
          fallbackLeft_ = 0;
          Pop();
          break;
        case '\\':
          ControlToken();
          break;
        case '\r':
        case '\n':
        case 0:
          break;
        default:
          TextByte(static_cast<uint8_t>(c));
          break;
      }
    }
    FlushPending(true);
    FlushSurrogate();
    // A picture cut short is left out.
    if (pictureDepth_ != 0) {
      pictureDropped_ = true;
      EndPicture();
    }
    if (paraStart_ < doc_.text.size()) EndParagraph();
    return std::move(doc_);
  }

 private:
  GroupState& State() { return states_[depth_]; }

  uint64_t Depth() const { return depth_ + overflow_; }

  void Push() {
    if (depth_ < kRtfMaxGroupStates) {
      states_[depth_ + 1] = states_[depth_];
      ++depth_;
    } else {
      ++overflow_;  // deeper groups share the deepest state
    }
  }
  void Pop() {
    if (pictureDepth_ != 0 && Depth() == pictureDepth_) EndPicture();
    if (listTextDepth_ != 0 && Depth() == listTextDepth_) EndListText();
    // The document's own group ends: its last paragraph takes the formatting in force there.
    if (Depth() == 1 && paraStart_ < doc_.text.size()) EndParagraph();
    if (overflow_ > 0) {
      --overflow_;
    } else if (depth_ > 0) {
      --depth_;
    }
  }

  // A fallback unit after \u: one character, one \'hh or one control word or symbol.
  bool TakeFallback() {
    if (fallbackLeft_ <= 0) return false;
    --fallbackLeft_;
    return true;
  }

  void TextByte(uint8_t c) {
    if (TakeFallback()) return;
    const Dest dest = State().dest;
    if (dest == Dest::ColourTable) {
      if (c == ';') EndColour();
      return;
    }
    if (dest == Dest::Skip) return;
    if (dest == Dest::Picture) {
      PictureDigit(c);
      const uint8_t* start = nullptr;
      const size_t n = in_.TakeHex(&start);
      for (size_t i = 0; i < n; ++i) PictureDigit(start[i]);
      return;
    }
    if (c >= 0x80) {
      AddPendingByte(c);
      return;
    }
    if (!pending_.empty()) {
      // A double-byte page may carry a trail byte in the ASCII range as it is.
      if (!codePage_.SingleByte() && KeepsIncompleteTail()) {
        AddPendingByte(c);
        return;
      }
      FlushPending(true);
    }
    Emit(static_cast<char16_t>(c));
    // The common case, a stretch of plain text, goes in as one piece.
    if (dest == Dest::Text && highSurrogate_ == 0 && !stopped_) {
      const uint8_t* start = nullptr;
      const size_t n = in_.TakePlain(&start);
      if (n) AppendPlain(start, n);
    }
  }

  void ControlToken() {
    const int c = in_.Next();
    if (c < 0) return;
    if (IsAlpha(c)) {
      ControlWord(c);
      return;
    }
    if (c == '\'') {
      HexByte();
      return;
    }
    FlushPending(true);
    if (TakeFallback()) return;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        Text(static_cast<char16_t>(c));
        break;
      case '~':
        Text(u'\u00A0');
        break;
      case '_':
        Text(u'\u2011');
        break;
      case '*':
        State().dest = Dest::Skip;
        break;
      case '\r':
      case '\n':
        Text(u'\n');
        break;
      default:
        break;  // \- (optional hyphen), \: and the rest show nothing
    }
  }

  void HexByte() {
    int value = -1;
    const int h1 = HexValue(in_.Peek());
    if (h1 >= 0) {
      in_.Next();
      const int h2 = HexValue(in_.Peek());
      if (h2 >= 0) {
        in_.Next();
        value = h1 * 16 + h2;
      }
    }
    if (TakeFallback()) return;
    const Dest dest = State().dest;
    if (dest != Dest::Text && dest != Dest::ListText) return;
    if (value < 0) {
      FlushPending(true);
      Emit(kReplacement);
      return;
    }
    AddPendingByte(static_cast<uint8_t>(value));
  }

  void ControlWord(int first) {
    char word[kRtfMaxControlWord + 1];
    size_t letters = 0;
    word[letters++] = static_cast<char>(first);
    while (IsAlpha(in_.Peek())) {
      const int c = in_.Next();
      if (letters < sizeof word) word[letters] = static_cast<char>(c);
      ++letters;
    }
    bool hasParam = false;
    bool negative = false;
    int64_t param = 0;
    if (in_.Peek() == '-') {
      in_.Next();
      negative = true;
    }
    while (IsDigit(in_.Peek())) {
      hasParam = true;
      param = std::min<int64_t>(param * 10 + (in_.Next() - '0'), int64_t{1} << 32);
    }
    if (negative) param = -param;
    param = std::clamp<int64_t>(param, INT32_MIN, INT32_MAX);
    if (in_.Peek() == ' ') in_.Next();
    if (letters > kRtfMaxControlWord) return;  // skipped whole
    const std::string_view name(word, letters);
    if (name == "bin") {
      // Binary data is never text, also as a fallback unit or inside a skipped group; inside a
      // picture it is the picture.
      FlushPending(true);
      if (hasParam && param > 0) {
        if (State().dest == Dest::Picture && pictureDepth_ != 0)
          in_.Take(static_cast<uint64_t>(param), [this](const uint8_t* p, size_t n) { PictureBytes(p, n); });
        else
          in_.Skip(static_cast<uint64_t>(param));
      }
      TakeFallback();
      return;
    }
    FlushPending(true);
    if (TakeFallback()) return;
    Word(name, hasParam, static_cast<int32_t>(param));
  }

  static bool On(bool hasParam, int32_t param) { return !hasParam || param != 0; }

  void Word(std::string_view name, bool hasParam, int32_t param) {
    const Keyword* k = FindKeyword(name);
    if (!k) return;
    GroupState& s = State();
    // Destinations, the document's code page and \uc matter in any group.
    switch (k->kind) {
      case Kw::ColourTable:
        s.dest = Dest::ColourTable;
        colour_ = {};
        return;
      case Kw::Skip:
        s.dest = Dest::Skip;
        return;
      case Kw::AnsiCodePage:
        if (hasParam) codePage_.Select(param);
        return;
      case Kw::CodePage:
        codePage_.Select(k->arg);
        return;
      case Kw::UnicodeSkip:
        s.unicodeSkip = std::max<int32_t>(param, 0);
        return;
      case Kw::Picture:
        // One picture at a time, and only where text would be shown (not past the depth limit,
        // where groups share their state).
        if (s.dest == Dest::Text && pictureDepth_ == 0 && overflow_ == 0) {
          StartPicture();
        } else {
          s.dest = Dest::Skip;
        }
        return;
      case Kw::ShapePicture:
        // "{\\*\\shppict{\\pict ...}}": a shape's picture, shown; the \\* only lets old readers
        // pass over it. Where the group around it shows no text, it stays skipped.
        if (s.dest == Dest::Skip && overflow_ == 0 && depth_ > 0 && states_[depth_ - 1].dest == Dest::Text)
          s.dest = Dest::Text;
        return;
      case Kw::ListText:
        if (s.dest == Dest::Text && listTextDepth_ == 0 && overflow_ == 0) {
          s.dest = Dest::ListText;
          listTextDepth_ = Depth();
          listText_.clear();
        }
        return;
      default:
        break;
    }
    if (s.dest == Dest::ColourTable) {
      const int32_t v = std::clamp<int32_t>(param, 0, 255);
      if (k->kind == Kw::Red) colour_.rgb = (colour_.rgb & 0x00FFFF) | (v << 16), colour_.set = true;
      if (k->kind == Kw::Green) colour_.rgb = (colour_.rgb & 0xFF00FF) | (v << 8), colour_.set = true;
      if (k->kind == Kw::Blue) colour_.rgb = (colour_.rgb & 0xFFFF00) | v, colour_.set = true;
      return;
    }
    if (s.dest == Dest::Skip) return;
    if (s.dest == Dest::Picture) {
      if (k->kind == Kw::PictureKind) {
        picture_.kind = static_cast<RtfPictureKind>(k->arg);
        pictureKnown_ = true;
      } else if (k->kind == Kw::PictureMeasure && hasParam) {
        int32_t* field[] = {&picture_.width, &picture_.height, &picture_.goalWidth, &picture_.goalHeight,
                            &picture_.scaleX, &picture_.scaleY};
        *field[k->arg] = param;
      }
      return;
    }
    switch (k->kind) {
      case Kw::ParagraphDefault:
        s.para = RtfParagraph{};
        return;
      case Kw::Align:
        s.para.align = static_cast<RtfAlign>(k->arg);
        return;
      case Kw::ParagraphMeasure: {
        int32_t* field[] = {&s.para.leftIndent, &s.para.rightIndent, &s.para.firstIndent, &s.para.spaceBefore,
                            &s.para.spaceAfter};
        *field[k->arg] = hasParam ? param : 0;
        return;
      }
      default:
        break;
    }

    Attrs a = s.attrs;
    switch (k->kind) {
      case Kw::Unicode: {
        if (!hasParam) return;
        const auto unit = static_cast<char16_t>(static_cast<uint16_t>(static_cast<uint32_t>(param) & 0xFFFFu));
        if (unit != 0) Text(unit);
        fallbackLeft_ = s.unicodeSkip;
        return;
      }
      case Kw::Char:
        Text(static_cast<char16_t>(k->arg));
        return;
      case Kw::Plain:
        a = Attrs{};
        break;
      case Kw::Bold:
        a.bold = On(hasParam, param);
        break;
      case Kw::Italic:
        a.italic = On(hasParam, param);
        break;
      case Kw::Strike:
        a.strike = On(hasParam, param);
        break;
      case Kw::UnderlineOff:
        a.underline = false;
        break;
      case Kw::Underline:
        a.underline = On(hasParam, param);
        break;
      case Kw::FontSize:
        a.fontSize = hasParam ? param : 24;
        break;
      case Kw::Colour:
        a.colour = hasParam && param >= 0 && static_cast<size_t>(param) < colours_.size() ? colours_[param] : -1;
        break;
      default:
        return;
    }
    s.attrs = a;
  }

  void EndColour() {
    if (colours_.size() < kMaxColours) colours_.push_back(colour_.set ? colour_.rgb : -1);
    colour_ = {};
  }

  // Text from a control: flushes waiting code-page bytes first.
  void Text(char16_t unit) {
    if (State().dest != Dest::Text && State().dest != Dest::ListText) return;
    FlushPending(true);
    Emit(unit);
  }

  void AddPendingByte(uint8_t b) {
    if (pending_.size() >= kMaxPendingBytes) FlushPending(false);
    pending_.push_back(b);
  }

  // Whether the waiting bytes end in the middle of a character (then the next byte belongs to
  // it); the complete characters before it are written out.
  bool KeepsIncompleteTail() {
    FlushPending(false);
    return !pending_.empty();
  }

  void FlushPending(bool final) {
    if (pending_.empty()) return;
    const size_t keep = codePage_.Convert(pending_.data(), pending_.size(), final, [this](char16_t u) { Emit(u); });
    if (keep == 0) {
      pending_.clear();
    } else if (keep >= pending_.size() && pending_.size() >= kMaxPendingBytes) {
      Emit(kReplacement);  // no character is that long
      pending_.clear();
    } else {
      pending_.erase(pending_.begin(), pending_.end() - static_cast<ptrdiff_t>(keep));
    }
  }

  // Joins surrogate halves; a half without its partner becomes U+FFFD.
  void Emit(char16_t unit) {
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (highSurrogate_) {
      const char16_t h = highSurrogate_;
      highSurrogate_ = 0;
      if (low) {
        Append(h);
        Append(unit);
        return;
      }
      Append(kReplacement);
    }
    if (high) {
      highSurrogate_ = unit;
      return;
    }
    Append(low ? kReplacement : unit);
  }

  void FlushSurrogate() {
    if (highSurrogate_) {
      highSurrogate_ = 0;
      Append(kReplacement);
    }
  }

  void Append(char16_t unit) {
    if (stopped_) return;
    if (State().dest == Dest::ListText) {
      if (listText_.size() < kMaxListText) listText_.push_back(unit);
      return;
    }
    if (doc_.text.size() >= kRtfMaxCharacters) {
      doc_.cut = true;
      stopped_ = true;
      return;
    }
    const Attrs& a = State().attrs;
    if (doc_.runs.empty() || (doc_.runs.size() < kRtfMaxRuns && !(a == runAttrs_))) {
      RtfRun run;
      run.start = static_cast<uint32_t>(doc_.text.size());
      run.bold = a.bold;
      run.italic = a.italic;
      run.underline = a.underline;
      run.strike = a.strike;
      run.fontSize = a.fontSize;
      run.colour = a.colour;
      doc_.runs.push_back(run);
      runAttrs_ = a;
    }
    doc_.text.push_back(unit);
    ++doc_.runs.back().length;
    if (unit == u'\n') EndParagraph();
  }

  // The paragraph up to here (its '\n' included) ends with the formatting in force now.
  void EndParagraph() {
    if (doc_.paragraphs.size() < kRtfMaxParagraphs) {
      RtfParagraph p = State().para;
      p.start = static_cast<uint32_t>(paraStart_);
      p.bullet = paraBullet_;
      doc_.paragraphs.push_back(p);
    }
    paraStart_ = doc_.text.size();
    paraBullet_ = false;
  }

  void EndListText() {
    listTextDepth_ = 0;
    std::u16string mark;
    mark.swap(listText_);
    if (IsBulletMark(mark)) {
      paraBullet_ = true;
      return;
    }
    // A number or a letter: part of the text (the group ends right after).
    State().dest = Dest::Text;
    for (char16_t c : mark) Emit(c);
  }

  void StartPicture() {
    State().dest = Dest::Picture;
    pictureDepth_ = Depth();
    picture_ = RtfPicture{};
    pictureKnown_ = false;
    pictureDropped_ = doc_.pictures.size() >= kRtfMaxPictures;
    nibble_ = -1;
  }

  void PictureDigit(uint8_t c) {
    const int v = HexValue(c);
    if (v < 0) return;
    if (nibble_ < 0) {
      nibble_ = v;
      return;
    }
    const uint8_t byte = static_cast<uint8_t>(nibble_ << 4 | v);
    nibble_ = -1;
    PictureBytes(&byte, 1);
  }

  void PictureBytes(const uint8_t* p, size_t n) {
    if (pictureDropped_) return;
    if (n > kRtfMaxPictureBytes - pictureBytes_) {
      // Past the document's picture budget: this one is left out, the text goes on.
      pictureDropped_ = true;
      pictureBytes_ -= picture_.bytes.size();
      picture_.bytes = {};
      return;
    }
    picture_.bytes.insert(picture_.bytes.end(), p, p + n);
    pictureBytes_ += n;
  }

  void EndPicture() {
    pictureDepth_ = 0;
    if (pictureDropped_ || !pictureKnown_ || picture_.bytes.empty() || stopped_) {
      pictureBytes_ -= picture_.bytes.size();
      picture_ = RtfPicture{};
      return;
    }
    picture_.position = static_cast<uint32_t>(doc_.text.size());
    doc_.pictures.push_back(std::move(picture_));
    picture_ = RtfPicture{};
  }

  // Plain ASCII bytes under the current attributes; the run was opened by the byte before them.
  void AppendPlain(const uint8_t* bytes, size_t n) {
    const size_t room = kRtfMaxCharacters - doc_.text.size();
    const size_t take = std::min(n, room);
    char16_t units[256];
    for (size_t done = 0; done < take;) {
      const size_t piece = std::min(take - done, sizeof units / sizeof units[0]);
      for (size_t i = 0; i < piece; ++i) units[i] = static_cast<char16_t>(bytes[done + i]);
      doc_.text.append(units, piece);
      done += piece;
    }
    doc_.runs.back().length += static_cast<uint32_t>(take);
    if (take < n) {
      doc_.cut = true;
      stopped_ = true;
    }
  }

  struct PendingColour {
    int32_t rgb = 0;
    bool set = false;
  };

  Input& in_;
  RtfDocument doc_;
  // The state outside any group, then one per open group.
  std::array<GroupState, kRtfMaxGroupStates + 1> states_{};
  size_t depth_ = 0;
  uint64_t overflow_ = 0;
  int64_t fallbackLeft_ = 0;
  CodePage codePage_;
  std::vector<uint8_t> pending_;
  std::vector<int32_t> colours_;
  PendingColour colour_;
  Attrs runAttrs_;
  char16_t highSurrogate_ = 0;
  bool stopped_ = false;
  // The paragraph being read: where it started, and whether it is a bullet item.
  size_t paraStart_ = 0;
  bool paraBullet_ = false;
  // The list item's mark being read, and the depth of its group (0: none).
  static constexpr size_t kMaxListText = 32;
  std::u16string listText_;
  uint64_t listTextDepth_ = 0;
  // The picture being read, the depth of its group (0: none), and the bytes of all pictures.
  RtfPicture picture_;
  uint64_t pictureDepth_ = 0;
  bool pictureKnown_ = false;
  bool pictureDropped_ = false;
  int nibble_ = -1;
  size_t pictureBytes_ = 0;
};

}  // namespace

RtfDocument ParseRtf(const uint8_t* data, size_t size) {
  Input in(data, data ? size : 0);
  return RtfParser(in, data ? size : 0).Run();
}

RtfDocument ParseRtf(PreviewSource& source) {
  Input in(&source);
  uint64_t length = 0;
  if (!source.Length(&length)) length = 0;
  return RtfParser(in, length).Run();
}

bool ParseRtfFile(const std::string& path, RtfDocument* out) {
  FilePreviewSource source(path);
  if (!source.IsOpen()) return false;
  *out = ParseRtf(source);
  return true;
}

void RtfPictureShownSize(const RtfPicture& picture, int* width, int* height) {
  // 1440 twips or 2540 hundredths of a millimetre to the inch, shown at 96 dots per inch.
  double w = 0, h = 0;
  if (picture.goalWidth > 0 && picture.goalHeight > 0) {
    w = picture.goalWidth / 15.0;
    h = picture.goalHeight / 15.0;
  } else if (picture.width > 0 && picture.height > 0) {
    const bool metafile = picture.kind == RtfPictureKind::Wmf || picture.kind == RtfPictureKind::Emf;
    w = metafile ? picture.width * 96.0 / 2540.0 : picture.width;
    h = metafile ? picture.height * 96.0 / 2540.0 : picture.height;
  }
  const auto scale = [](int32_t percent) { return percent > 0 ? std::min(percent, 10000) / 100.0 : 1.0; };
  w *= scale(picture.scaleX);
  h *= scale(picture.scaleY);
  constexpr double kLargest = 8192;
  if (!(w >= 1 && h >= 1) || w > kLargest || h > kLargest) {
    *width = *height = 0;
    return;
  }
  *width = static_cast<int>(w + 0.5);
  *height = static_cast<int>(h + 0.5);
}

bool RtfRunsAreSound(const RtfDocument& document) {
  if (document.runs.size() > kRtfMaxRuns || document.text.size() > kRtfMaxCharacters) return false;
  if (document.text.empty()) return document.runs.empty();
  uint64_t next = 0;
  for (const RtfRun& run : document.runs) {
    if (run.start != next || run.length == 0) return false;
    next += run.length;
  }
  return next == document.text.size();
}
