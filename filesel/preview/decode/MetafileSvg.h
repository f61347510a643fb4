#pragma once
// Metafiles drawn as SVG by Debian's libraries: WMF through libwmf's SVG device, EMF through
// libemf2svg. Run in the picture helper only, on files whose header and records ReadMetafileFacts
// found sound. No Qt here: libwmf's headers define macros (U16, U32, ...) that Qt's own use.
//
// Both libraries draw what a file's records cover rather than the picture's frame; each is given
// the frame instead, so that a drawing that fills part of its picture keeps its place and its
// aspect:
//   WMF: libwmf maps the records' logical units into a device space of its own (points, a
//        1024-unit square for an anisotropic window without a viewport, ...). The frame's place
//        in that space is asked of libwmf itself: a second, small metafile holds the file's header,
//        the records that set up its mapping, and one rectangle over the frame, whose extent
//        libwmf's scan gives. The picture is then played with that extent as its box.
//   EMF: libemf2svg sizes its SVG by the header's bounds (in the reference device's pixels); a
//        copy of the file whose bounds are the frame in those pixels is given to it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "filesel/preview/format/Metafile.h"

// width x height: the size the SVG is made for (its own units are then pixels). In: the picture's
// own size from its facts, 0 x 0 when it has none; out: the size used (libwmf's extent of what
// is drawn, at 96 dots per inch, for a WMF without a size of its own).
bool WmfToSvg(const uint8_t* data, size_t size, const MetafileFacts& facts, int* width, int* height, std::string* svg,
              std::string* why);

bool EmfToSvg(const uint8_t* data, size_t size, const MetafileFacts& facts, std::string* svg, std::string* why);
