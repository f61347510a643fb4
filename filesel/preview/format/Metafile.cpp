/*
 * Recognises a Windows metafile, follows its records to the end and works out the size to show it
 * at, without drawing anything. ReadMetafileFacts clears the result, sniffs the kind and hands the
 * bytes to ReadWmf or ReadEmf. Both check the header, step from record to record by the length
 * each one claims, and only after the end record derive frame, physical size and pixels. Each
 * claimed length is compared with the bytes left before the position advances. A failure leaves
 * the facts gathered so far, such as the record count, in the result.
 */
#include "filesel/preview/format/Metafile.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/ByteReader.h"

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableBytes = 22;
constexpr size_t kWmfHeaderBytes = 18;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kEmfHeaderBytes = 88;
constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmrEof = 14;
constexpr double kScreenDpi = 96.0;

// WMF functions that set up the mapping from logical units to the device.
constexpr uint16_t kSetMapMode = 0x0103;
constexpr uint16_t kSetWindowOrg = 0x020B;
constexpr uint16_t kSetWindowExt = 0x020C;
constexpr uint16_t kSetViewportOrg = 0x020D;
constexpr uint16_t kSetViewportExt = 0x020E;
constexpr uint16_t kOffsetWindowOrg = 0x020F;
constexpr uint16_t kOffsetViewportOrg = 0x0211;
constexpr uint16_t kScaleWindowExt = 0x0410;
constexpr uint16_t kScaleViewportExt = 0x0412;
// Map modes whose window says what the picture covers.
constexpr uint16_t kMmIsotropic = 7;
constexpr uint16_t kMmAnisotropic = 8;

// Functions that draw: the mapping in force at the first of them frames the picture.
bool Draws(uint16_t function) {
  switch (function) {
    case 0x0817: case 0x0830: case 0x0418: case 0x0548: case 0x0228: case 0x0419: case 0x0429:
    case 0x012A: case 0x0213: case 0x012B: case 0x061D: case 0x081A: case 0x0324: case 0x0325:
    case 0x0538: case 0x041B: case 0x061C: case 0x041F: case 0x0521: case 0x0A32: case 0x0922:
    case 0x0B23: case 0x0940: case 0x0B41: case 0x0F43: case 0x0D33:
      return true;
    default:
      return false;
  }
}

// The functions whose records ReadWmf collects until the first drawing record.
bool Maps(uint16_t function) {
  for (uint16_t f : {kSetMapMode, kSetWindowOrg, kSetWindowExt, kSetViewportOrg, kSetViewportExt, kOffsetWindowOrg,
                     kOffsetViewportOrg, kScaleWindowExt, kScaleViewportExt})
    if (function == f) return true;
  return false;
}

// The reader delivers unsigned words while coordinates are signed: 0xFFFF is -1.
int16_t S16(uint16_t v) { return static_cast<int16_t>(v); }

// The constant false lets a check report and return in one statement; why may be null.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// Pixel sides from a size in inches at the screen's resolution, the longer side held within the
// limit (the aspect kept). 0 x 0 for a degenerate size.
void PixelsFromInches(double w, double h, MetafileFacts* out) {
  double pw = std::fabs(w) * kScreenDpi, ph = std::fabs(h) * kScreenDpi;
  // Written as a negation so that NaN, for which both comparisons are false, is turned away too.
  // Returning here leaves the width and height as they were, which ReadEmf uses to detect failure.
  if (!(pw >= 1 && ph >= 1) || !std::isfinite(pw) || !std::isfinite(ph)) return;
  const double longest = std::max(pw, ph);
  if (longest > kMetafileMaxSide) {
    pw = pw * kMetafileMaxSide / longest;
    ph = ph * kMetafileMaxSide / longest;
  }
  // Scaling a long thin picture can take its short side below half a pixel, which would round to
  // 0.
  out->width = std::max(1, static_cast<int>(std::lround(pw)));
  out->height = std::max(1, static_cast<int>(std::lround(ph)));
}

// Files may give corners in either order, and a negative extent puts the second corner before the
// first.
MetafileRect Normalised(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

bool ReadWmf(const uint8_t* data, size_t size, MetafileFacts* out, std::string* why) {
  ByteReader r(data, size);
  const bool placeable = out->kind == MetafileKind::WmfPlaceable;
  MetafileRect bounds;
  uint16_t inch = 0;
  if (placeable) {
    uint32_t key;
    uint16_t hmf, left, top, right, bottom, checksum;
    uint32_t reserved;
    if (!r.u32le(key) || !r.u16le(hmf) || !r.u16le(left) || !r.u16le(top) || !r.u16le(right) || !r.u16le(bottom) ||
        !r.u16le(inch) || !r.u32le(reserved) || !r.u16le(checksum))
      return Fail(why, "placeable header cut short");
    bounds = Normalised(S16(left), S16(top), S16(right), S16(bottom));
  }
  // 22 after a placeable header, 0 for a plain file.
  const size_t headerAt = r.pos();
  uint16_t type, headerWords, version, objects, members;
  uint32_t fileWords, largest;
  if (!r.u16le(type) || !r.u16le(headerWords) || !r.u16le(version) || !r.u32le(fileWords) || !r.u16le(objects) ||
      !r.u32le(largest) || !r.u16le(members))
    return Fail(why, "WMF header cut short");
  // The header size is counted in 16-bit words: 9 words are the 18 bytes skipped to reach the
  // first record.
  if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x100 && version != 0x300))
    return Fail(why, "not a WMF header");

  // Mode 1, MM_TEXT, is the default of a device context, so it holds until a record changes it.
  // The window does not frame the picture in this mode.
  uint16_t mapMode = 1;
  bool windowSet = false, drawing = false, ended = false;
  int32_t orgX = 0, orgY = 0, extX = 0, extY = 0;
  size_t at = headerAt + kWmfHeaderBytes;
  while (!ended) {
    ByteReader rec(data, size);
    uint32_t words;
    uint16_t function;
    if (!rec.seek(at) || !rec.u32le(words) || !rec.u16le(function))
      return Fail(why, "record " + std::to_string(out->records) + " at byte " + std::to_string(at) +
                           ": the file ends before its end record");
    // The length and the function number alone take three words. A claim of 0 would also keep the
    // loop on the same record for good.
    if (words < 3) return Fail(why, "record at byte " + std::to_string(at) + " claims " + std::to_string(words) + " words");
    // The bytes left are halved instead of the claim being doubled, as doubling could overflow a
    // 32-bit size_t. With 21 bytes left, 10 words is the most a record may claim.
    if (words > (size - at) / 2)
      return Fail(why, "record at byte " + std::to_string(at) + " claims " + std::to_string(words) + " words, " +
                           std::to_string((size - at) / 2) + " left");
    const size_t bytes = size_t{words} * 2;
    ++out->records;
    out->largestRecord = std::max(out->largestRecord, words);
    if (function == 0) {
      // Bytes after the end record are not looked at.
      ended = true;
    } else if (!drawing && Maps(function)) {
      uint16_t a = 0, b = 0;
      // Skips the 4-byte length and 2-byte function. The reader is confined to this record, so
      // missing parameters are not taken from the next one; such a record is still collected but
      // sets no value here.
      ByteReader p(data + at + 6, bytes - 6);
      const bool one = p.u16le(a);
      const bool two = one && p.u16le(b);
      if (function == kSetMapMode && one) mapMode = a;
      // The parameters come y first, then x.
      if (function == kSetWindowOrg && two) orgY = S16(a), orgX = S16(b);
      if (function == kSetWindowExt && two) extY = S16(a), extX = S16(b), windowSet = true;
      // A record is added whole or not at all, so the collected bytes remain a run of complete
      // records.
      if (out->mappingRecords.size() + bytes <= kMetafileMaxMappingBytes)
        out->mappingRecords.insert(out->mappingRecords.end(), data + at, data + at + bytes);
    } else if (Draws(function)) {
      // From here on mapping records are passed over, which freezes the window in force at the
      // first drawing.
      drawing = true;
    }
    at += bytes;
  }

  // A window counts only in the two modes that scale by it, and a zero extent covers nothing.
  const bool windowFrames = windowSet && extX != 0 && extY != 0 && (mapMode == kMmAnisotropic || mapMode == kMmIsotropic);
  // The window goes before the placeable bounds as the frame, though the size below prefers the
  // bounds. Origin (0, 1000) with extent (2000, -1000) gives the frame 0, 0, 2000, 1000.
  if (windowFrames)
    out->frame = Normalised(orgX, orgY, orgX + extX, orgY + extY);
  else if (placeable)
    out->frame = bounds;
  // inch is the number of logical units to an inch. Bounds of 2880 by 1440 at 1440 make 2 by 1
  // inches, or 192 by 96 pixels before the side limit.
  if (placeable && inch > 0 && !bounds.Empty()) {
    out->unit = MetafileUnit::Inch;
    out->unitWidth = static_cast<double>(bounds.Width()) / inch;
    out->unitHeight = static_cast<double>(bounds.Height()) / inch;
    PixelsFromInches(out->unitWidth, out->unitHeight, out);
  } else if (windowFrames) {
    // No unit of its own: a window of screen size is taken as pixels, a larger one as twips,
    // the unit of the word processors that write such files.
    const double w = std::fabs(static_cast<double>(extX)), h = std::fabs(static_cast<double>(extY));
    // 800 by 600 is 480000, below 1048576, and stays 800 by 600 pixels. 14400 by 7200 is above it,
    // so it reads as 10 by 5 inches and becomes 960 by 480, both before the side limit.
    const double perInch = w * h < 1024.0 * 1024.0 ? kScreenDpi : 1440.0;
    PixelsFromInches(w / perInch, h / perInch, out);
  }
  // Also reached when no size could be derived; unlike ReadEmf, a WMF with sound records succeeds
  // without one.
  return true;
}

bool ReadEmf(const uint8_t* data, size_t size, MetafileFacts* out, std::string* why) {
  ByteReader r(data, size);
  uint32_t type, headerBytes, signature, version, fileBytes, records;
  int32_t b[4], f[4], device[2], millimetres[2];
  // Reads 32 bits and reinterprets them as signed, since bounds and frame may be negative.
  auto i32 = [&r](int32_t& v) {
    uint32_t u;
    if (!r.u32le(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  };
  if (!r.u32le(type) || !r.u32le(headerBytes) || !i32(b[0]) || !i32(b[1]) || !i32(b[2]) || !i32(b[3]) ||
      !i32(f[0]) || !i32(f[1]) || !i32(f[2]) || !i32(f[3]) || !r.u32le(signature) || !r.u32le(version) ||
      !r.u32le(fileBytes) || !r.u32le(records) || !r.seek(72) || !i32(device[0]) || !i32(device[1]) ||
      !i32(millimetres[0]) || !i32(millimetres[1]))
    return Fail(why, "EMF header cut short");
  if (type != kEmrHeader || signature != kEmfSignature) return Fail(why, "not an EMF header");
  // The header is itself the first record and its claimed length decides where the second starts,
  // so it must be aligned and lie within the data.
  if (headerBytes < kEmfHeaderBytes || headerBytes % 4 != 0 || headerBytes > size)
    return Fail(why, "EMF header claims " + std::to_string(headerBytes) + " bytes of " + std::to_string(size));
  uint32_t descriptionChars = 0, descriptionAt = 0;
  if (!ByteReader::PeekLe(data, size, 60, descriptionChars) || !ByteReader::PeekLe(data, size, 64, descriptionAt))
    return Fail(why, "EMF header cut short");
  // The offset is compared with headerBytes before being subtracted from it, which would otherwise
  // wrap. The count is of two-byte characters and is doubled in 64 bits, where 0x80000000 does not
  // turn into 0.
  if (descriptionChars != 0 &&
      (descriptionAt < kEmfHeaderBytes || descriptionAt > headerBytes ||
       uint64_t{descriptionChars} * 2 > headerBytes - descriptionAt))
    return Fail(why, "EMF description of " + std::to_string(descriptionChars) + " characters at byte " +
                         std::to_string(descriptionAt) + " lies outside the " + std::to_string(headerBytes) +
                         "-byte header");
  // A header of 100 bytes or more names a pixel format (bytes at 88, offset at 92), also inside it.
  uint32_t formatBytes = 0, formatAt = 0;
  if (headerBytes >= 100 && ByteReader::PeekLe(data, size, 88, formatBytes) &&
      ByteReader::PeekLe(data, size, 92, formatAt) && formatBytes != 0 &&
      (formatAt < kEmfHeaderBytes || formatAt > headerBytes || formatBytes > headerBytes - formatAt))
    return Fail(why, "EMF pixel format of " + std::to_string(formatBytes) + " bytes at byte " +
                         std::to_string(formatAt) + " lies outside the " + std::to_string(headerBytes) +
                         "-byte header");

  size_t at = headerBytes;
  // The header already counts as one record.
  out->records = 1;
  for (;;) {
    ByteReader rec(data, size);
    uint32_t recType, bytes;
    if (!rec.seek(at) || !rec.u32le(recType) || !rec.u32le(bytes))
      return Fail(why, "record " + std::to_string(out->records) + " at byte " + std::to_string(at) +
                           ": the file ends before its end record");
    // Type and length take 8 bytes, so a smaller claim is no record, and 0 would never advance.
    // The position stays a multiple of 4 throughout.
    if (bytes < 8 || bytes % 4 != 0 || bytes > size - at)
      return Fail(why, "record at byte " + std::to_string(at) + " claims " + std::to_string(bytes) + " bytes, " +
                           std::to_string(size - at) + " left");
    ++out->records;
    at += bytes;
    if (recType == kEmrEof) break;
  }

  const MetafileRect frame = Normalised(f[0], f[1], f[2], f[3]);
  if (!frame.Empty()) {
    out->unit = MetafileUnit::Millimetre;
    // Frame coordinates are hundredths of a millimetre: a width of 21000 is 210 mm.
    out->unitWidth = static_cast<double>(frame.Width()) / 100.0;
    out->unitHeight = static_cast<double>(frame.Height()) / 100.0;
  }
  // The frame in the reference device's pixels: what the records draw on.
  if (!frame.Empty() && device[0] > 0 && device[1] > 0 && millimetres[0] > 0 && millimetres[1] > 0) {
    // Device pixels per hundredth of a millimetre. For 1920 pixels over 508 mm, a frame edge at
    // 25400 lands on pixel 960.
    const double sx = static_cast<double>(device[0]) / (millimetres[0] * 100.0);
    const double sy = static_cast<double>(device[1]) / (millimetres[1] * 100.0);
    const double l = std::round(frame.left * sx), t = std::round(frame.top * sy);
    const double rr = std::round(frame.right * sx), bb = std::round(frame.bottom * sy);
    // Tested while the values are still doubles, because converting one outside the range of
    // int32_t is undefined. Rounding can also make a tiny frame collapse, hence the comparison of
    // opposite edges.
    constexpr double kLimit = 1 << 24;
    if (std::fabs(l) < kLimit && std::fabs(t) < kLimit && std::fabs(rr) < kLimit && std::fabs(bb) < kLimit && rr > l &&
        bb > t)
      out->deviceFrame = {static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(rr),
                          static_cast<int32_t>(bb)};
  }
  // Without a usable frame the header's bounds (inclusive) give the size.
  const MetafileRect bounds = Normalised(b[0], b[1], b[2], b[3]);
  const bool framed = !out->deviceFrame.Empty();
  if (!framed && bounds.Empty()) return Fail(why, "EMF frame and bounds are both empty");
  // Inclusive bounds from 0 to 99 cover 100 pixels, so one is added; the device frame's far edge
  // is exclusive.
  const int64_t w = framed ? out->deviceFrame.Width() : bounds.Width() + 1;
  const int64_t h = framed ? out->deviceFrame.Height() : bounds.Height() + 1;
  // Device pixels are taken as screen pixels (the reference device is a screen).
  PixelsFromInches(static_cast<double>(w) / kScreenDpi, static_cast<double>(h) / kScreenDpi, out);
  // The width is still the cleared 0 when PixelsFromInches rejected the size, so the result must
  // have been reset before this function runs.
  if (out->width == 0) return Fail(why, "EMF frame and bounds are both empty");
  return true;
}

}  // namespace

// Looks at header fields only; the records are left to the readers.
MetafileKind SniffMetafile(const uint8_t* data, size_t size) {
  uint32_t key = 0;
  // Room for both headers is required, but the inner one is checked only in ReadWmf.
  if (ByteReader::PeekLe(data, size, 0, key) && key == kPlaceableKey && size >= kPlaceableBytes + kWmfHeaderBytes)
    return MetafileKind::WmfPlaceable;
  uint16_t type = 0, words = 0, version = 0;
  // A plain WMF has no signature, so type, header size and version must all fit. An EMF starts
  // with 01 00 00 00, which reads here as type 1 with 0 words and falls through to the next test.
  if (ByteReader::PeekLe(data, size, 0, type) && ByteReader::PeekLe(data, size, 2, words) &&
      ByteReader::PeekLe(data, size, 4, version) && (type == 1 || type == 2) && words == 9 &&
      (version == 0x100 || version == 0x300) && size >= kWmfHeaderBytes)
    return MetafileKind::WmfPlain;
  uint32_t recType = 0, signature = 0;
  if (ByteReader::PeekLe(data, size, 0, recType) && ByteReader::PeekLe(data, size, 40, signature) &&
      recType == kEmrHeader && signature == kEmfSignature)
    return MetafileKind::Emf;
  return MetafileKind::None;
}

bool ReadMetafileFacts(const uint8_t* data, size_t size, MetafileFacts* out, std::string* why) {
  *out = MetafileFacts{};
  out->kind = SniffMetafile(data, size);
  // Only the None case leaves the switch; the others return their reader's answer.
  switch (out->kind) {
    case MetafileKind::WmfPlaceable:
    case MetafileKind::WmfPlain:
      return ReadWmf(data, size, out, why);
    case MetafileKind::Emf:
      return ReadEmf(data, size, out, why);
    case MetafileKind::None:
      break;
  }
  return Fail(why, "no metafile header");
}
