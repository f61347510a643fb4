#pragma once
// Pictures found on a disk are hostile bytes: they are decoded only when their content (never
// their name) shows one of the formats we trust, their header gives sane sides, and always
// scaled, so a picture's declared size never decides how much memory its thumbnail takes.

#include <QImage>
#include <QImageReader>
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

// Sides above this, as the header declares them, are refused.
inline constexpr int kMaxPictureSide = 32768;

// Why a picture gets no thumbnail (for tests and the debug log).
enum class PictureRefusal { None, Unreadable, Format, Size, Truncated, Decode };

// Whether a found picture may be decoded: readable, its format decided by its content (never by
// its name) and one we trust, and sides from its header within kMaxPictureSide. The reader must
// be made with setDecideFormatFromContent(true); the refusal when not.
bool AcceptFoundPicture(QImageReader& reader, PictureRefusal* refusal = nullptr);

// Metafiles (WMF, EMF), known by their first bytes, are drawn by the picture helper in a process
// of its own (PictureHelper.h); every other picture is read here as above.
class QtImageDecoder : public IImageDecoder {
 public:
  QtImageDecoder();
  std::shared_ptr<const ThumbnailPicture> DecodeThumbnail(const std::string& path) override;
  std::shared_ptr<const ThumbnailPicture> DecodeThumbnailUnless(const std::string& path,
                                                                const std::function<bool()>& abandoned) override;
  // Decodes the file scaled into a box of at most the thumbnail's size; the refusal when null.
  static QImage DecodeScaled(const QString& path, PictureRefusal* refusal = nullptr,
                             const std::function<bool()>& abandoned = {});
};

// The decoded-image memory limit of every QImageReader, in MiB (once, at start).
void SetPictureAllocationLimit();

}  // namespace FileSelCtrl
