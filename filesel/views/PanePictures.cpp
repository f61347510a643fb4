#include "filesel/views/PanePictures.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/FileRecoverer.h"
#include "filesel/model/ListWorkers.h"
#include "filesel/model/MappedImageFile.h"
#include "filesel/preview/PictureHelper.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace FileSelCtrl {

QImage PanePictureSource::DecodeFitting(const std::string& path, int side, QSize* pictureSize, QString* units,
                                        const std::atomic<bool>* cancel) {
  if (units) units->clear();
  HelperPicture drawn = DecodePictureFile(path, side, side, [cancel] { return cancel && cancel->load(); });
  if (!drawn.ok) return QImage();
  if (pictureSize) *pictureSize = drawn.natural;
  if (units) *units = drawn.UnitsText();
  return drawn.image;
}

bool PanePictureSource::Produce(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel,
                                QImage* picture, QSize* pictureSize) {
  QString units;
  return ProduceWithUnits(facts, path, cancel, picture, pictureSize, &units);
}

bool PanePictureSource::ProduceWithUnits(const PaneFacts& facts, const std::string& path,
                                         const std::atomic<bool>& cancel, QImage* picture, QSize* pictureSize,
                                         QString* units) {
  IStorageDevice* device = device_.load();
  auto* node = static_cast<CFileNode*>(facts.node);
  IFileProperties* props = node ? node->GetProperties() : nullptr;
  if (!device || !props || cancel) return false;
  // Claim the name first: the writer then only truncates our own file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
  if (!ok || cancel) return false;
  const char* name = props->GetName();
  if (props->GetFileSize() > kEmbeddedJpegThreshold && name && std::string(name).find(".jpg") != std::string::npos) {
    CMappedImageFile image;
    const std::string work = path + "1";
    image.ExtractEmbeddedJpeg(path, work);
    ::unlink(work.c_str());
  }
  if (cancel) return false;
  *picture = DecodeFitting(path, kPaneDecodeSide, pictureSize, units, &cancel);
  return !picture->isNull();
}

}  // namespace FileSelCtrl
