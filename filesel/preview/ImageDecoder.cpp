/*
 * Turns the picture helper's answers into thumbnails for the lists. Both decode calls end in
 * DecodeScaled, which has the helper draw the file within the thumbnail box and maps a failure to
 * a refusal; the image is then wrapped in a QImageThumbnail, which ThumbnailImage unwraps again.
 */
#include "filesel/preview/ImageDecoder.h"

#include <QFile>
#include <QImageReader>

#include "filesel/preview/PictureHelper.h"

namespace FileSelCtrl {

namespace {

constexpr int kAllocationLimitMiB = 256;

PictureRefusal RefusalOf(PictureStatus status) {
  switch (status) {
    case PictureStatus::Ok: return PictureRefusal::None;
    case PictureStatus::NotAPicture: return PictureRefusal::Unreadable;
    case PictureStatus::TooLarge: return PictureRefusal::Size;
    case PictureStatus::Unsound: return PictureRefusal::Truncated;
    case PictureStatus::Failed:
    case PictureStatus::OutOfMemory: break;
  }
  // Failed, OutOfMemory and a value without a case of its own end up here.
  return PictureRefusal::Decode;
}

}  // namespace

const QImage* ThumbnailImage(const ThumbnailPicture* picture) {
  // The cast gives null for a null picture too. The returned pointer refers into the picture and
  // is valid only as long as that lives.
  const auto* q = dynamic_cast<const QImageThumbnail*>(picture);
  return q ? &q->Image() : nullptr;
}

void SetPictureAllocationLimit() { QImageReader::setAllocationLimit(kAllocationLimitMiB); }

QtImageDecoder::QtImageDecoder() { SetPictureAllocationLimit(); }

QImage QtImageDecoder::DecodeScaled(const QString& path, PictureRefusal* refusal,
                                    const std::function<bool()>& abandoned) {
  HelperPicture picture = DecodePictureFile(path.toStdString(), kThumbnailWidth, kThumbnailHeight, abandoned);
  // The ok flag decides; the status is read only on failure.
  if (refusal) *refusal = picture.ok ? PictureRefusal::None : RefusalOf(picture.status);
  return picture.ok ? picture.image : QImage();
}

std::shared_ptr<const ThumbnailPicture> QtImageDecoder::DecodeThumbnail(const std::string& path) {
  return DecodeThumbnailUnless(path, {});
}

std::shared_ptr<const ThumbnailPicture> QtImageDecoder::DecodeThumbnailUnless(const std::string& path,
                                                                              const std::function<bool()>& abandoned) {
  QImage image = DecodeScaled(QString::fromStdString(path), nullptr, abandoned);
  // A failed decode gives a null pointer, not an empty thumbnail.
  if (image.isNull()) return nullptr;
  return std::make_shared<QImageThumbnail>(std::move(image));
}

}  // namespace FileSelCtrl
