/*
 * Recovers a found file into a temporary file and decodes it into a picture for the preview pane.
 * ProduceWithUnits claims the file name, runs the recovery, tries to cut a large JPEG down to its
 * embedded picture and passes the result to DecodeFitting. Metafiles are drawn by a helper there,
 * other formats are read with QImageReader. The cancel flag is looked at between the steps, so a
 * request no longer wanted ends early with false.
 */
#include "filesel/views/PanePictures.h"

#include <fcntl.h>
#include <unistd.h>

#include <QImageReader>

#include "engine/FileRecoverer.h"
#include "filesel/model/ListWorkers.h"
#include "filesel/model/MappedImageFile.h"
#include "filesel/preview/ImageDecoder.h"
#include "filesel/preview/PartialPng.h"
#include "filesel/preview/PictureHelper.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace FileSelCtrl {

QImage PanePictureSource::DecodeFitting(const std::string& path, int side, QSize* pictureSize, QString* units,
                                        const std::atomic<bool>* cancel) {
  // Cleared at once, so that units from an earlier picture cannot stay with one that has none.
  if (units) units->clear();
  if (IsMetafileFile(path)) {
    HelperPicture drawn = DecodePictureFile(path, side, side, [cancel] { return cancel && cancel->load(); });
    if (!drawn.ok) return QImage();
    if (pictureSize) *pictureSize = drawn.natural;
    if (units) *units = drawn.UnitsText();
    return drawn.image;
  }
  QImageReader reader(QString::fromStdString(path));
  // The format is taken from the bytes, as a recovered file's name may not match its content.
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(false);
  if (!AcceptFoundPicture(reader)) return QImage();
  const QSize size = reader.size();
  // Set before reading, so a decoder that can scale does so as it reads. With a side of 1000, a
  // 4000 x 3000 picture comes out as 1000 x 750; one of 800 x 600 is left alone.
  if (size.width() > side || size.height() > side) reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
  const bool png = reader.format().toLower() == "png";
  QImage image = reader.read();
  // A damaged PNG is drawn as far as its rows decode, as a damaged JPEG is.
  if (image.isNull() && png) {
    image = DecodePartialPng(QString::fromStdString(path));
    // The size from the header sets the target here too, so a partial picture gets the same box as
    // a whole one.
    if (!image.isNull() && (size.width() > side || size.height() > side))
      image = image.scaled(size.scaled(side, side, Qt::KeepAspectRatio), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (image.isNull()) return QImage();
  // The picture's own size, not the scaled one.
  if (pictureSize) *pictureSize = size;
  return image;
}

bool PanePictureSource::Produce(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel,
                                QImage* picture, QSize* pictureSize) {
  QString units;
  return ProduceWithUnits(facts, path, cancel, picture, pictureSize, &units);
}

bool PanePictureSource::ProduceWithUnits(const PaneFacts& facts, const std::string& path,
                                         const std::atomic<bool>& cancel, QImage* picture, QSize* pictureSize,
                                         QString* units) {
  // Loaded once, so the whole request works with one device even if SetDevice is called meanwhile.
  IStorageDevice* device = device_.load();
  auto* node = static_cast<CFileNode*>(facts.node);
  IFileProperties* props = node ? node->GetProperties() : nullptr;
  if (!device || !props || cancel) return false;
  // Claim the name first: the writer then only truncates our own file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // O_EXCL makes the open fail when the name already exists, a symbolic link included, and the
  // request ends there.
  if (fd < 0) return false;
  ::close(fd);
  CFileSelDefRecoveryCB callback(false, &cancel);
  CFileRecoverer recoverer;
  bool ok = false;
  try {
    recoverer.RecoverOneFile(&callback, device, node, path.c_str(), 0);
    ok = recoverer.ShowableResult();
  } catch (const std::exception&) {
    ok = false;
  }
  // A cancelled recovery counts as failed, even if what it wrote could be shown.
  if (!ok || cancel) return false;
  const char* name = props->GetName();
  if (props->GetFileSize() > kEmbeddedJpegThreshold && name && std::string(name).find(".jpg") != std::string::npos) {
    CMappedImageFile image;
    // The work file sits beside the recovered one, its name with "1" added, and is removed whether
    // or not a picture was extracted.
    const std::string work = path + "1";
    image.ExtractEmbeddedJpeg(path, work);
    ::unlink(work.c_str());
  }
  if (cancel) return false;
  *picture = DecodeFitting(path, kPaneDecodeSide, pictureSize, units, &cancel);
  return !picture->isNull();
}

}  // namespace FileSelCtrl
