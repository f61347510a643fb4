/*
 * Turns the bytes of one request into pixels or an encoded document, with an answer that carries
 * the status and sizes. DecodePicture picks the path: document kinds go to ReadDocument, while
 * pictures go to DrawMetafile or ReadPixels, depending on the requested kind and on what the
 * leading bytes show. Both picture paths settle the natural size first, let ImageSize derive the
 * output size from it, and hand back an image of exactly that size. Status becomes Ok only as the
 * last step, and a failure found on the way leaves through Refuse. Nothing is kept between calls,
 * and exceptions such as bad_alloc pass to the caller.
 */
#include "filesel/preview/decode/PictureDecoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "filesel/preview/decode/MetafileSvg.h"
#include "filesel/preview/decode/PartialPng.h"
#include "filesel/preview/format/CompoundFile.h"
#include "filesel/preview/format/Metafile.h"
#include "filesel/preview/format/PreviewSource.h"
#include "filesel/preview/format/RtfReader.h"
#include "filesel/preview/format/RtfWire.h"

namespace {

// The same bound as kMostPartialPngSide, so a PNG whose sides pass here is not turned away for its
// sides when DecodePartialPng takes over.
constexpr int kMaxReaderSide = 32768;

// Builds a fresh result, so sizes, pixels or a document already gathered by the caller are dropped
// and only the status and reason go out.
DecodedPicture Refuse(PictureStatus status, const std::string& why) {
  DecodedPicture out;
  out.answer.status = status;
  out.answer.message = why;
  return out;
}

// Formats whose Qt readers check their input and decode within the allocation limit: Qt's own
// and Debian's TIFF plug-in. Another plug-in that takes the bytes (PSD, WebP, ...) is not asked.
bool Trusted(const QByteArray& format) {
  const QByteArray f = format.toLower();
  return f == "png" || f == "jpeg" || f == "jpg" || f == "gif" || f == "bmp" || f == "tiff" || f == "tif" ||
         f == "ico";
}

// The length is compared first because std::equal reads eight bytes of b without checking where it
// ends.
bool IsPng(const std::vector<uint8_t>& b) {
  static const uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return b.size() >= sizeof sig && std::equal(sig, sig + sizeof sig, b.begin());
}
bool IsJpeg(const std::vector<uint8_t>& b) { return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }

// The image size for the request: the target when given, else the natural size fitted to the box;
// then, past kPictureMaxPixels, made smaller keeping its aspect.
void ImageSize(const PictureRequest& request, uint32_t naturalWidth, uint32_t naturalHeight, uint32_t* w, uint32_t* h) {
  // Both target sides must be nonzero; with only one given, the box decides. A target is taken as
  // it stands, without regard to the box or the picture's aspect.
  if (request.targetWidth && request.targetHeight) {
    *w = request.targetWidth;
    *h = request.targetHeight;
  } else {
    FitPictureSize(naturalWidth, naturalHeight, request.boxWidth, request.boxHeight, w, h);
  }
  // Widened before multiplying: two 32-bit sides can overflow a 32-bit product, which would then
  // slip under the limit.
  const uint64_t pixels = uint64_t{*w} * *h;
  if (pixels <= kPictureMaxPixels) return;
  // The square root, because shrinking both sides by r shrinks the area by r squared: at four
  // times the limit r is 0.5 and each side is halved.
  const double r = std::sqrt(static_cast<double>(kPictureMaxPixels) / static_cast<double>(pixels));
  *w = std::max<uint32_t>(1, static_cast<uint32_t>(*w * r));
  *h = std::max<uint32_t>(1, static_cast<uint32_t>(*h * r));
}

DecodedPicture DrawMetafile(const PictureRequest& request, const std::vector<uint8_t>& bytes) {
  MetafileFacts facts;
  std::string why;
  // Must come before the drawing calls, which expect a file whose header and records were found
  // sound.
  if (!ReadMetafileFacts(bytes.data(), bytes.size(), &facts, &why)) return Refuse(PictureStatus::Unsound, why);
  std::string svg;
  // Only the WMF call may replace these; an EMF keeps the size from its facts. That is why the
  // test for a missing size waits until after the drawing.
  int width = facts.width, height = facts.height;
  const bool drawn = facts.kind == MetafileKind::Emf
                         ? EmfToSvg(bytes.data(), bytes.size(), facts, &svg, &why)
                         : WmfToSvg(bytes.data(), bytes.size(), facts, &width, &height, &svg, &why);
  if (!drawn) return Refuse(PictureStatus::Failed, why);
  if (width <= 0 || height <= 0) return Refuse(PictureStatus::Failed, "no size");
  QSvgRenderer renderer(QByteArray::fromStdString(svg));
  if (!renderer.isValid()) return Refuse(PictureStatus::Failed, "the drawing library's SVG does not read");

  DecodedPicture out;
  PictureAnswer& a = out.answer;
  a.naturalWidth = static_cast<uint32_t>(width);
  a.naturalHeight = static_cast<uint32_t>(height);
  if (facts.unit != MetafileUnit::None) {
    a.unit = facts.unit == MetafileUnit::Inch ? PictureUnit::Inch : PictureUnit::Millimetre;
    // Kept in hundredths of the unit: 8.5 inches becomes 850. The clamp turns negative sizes into
    // 0 and holds large ones to what a signed 32-bit number can carry.
    a.unitWidth100 = static_cast<uint32_t>(std::clamp(std::lround(facts.unitWidth * 100), 0L, 0x7FFFFFFFL));
    a.unitHeight100 = static_cast<uint32_t>(std::clamp(std::lround(facts.unitHeight * 100), 0L, 0x7FFFFFFFL));
  }
  ImageSize(request, a.naturalWidth, a.naturalHeight, &a.imageWidth, &a.imageHeight);
  QImage image(static_cast<int>(a.imageWidth), static_cast<int>(a.imageHeight), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return Refuse(PictureStatus::OutOfMemory, "no memory for the image");
  // A new QImage holds uninitialised pixels, and the drawing need not cover them all.
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image is moved out; an image must not be moved
    // while it is being painted on.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    renderer.render(&painter, QRectF(0, 0, a.imageWidth, a.imageHeight));
  }
  out.image = std::move(image);
  a.status = PictureStatus::Ok;
  return out;
}

// `expected`: the one format the caller takes (an RTF's PNG or JPEG), or null for any trusted one.
DecodedPicture ReadPixels(const PictureRequest& request, const std::vector<uint8_t>& bytes, const char* expected) {
  // Wraps the vector's memory without copying, so bytes must stay alive and unchanged as long as
  // the reader is in use.
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // Left off so that the pixels keep the orientation that reader.size() reports; a quarter turn
  // would swap the sides against the size computed below.
  reader.setAutoTransform(false);
  if (!reader.canRead()) return Refuse(PictureStatus::NotAPicture, "no decoder takes it");
  const QByteArray format = reader.format().toLower();
  // The comparison is exact, so expected has to be the lower-case name the reader reports: "jpeg",
  // not "jpg".
  if (!Trusted(format) || (expected && format != QByteArray(expected)))
    return Refuse(PictureStatus::NotAPicture, "a picture of the format \"" + format.toStdString() + "\", not taken");
  // Read from the header, before any pixels are decoded. A reader that cannot tell the size gives
  // an invalid one, which is refused as TooLarge as well.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxReaderSide ||
      size.height() > kMaxReaderSide)
    return Refuse(PictureStatus::TooLarge, "its header gives " + std::to_string(size.width()) + " x " +
                                              std::to_string(size.height()) + " pixels");
  // A JPEG cut short reads as a picture with a grey rest. The last bytes are searched because a
  // recovered file may carry a few bytes after it.
  if (format.startsWith("jp") && !QByteArray(data.right(64 * 1024)).contains(QByteArray("\xFF\xD9", 2)))
    return Refuse(PictureStatus::Unsound, "the JPEG has no end marker");
  DecodedPicture out;
  PictureAnswer& a = out.answer;
  a.naturalWidth = static_cast<uint32_t>(size.width());
  a.naturalHeight = static_cast<uint32_t>(size.height());
  ImageSize(request, a.naturalWidth, a.naturalHeight, &a.imageWidth, &a.imageHeight);
  // Asking for the final size up front lets a format that can decode at reduced scale, such as
  // JPEG, avoid building the full picture.
  reader.setScaledSize(QSize(static_cast<int>(a.imageWidth), static_cast<int>(a.imageHeight)));
  QImage image = reader.read();
  // A damaged PNG (a carved file cut short) is drawn as far as its rows decode, as Qt draws a
  // damaged JPEG; Qt's own reader gives nothing for it.
  if (image.isNull() && format == "png") image = FileSelCtrl::DecodePartialPng(bytes);
  if (image.isNull()) return Refuse(PictureStatus::Failed, reader.errorString().toStdString());
  // In place where the pixels' size allows: a large picture is not held twice.
  image.convertTo(QImage::Format_ARGB32_Premultiplied);
  // DecodePartialPng knows nothing of the requested size and returns the PNG at its natural one,
  // so it is brought to size here.
  if (image.width() != static_cast<int>(a.imageWidth) || image.height() != static_cast<int>(a.imageHeight))
    image = image.scaled(static_cast<int>(a.imageWidth), static_cast<int>(a.imageHeight), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
  // A second check, since the conversion or the scaling can itself run out of memory and leave a
  // null image.
  if (image.isNull()) return Refuse(PictureStatus::OutOfMemory, "no memory for the image");
  out.image = std::move(image);
  a.status = PictureStatus::Ok;
  return out;
}

DecodedPicture ReadDocument(const PictureRequest& request, const std::vector<uint8_t>& bytes) {
  DecodedPicture out;
  if (request.kind == PictureKind::RtfDocument) {
    out.document = EncodeRtfDocument(ParseRtf(bytes.data(), bytes.size()));
    if (out.document.size() > kDocumentMaxAnswerBytes)
      return Refuse(PictureStatus::TooLarge, "the document's answer passes " + std::to_string(kDocumentMaxAnswerBytes) +
                                                 " bytes");
  } else {
    CompoundFile file;
    // A file that does not open is still answered Ok, with facts of 0; the streams are looked for
    // only once it has opened.
    uint8_t facts = 0;
    if (file.Open(std::make_unique<MemoryPreviewSource>(bytes.data(), bytes.size()))) {
      facts |= kCompoundFileOpens;
      if (HasWordStream(&file) || HasExcelStream(&file)) facts |= kCompoundFileOffice;
    }
    out.document = {facts};
  }
  out.answer.status = PictureStatus::Ok;
  // The helper's Answer sends the document when this count is above zero and otherwise turns to
  // the image rows.
  out.answer.documentBytes = static_cast<uint32_t>(out.document.size());
  return out;
}

}  // namespace

void FitPictureSize(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight, uint32_t* outWidth,
                    uint32_t* outHeight) {
  // As the thumbnails scale the program's own pictures: the larger ratio, sides cut toward zero.
  const double w = std::max<uint32_t>(width, 1), h = std::max<uint32_t>(height, 1);
  // For 4000 x 3000 in a 256 x 256 box the ratios are 15.625 and about 11.7; dividing by the
  // larger gives 256 x 192. The 1.0 keeps a smaller picture at its own size, and a side of 0
  // counts as 1, so no division is by zero.
  const double r = std::max({1.0, w / std::max<uint32_t>(boxWidth, 1), h / std::max<uint32_t>(boxHeight, 1)});
  *outWidth = std::clamp<uint32_t>(static_cast<uint32_t>(w / r), 1, std::max<uint32_t>(boxWidth, 1));
  *outHeight = std::clamp<uint32_t>(static_cast<uint32_t>(h / r), 1, std::max<uint32_t>(boxHeight, 1));
}

DecodedPicture DecodePicture(const PictureRequest& request, const std::vector<uint8_t>& bytes) {
  if (IsDocumentKind(request.kind)) return ReadDocument(request, bytes);
  const bool metafile = SniffMetafile(bytes.data(), bytes.size()) != MetafileKind::None;
  switch (request.kind) {
    case PictureKind::Any:
      // With no format demanded, null lets ReadPixels take whichever format Trusted accepts.
      return metafile ? DrawMetafile(request, bytes) : ReadPixels(request, bytes, nullptr);
    case PictureKind::Metafile:
      return metafile ? DrawMetafile(request, bytes) : Refuse(PictureStatus::NotAPicture, "not a metafile");
    case PictureKind::Png:
      // The signature is tested first, then ReadPixels checks that the reader chosen from the
      // content names the same format.
      return IsPng(bytes) ? ReadPixels(request, bytes, "png") : Refuse(PictureStatus::NotAPicture, "not a PNG");
    case PictureKind::Jpeg:
      return IsJpeg(bytes) ? ReadPixels(request, bytes, "jpeg") : Refuse(PictureStatus::NotAPicture, "not a JPEG");
    case PictureKind::RtfDocument:
    case PictureKind::CompoundFile:
      break;
  }
  // Also reached by a kind value outside the enumeration, which matches no case.
  return Refuse(PictureStatus::NotAPicture, "an unknown kind");
}
