#pragma once
// Pictures found on a disk are hostile bytes: the program decodes none of them itself. The
// picture helper (PictureHelper.h), a confined process of its own with its memory and time
// limits, reads them only when their content (never their name) shows one of the formats we
// trust and their header gives sane sides, always scaled, and answers with the pixels of the
// thumbnail: a picture's declared size never decides how much memory the program takes.

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "filesel/model/ListWorkers.h"

namespace FileSelCtrl {

class QImageThumbnail : public ThumbnailPicture {
 public:
  explicit QImageThumbnail(QImage image) : image_(std::move(image)) {}
  int Width() const override { return image_.width(); }
  int Height() const override { return image_.height(); }
  size_t Bytes() const override { return static_cast<size_t>(image_.sizeInBytes()); }
  const QImage& Image() const { return image_; }

 private:
  QImage image_;
};

// The picture of a thumbnail the Qt decoder made; null for anything else.
const QImage* ThumbnailImage(const ThumbnailPicture* picture);

// Why a picture gets no thumbnail (for tests and the debug log): no format we trust takes it,
// its header's sides pass 32,768, a JPEG without its end, or decoding failed (the helper's
// limits included).
enum class PictureRefusal { None, Unreadable, Size, Truncated, Decode };

// The thumbnails of the lists, drawn by the picture helper.
class QtImageDecoder : public IImageDecoder {
 public:
  QtImageDecoder();
  std::shared_ptr<const ThumbnailPicture> DecodeThumbnail(const std::string& path) override;
  std::shared_ptr<const ThumbnailPicture> DecodeThumbnailUnless(const std::string& path,
                                                                const std::function<bool()>& abandoned) override;
  // The file's picture scaled into a box of at most the thumbnail's size; the refusal when null.
  static QImage DecodeScaled(const QString& path, PictureRefusal* refusal = nullptr,
                             const std::function<bool()>& abandoned = {});
};

// The decoded-image memory limit of every QImageReader, in MiB (once, at start).
void SetPictureAllocationLimit();

}  // namespace FileSelCtrl
