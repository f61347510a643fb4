// The picture helper's whole drawing of one request: metafiles through their libraries and Qt
// SVG, PNG and JPEG through Qt's readers. A picture it draws fits the box it was asked for.
#include <QGuiApplication>

#include <cstdlib>
#include <vector>

#include "filesel/preview/decode/PictureDecoder.h"

namespace {
// Qt SVG draws text: the font database needs a GUI application (made once, also in the replay).
QGuiApplication* App() {
  static int argc = 1;
  static char name[] = "preview_decode_fuzz_picture";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)App();
  PictureRequest request;
  request.boxWidth = 96;
  request.boxHeight = 64;
  const std::vector<uint8_t> bytes(data, data + size);
  const DecodedPicture picture = DecodePicture(request, bytes);
  if (picture.answer.status == PictureStatus::Ok) {
    const PictureAnswer& a = picture.answer;
    if (a.imageWidth == 0 || a.imageWidth > 96 || a.imageHeight == 0 || a.imageHeight > 64) std::abort();
    if (picture.image.width() != static_cast<int>(a.imageWidth) ||
        picture.image.height() != static_cast<int>(a.imageHeight) ||
        picture.image.format() != QImage::Format_ARGB32_Premultiplied)
      std::abort();
  } else if (!picture.image.isNull()) {
    std::abort();
  }
  return 0;
}
