/*
 * Turns picture requests and answers into fixed little-endian headers and back. Each encoder
 * writes its fields in the order its parser reads them, so a change to one must be made in the
 * other and in the header's byte counts. The parsers fill a local copy, check it, and write to the
 * caller only once every check has passed. An answer is judged against the request it answers, so
 * the caller has to keep that request until the answer's header is in.
 */
#include "filesel/preview/format/PictureProtocol.h"

#include <algorithm>

#include "platform/ByteReader.h"

namespace {

constexpr uint32_t kRequestMagic = 0x31515053;  // "SPQ1"
constexpr uint32_t kAnswerMagic = 0x31415053;   // "SPA1"

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  // Lowest byte first whatever the machine's own order: 0x31515053 goes out as 53 50 51 31, which
  // reads "SPQ1".
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

bool SideOk(uint32_t v) { return v >= 1 && v <= kPictureMaxSide; }

}  // namespace

std::vector<uint8_t> EncodePictureRequest(const PictureRequest& request) {
  std::vector<uint8_t> out;
  out.reserve(kPictureRequestBytes);
  Put32(out, kRequestMagic);
  out.push_back(static_cast<uint8_t>(request.kind));
  out.insert(out.end(), 3, 0);
  Put32(out, request.boxWidth);
  Put32(out, request.boxHeight);
  Put32(out, request.targetWidth);
  Put32(out, request.targetHeight);
  Put32(out, request.bytes);
  return out;
}

bool ParsePictureRequest(const uint8_t* data, size_t size, PictureRequest* out, std::string* why) {
  ByteReader r(data, size);
  uint32_t magic;
  uint8_t kind;
  PictureRequest q;
  // The chain stops at the first read that fails, so magic and kind, which start unset, are looked
  // at only after all reads succeeded.
  if (!r.u32le(magic) || !r.u8(kind) || !r.skip(3) || !r.u32le(q.boxWidth) || !r.u32le(q.boxHeight) ||
      !r.u32le(q.targetWidth) || !r.u32le(q.targetHeight) || !r.u32le(q.bytes))
    return Fail(why, "request cut short");
  if (magic != kRequestMagic) return Fail(why, "not a picture request");
  // Checked before the cast, against the highest kind: a kind added after CompoundFile is refused
  // here until this bound moves.
  if (kind > static_cast<uint8_t>(PictureKind::CompoundFile)) return Fail(why, "unknown picture kind " + std::to_string(kind));
  q.kind = static_cast<PictureKind>(kind);
  if (!SideOk(q.boxWidth) || !SideOk(q.boxHeight)) return Fail(why, "box outside 1.." + std::to_string(kPictureMaxSide));
  // Both sides zero ask for the picture's own size. One zero alone is refused: 100 x 0 fails, and
  // so does 100 x 50 for a box of 80 x 80.
  const bool noTarget = q.targetWidth == 0 && q.targetHeight == 0;
  if (!noTarget && (q.targetWidth == 0 || q.targetHeight == 0 || q.targetWidth > q.boxWidth ||
                    q.targetHeight > q.boxHeight))
    return Fail(why, "target outside the box");
  // The limit depends on the kind, so this has to follow the kind check: 128 MiB for documents, 64
  // MiB for the rest.
  const uint32_t most = IsDocumentKind(q.kind) ? kDocumentMaxInputBytes : kPictureMaxInputBytes;
  if (q.bytes == 0 || q.bytes > most) return Fail(why, "file of " + std::to_string(q.bytes) + " bytes");
  *out = q;
  return true;
}

std::vector<uint8_t> EncodePictureAnswer(const PictureAnswer& answer) {
  std::vector<uint8_t> out;
  // Cut to the length the parser accepts; a longer message would make it refuse the whole answer.
  const size_t message = std::min<size_t>(answer.message.size(), kPictureMaxMessage);
  out.reserve(kPictureAnswerBytes + message);
  Put32(out, kAnswerMagic);
  out.push_back(static_cast<uint8_t>(answer.status));
  out.push_back(static_cast<uint8_t>(answer.unit));
  out.insert(out.end(), 2, 0);
  Put32(out, answer.naturalWidth);
  Put32(out, answer.naturalHeight);
  Put32(out, answer.unitWidth100);
  Put32(out, answer.unitHeight100);
  // Image sides and document bytes are sent as zero unless the status is Ok, since the parser
  // refuses a refusal that carries either.
  Put32(out, answer.status == PictureStatus::Ok ? answer.imageWidth : 0);
  Put32(out, answer.status == PictureStatus::Ok ? answer.imageHeight : 0);
  Put32(out, static_cast<uint32_t>(message));
  Put32(out, answer.status == PictureStatus::Ok ? answer.documentBytes : 0);
  out.insert(out.end(), answer.message.begin(), answer.message.begin() + static_cast<std::ptrdiff_t>(message));
  return out;
}

bool ParsePictureAnswer(const uint8_t* data, size_t size, const PictureRequest& asked, PictureAnswer* out,
                        uint32_t* messageBytes, uint64_t* pixelBytes, std::string* why) {
  ByteReader r(data, size);
  uint32_t magic, message;
  uint8_t status, unit;
  PictureAnswer a;
  if (!r.u32le(magic) || !r.u8(status) || !r.u8(unit) || !r.skip(2) || !r.u32le(a.naturalWidth) ||
      !r.u32le(a.naturalHeight) || !r.u32le(a.unitWidth100) || !r.u32le(a.unitHeight100) || !r.u32le(a.imageWidth) ||
      !r.u32le(a.imageHeight) || !r.u32le(message) || !r.u32le(a.documentBytes))
    return Fail(why, "answer cut short");
  if (magic != kAnswerMagic) return Fail(why, "not a picture answer");
  if (status > static_cast<uint8_t>(PictureStatus::OutOfMemory)) return Fail(why, "unknown status " + std::to_string(status));
  if (unit > static_cast<uint8_t>(PictureUnit::Millimetre)) return Fail(why, "unknown unit " + std::to_string(unit));
  a.status = static_cast<PictureStatus>(status);
  a.unit = static_cast<PictureUnit>(unit);
  if (message > kPictureMaxMessage) return Fail(why, "message of " + std::to_string(message) + " bytes");
  uint64_t pixels = 0;
  // The three kinds of answer exclude each other: a document has bytes and no image sides, a
  // picture has sides and no document bytes, a refusal has neither.
  if (a.status == PictureStatus::Ok && IsDocumentKind(asked.kind)) {
    if (a.imageWidth != 0 || a.imageHeight != 0) return Fail(why, "pixels for a document");
    // A compound file is answered by its one flag byte, so with the zero check below exactly 1
    // passes.
    const uint32_t most = asked.kind == PictureKind::CompoundFile ? 1 : kDocumentMaxAnswerBytes;
    if (a.documentBytes == 0 || a.documentBytes > most)
      return Fail(why, "a document answer of " + std::to_string(a.documentBytes) + " bytes");
    pixels = a.documentBytes;
  } else if (a.documentBytes != 0) {
    return Fail(why, "document bytes for a picture or a refusal");
  } else if (a.status == PictureStatus::Ok) {
    // The box alone does not bound the pixels: 32768 x 32768 fits the largest box but is 2^30
    // pixels, above the limit of 2^26. The product is taken in 64 bits so that it cannot wrap.
    if (a.imageWidth == 0 || a.imageHeight == 0 || a.imageWidth > asked.boxWidth || a.imageHeight > asked.boxHeight ||
        uint64_t{a.imageWidth} * a.imageHeight > kPictureMaxPixels)
      return Fail(why, "image of " + std::to_string(a.imageWidth) + " x " + std::to_string(a.imageHeight) +
                           " for a box of " + std::to_string(asked.boxWidth) + " x " + std::to_string(asked.boxHeight));
    if (a.naturalWidth == 0 || a.naturalHeight == 0 || a.naturalWidth > kPictureMaxNaturalSide ||
        a.naturalHeight > kPictureMaxNaturalSide)
      return Fail(why, "natural size out of range");
    // Four bytes a pixel: 100 x 50 gives 20000, and the pixel limit holds this to 256 MiB.
    pixels = uint64_t{a.imageWidth} * a.imageHeight * 4;
  } else if (a.imageWidth != 0 || a.imageHeight != 0) {
    return Fail(why, "pixels with a refusal");
  }
  *out = a;
  *messageBytes = message;
  *pixelBytes = pixels;
  return true;
}
