#pragma once
// The picture helper's drawing: one request's bytes to pixels. Metafiles (WMF, EMF) are drawn as
// SVG (MetafileSvg.h) by Qt SVG; PNG and JPEG (the pictures inside RTF documents) are read with
// QImageReader under the limits the program's own picture reader keeps. Whatever is drawn fits
// the request's box and keeps its aspect; a picture smaller than the box keeps its own size, one
// with a target size is drawn at it. Metafiles are drawn on white, as the desktop shows them.

#include <QImage>

#include <cstdint>
#include <vector>

#include "filesel/preview/format/PictureProtocol.h"

struct DecodedPicture {
  PictureAnswer answer;
  QImage image;  // ARGB32 premultiplied, answer.imageWidth x answer.imageHeight when Ok
};

DecodedPicture DecodePicture(const PictureRequest& request, const std::vector<uint8_t>& bytes);

// The size that fits the box, keeping the aspect and never enlarging (the larger of the two
// ratios, each side cut toward zero, at least 1), as the thumbnails are sized.
void FitPictureSize(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight, uint32_t* outWidth,
                    uint32_t* outHeight);
