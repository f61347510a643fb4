#include "filesel/preview/ImageDecoder.h"

#include <QFile>
#include <QImageReader>

#include "filesel/preview/PictureHelper.h"

namespace FileSelCtrl {

namespace {

constexpr int kAllocationLimitMiB = 256;

// Formats whose Qt readers check their input and decode within the allocation limit; TIFF
// comes from Debian's image-format plug-ins, ICO with Qt itself. A format whose plug-in is not
// installed is refused by canRead() before it gets here.
bool AllowedFormat(const QByteArray& format) {
  const QByteArray f = format.toLower();
  return f == "bmp" || f == "gif" || f == "jpeg" || f == "jpg" || f == "png" || f == "tiff" || f == "tif" ||
         f == "ico";
}

// A JPEG cut short decodes into a picture with a grey rest; its end marker is missing. The last
// bytes are searched because an extracted or recovered file may carry a few bytes after it.
bool JpegHasEnd(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 tail = 64 * 1024;
  const qint64 size = file.size();
  if (size > tail) file.seek(size - tail);
  const QByteArray bytes = file.read(tail);
  return bytes.contains(QByteArray("\xFF\xD9", 2));
}

}  // namespace

const QImage* ThumbnailImage(const ThumbnailPicture* picture) {
  const auto* q = dynamic_cast<const QImageThumbnail*>(picture);
  return q ? &q->Image() : nullptr;
}

bool AcceptFoundPicture(QImageReader& reader, PictureRefusal* refusal) {
  auto refuse = [refusal](PictureRefusal why) {
    if (refusal) *refusal = why;
    return false;
  };
  if (refusal) *refusal = PictureRefusal::None;
  if (!reader.canRead()) return refuse(PictureRefusal::Unreadable);
  if (!AllowedFormat(reader.format())) return refuse(PictureRefusal::Format);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxPictureSide ||
      size.height() > kMaxPictureSide)
    return refuse(PictureRefusal::Size);
  return true;
}

void SetPictureAllocationLimit() { QImageReader::setAllocationLimit(kAllocationLimitMiB); }

QtImageDecoder::QtImageDecoder() { SetPictureAllocationLimit(); }

QImage QtImageDecoder::DecodeScaled(const QString& path, PictureRefusal* refusal,
                                    const std::function<bool()>& abandoned) {
  auto refuse = [refusal](PictureRefusal why) {
    if (refusal) *refusal = why;
    return QImage();
  };
  if (refusal) *refusal = PictureRefusal::None;
  const std::string file = path.toStdString();
  if (IsMetafileFile(file)) {
    HelperPicture picture = DecodePictureFile(file, kThumbnailWidth, kThumbnailHeight, abandoned);
    return picture.ok ? picture.image : refuse(PictureRefusal::Decode);
  }
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  if (!AcceptFoundPicture(reader, refusal)) return QImage();
  const QSize size = reader.size();
  if (reader.format().toLower().startsWith("jp") && !JpegHasEnd(path)) return refuse(PictureRefusal::Truncated);
  const PictureSize scaled = ThumbnailSize(size.width(), size.height());
  reader.setScaledSize(QSize(scaled.width, scaled.height));
  QImage image = reader.read();
  if (image.isNull()) return refuse(PictureRefusal::Decode);
  return image;
}

std::shared_ptr<const ThumbnailPicture> QtImageDecoder::DecodeThumbnail(const std::string& path) {
  return DecodeThumbnailUnless(path, {});
}

std::shared_ptr<const ThumbnailPicture> QtImageDecoder::DecodeThumbnailUnless(const std::string& path,
                                                                              const std::function<bool()>& abandoned) {
  QImage image = DecodeScaled(QString::fromStdString(path), nullptr, abandoned);
  if (image.isNull()) return nullptr;
  return std::make_shared<QImageThumbnail>(std::move(image));
}

}  // namespace FileSelCtrl
