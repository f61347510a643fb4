/*
 * Turns an RtfDocument into one flat little-endian byte string and back. Both directions walk the
 * same fixed order: a 21-byte header with the counts, then text, runs, paragraphs and pictures,
 * with no padding or tags between them, so a field changed on one side must change on the other
 * and in the size sums of both. The encoder writes what it is given without checking it, while the
 * decoder holds the counts, flags, order and lengths to the reader's limits and hands over a
 * document only when the whole input fits.
 */
#include "filesel/preview/format/RtfWire.h"

#include "platform/ByteReader.h"

namespace {

constexpr uint32_t kMagic = 0x31445253;  // "SRD1"
// One bit each in a run's flags byte, so bold with underline is 1 + 4 = 5; the decoder refuses
// bits above these four, such as 16.
constexpr uint8_t kBold = 1, kItalic = 2, kUnderline = 4, kStrike = 8;

// Appends integers low byte first whatever the machine's byte order: U+2028 goes out as 28 20. It
// keeps a pointer to the vector, not to its storage, so the vector may grow or be appended to
// directly between calls.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  void U8(uint8_t v) { out_->push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }

 private:
  std::vector<uint8_t>* out_;
};

// Always returns false, so a caller can set the reason and leave in one statement; `why` may be
// null.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// The signed value travels as its 32-bit pattern: a colour of -1 is FF FF FF FF and comes back as
// -1. When the input is short, `v` keeps its old value.
bool I32(ByteReader& r, int32_t& v) {
  uint32_t u;
  if (!r.u32le(u)) return false;
  v = static_cast<int32_t>(u);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeRtfDocument(const RtfDocument& d) {
  // The fixed bytes of each part, matching the writes below: a text of 2 units with one run, one
  // paragraph and no pictures takes 21 + 4 + 17 + 26 = 68.
  size_t size = 21 + 2 * d.text.size() + 17 * d.runs.size() + 26 * d.paragraphs.size();
  for (const RtfPicture& p : d.pictures) size += 33 + p.bytes.size();
  std::vector<uint8_t> out;
  out.reserve(size);
  Writer w(&out);
  w.U32(kMagic);
  w.U8(d.cut ? 1 : 0);
  w.U32(static_cast<uint32_t>(d.text.size()));
  w.U32(static_cast<uint32_t>(d.runs.size()));
  w.U32(static_cast<uint32_t>(d.paragraphs.size()));
  w.U32(static_cast<uint32_t>(d.pictures.size()));
  for (char16_t c : d.text) w.U16(static_cast<uint16_t>(c));
  for (const RtfRun& r : d.runs) {
    w.U32(r.start);
    w.U32(r.length);
    w.U8(static_cast<uint8_t>((r.bold ? kBold : 0) | (r.italic ? kItalic : 0) | (r.underline ? kUnderline : 0) |
                              (r.strike ? kStrike : 0)));
    w.I32(r.fontSize);
    w.I32(r.colour);
  }
  for (const RtfParagraph& p : d.paragraphs) {
    w.U32(p.start);
    // The enumerator's number is the wire value, so reordering RtfAlign or RtfPictureKind changes
    // the format.
    w.U8(static_cast<uint8_t>(p.align));
    w.U8(p.bullet ? 1 : 0);
    for (int32_t v : {p.leftIndent, p.rightIndent, p.firstIndent, p.spaceBefore, p.spaceAfter}) w.I32(v);
  }
  for (const RtfPicture& p : d.pictures) {
    w.U32(p.position);
    w.U8(static_cast<uint8_t>(p.kind));
    for (int32_t v : {p.width, p.height, p.goalWidth, p.goalHeight, p.scaleX, p.scaleY}) w.I32(v);
    w.U32(static_cast<uint32_t>(p.bytes.size()));
    out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  }
  return out;
}

// On failure `*out` is left as it was, since everything is built in a local document and moved
// over at the end.
bool DecodeRtfDocument(const uint8_t* data, size_t size, RtfDocument* out, std::string* why) {
  ByteReader r(data, size);
  uint32_t magic, units, runs, paragraphs, pictures;
  uint8_t cut;
  if (!r.u32le(magic) || !r.u8(cut) || !r.u32le(units) || !r.u32le(runs) || !r.u32le(paragraphs) ||
      !r.u32le(pictures))
    return Fail(why, "document header cut short");
  if (magic != kMagic) return Fail(why, "not a document answer");
  if (cut > 1) return Fail(why, "cut flag " + std::to_string(cut));
  if (units > kRtfMaxCharacters || runs > kRtfMaxRuns || paragraphs > kRtfMaxParagraphs || pictures > kRtfMaxPictures)
    return Fail(why, "counts past the reader's limits: " + std::to_string(units) + " characters, " +
                         std::to_string(runs) + " runs, " + std::to_string(paragraphs) + " paragraphs, " +
                         std::to_string(pictures) + " pictures");
  // Each part's fixed size against what is left, before anything is allocated for it.
  const uint64_t fixed = 2ull * units + 17ull * runs + 26ull * paragraphs + 33ull * pictures;
  // Once this passes, the text, run and paragraph reads below cannot run short, which is why their
  // results are ignored. A bare header claiming 1,000 characters needs 2,000 bytes with 0 left and
  // stops here.
  if (fixed > r.remaining()) return Fail(why, "document of " + std::to_string(size) + " bytes cut short");

  RtfDocument d;
  d.cut = cut != 0;
  d.text.resize(units);
  for (char16_t& c : d.text) {
    uint16_t v;
    r.u16le(v);
    c = static_cast<char16_t>(v);
  }
  d.runs.resize(runs);
  for (RtfRun& run : d.runs) {
    uint8_t flags;
    r.u32le(run.start);
    r.u32le(run.length);
    r.u8(flags);
    I32(r, run.fontSize);
    I32(r, run.colour);
    if (flags & ~(kBold | kItalic | kUnderline | kStrike)) return Fail(why, "run flags " + std::to_string(flags));
    if (run.colour < -1 || run.colour > 0xFFFFFF) return Fail(why, "run colour " + std::to_string(run.colour));
    run.bold = flags & kBold;
    run.italic = flags & kItalic;
    run.underline = flags & kUnderline;
    run.strike = flags & kStrike;
  }
  // Needs both the text and all runs in place, so it stands after the loop.
  if (!RtfRunsAreSound(d)) return Fail(why, "runs that do not cover the text");
  d.paragraphs.resize(paragraphs);
  uint32_t last = 0;
  for (RtfParagraph& p : d.paragraphs) {
    uint8_t align, bullet;
    r.u32le(p.start);
    r.u8(align);
    r.u8(bullet);
    for (int32_t* v : {&p.leftIndent, &p.rightIndent, &p.firstIndent, &p.spaceBefore, &p.spaceAfter}) I32(r, *v);
    if (align > static_cast<uint8_t>(RtfAlign::Justify) || bullet > 1)
      return Fail(why, "paragraph alignment " + std::to_string(align) + ", bullet " + std::to_string(bullet));
    // Starts may repeat and may equal the text's length, but never go back.
    if (p.start < last || p.start > units) return Fail(why, "paragraph at " + std::to_string(p.start));
    last = p.start;
    p.align = static_cast<RtfAlign>(align);
    p.bullet = bullet != 0;
  }
  d.pictures.resize(pictures);
  uint64_t pictureBytes = 0;
  last = 0;
  for (RtfPicture& p : d.pictures) {
    uint8_t kind;
    uint32_t bytes;
    // Picture reads are checked one by one, because the bytes of earlier pictures, not counted in
    // `fixed`, may have used up what was left.
    if (!r.u32le(p.position) || !r.u8(kind)) return Fail(why, "picture cut short");
    for (int32_t* v : {&p.width, &p.height, &p.goalWidth, &p.goalHeight, &p.scaleX, &p.scaleY})
      if (!I32(r, *v)) return Fail(why, "picture cut short");
    if (!r.u32le(bytes)) return Fail(why, "picture cut short");
    if (kind > static_cast<uint8_t>(RtfPictureKind::Emf)) return Fail(why, "picture kind " + std::to_string(kind));
    if (p.position < last || p.position > units) return Fail(why, "picture at " + std::to_string(p.position));
    last = p.position;
    // Summed in 64 bits, as a 32-bit total could wrap round to a small number and pass the limit.
    pictureBytes += bytes;
    if (pictureBytes > kRtfMaxPictureBytes) return Fail(why, "pictures past the reader's limit");
    const uint8_t* at = r.bytes(bytes);
    if (!at) return Fail(why, "picture of " + std::to_string(bytes) + " bytes cut short");
    p.kind = static_cast<RtfPictureKind>(kind);
    p.bytes.assign(at, at + bytes);
  }
  if (r.remaining() != 0) return Fail(why, std::to_string(r.remaining()) + " bytes after the document");
  *out = std::move(d);
  return true;
}
