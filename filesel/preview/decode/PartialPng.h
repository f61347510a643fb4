#pragma once
// A PNG whose data breaks off or goes bad part way (a carved file cut short, a damaged one),
// drawn as far as its bytes go: the rows read before the damage, the rest left transparent, as
// a damaged JPEG is drawn. Qt's reader gives nothing at all for such a file.
//
// The bytes are hostile (it runs in the picture helper only): the picture's sides are held to
// kMostPartialPngSide and its pixels to the decoded-picture allocation limit before anything is
// allocated; chunk CRCs are not trusted either way (a damaged chunk's data is used as far as it
// inflates).

#include <QImage>

#include <cstdint>
#include <vector>

namespace FileSelCtrl {

// The picture of the PNG file at path as far as it decodes; null when not even its header
// reads (not a PNG, a size out of bounds) or not one row decodes.
QImage DecodePartialPng(const std::vector<uint8_t>& bytes);

inline constexpr uint32_t kMostPartialPngSide = 32768;

}  // namespace FileSelCtrl
