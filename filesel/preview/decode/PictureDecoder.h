#pragma once
// The picture helper's reading: one request's bytes to pixels or to a document.
//
// Pictures: metafiles (WMF, EMF) are drawn as SVG (MetafileSvg.h) by Qt SVG; every other picture
// is read with QImageReader, only when its content (never its name) shows a format whose reader
// we trust (PNG, JPEG, GIF, BMP, TIFF, ICO), its header gives sides of at most 32,768, and, for a
// JPEG, its end marker is there (a JPEG cut short reads as a picture with a grey rest). Whatever
// is drawn fits the request's box and keeps its aspect; a picture smaller than the box keeps its
// own size, one with a target size is drawn at it. Metafiles are drawn on white, as the desktop
// shows them.
//
// Documents: an RTF file is read (RtfReader.h) and answered as RtfWire.h encodes it; a compound
// file is answered with whether it opens and whether its root holds a Word or Excel stream.

#include <QImage>

#include <cstdint>
#include <vector>

#include "filesel/preview/format/PictureProtocol.h"

struct DecodedPicture {
  PictureAnswer answer;
  QImage image;  // ARGB32 premultiplied, answer.imageWidth x answer.imageHeight when Ok
  std::vector<uint8_t> document;  // a document's answer (answer.documentBytes of them) when Ok
};

DecodedPicture DecodePicture(const PictureRequest& request, const std::vector<uint8_t>& bytes);

// The size that fits the box, keeping the aspect and never enlarging (the larger of the two
// ratios, each side cut toward zero, at least 1), as the thumbnails are sized.
void FitPictureSize(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight, uint32_t* outWidth,
                    uint32_t* outHeight);
