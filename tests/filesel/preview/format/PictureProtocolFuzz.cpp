// The picture helper's request and answer: whatever the bytes, a parsed request is within its
// limits and a parsed answer within the box it was held to, its pixel count from its sides.
#include <cstdlib>
#include <string>

#include "filesel/preview/format/PictureProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PictureRequest request;
  std::string why;
  if (ParsePictureRequest(data, size, &request, &why)) {
    const uint32_t most = IsDocumentKind(request.kind) ? kDocumentMaxInputBytes : kPictureMaxInputBytes;
    if (request.boxWidth == 0 || request.boxWidth > kPictureMaxSide || request.bytes == 0 || request.bytes > most ||
        request.targetWidth > request.boxWidth)
      std::abort();
    if (EncodePictureRequest(request).size() != kPictureRequestBytes) std::abort();
  }
  PictureRequest asked;
  asked.boxWidth = 130;
  asked.boxHeight = 104;
  PictureAnswer answer;
  uint32_t message = 0;
  uint64_t pixels = 0;
  if (ParsePictureAnswer(data, size, asked, &answer, &message, &pixels, &why)) {
    if (message > kPictureMaxMessage) std::abort();
    if (answer.status == PictureStatus::Ok) {
      if (answer.imageWidth == 0 || answer.imageWidth > 130 || answer.imageHeight == 0 || answer.imageHeight > 104 ||
          pixels != uint64_t{answer.imageWidth} * answer.imageHeight * 4)
        std::abort();
    } else if (pixels != 0 || answer.documentBytes != 0) {
      std::abort();
    }
  }
  return 0;
}
