#pragma once
// Where the preview pane's pictures come from: the found file recovered by the recovery writer
// into the request's own temporary file (claimed O_EXCL, 0600, in the private temporary folder),
// a big camera JPEG cut down to the picture embedded in it, then drawn by the picture helper, out
// of the process, scaled to at most kPaneDecodeSide on each side. Runs on the pane's workers; the
// device is set on the GUI thread before each row is shown.

#include <atomic>

#include "filesel/preview/WndPreview.h"

class IStorageDevice;

namespace FileSelCtrl {

class PanePictureSource : public IPanePictureSource {
 public:
  void SetDevice(IStorageDevice* device) { device_.store(device); }
  bool Produce(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel, QImage* picture,
               QSize* pictureSize) override;
  bool ProduceWithUnits(const PaneFacts& facts, const std::string& path, const std::atomic<bool>& cancel,
                        QImage* picture, QSize* pictureSize, QString* units) override;

  // The file's picture scaled into a box of side x side (never enlarged) and its own size (a
  // metafile's in its own unit too), drawn by the picture helper (given up once cancel is set);
  // null when the file is no picture the preview trusts.
  static QImage DecodeFitting(const std::string& path, int side, QSize* pictureSize, QString* units = nullptr,
                              const std::atomic<bool>* cancel = nullptr);

 private:
  std::atomic<IStorageDevice*> device_{nullptr};
};

}  // namespace FileSelCtrl
