// libwmf's headers only: see MetafileSvg.h.
#include <libwmf/api.h>
#include <libwmf/ipa.h>
#include <libwmf/svg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filesel/preview/decode/MetafileSvg.h"

namespace {

constexpr unsigned long kFlags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
constexpr uint16_t kCreatePenIndirect = 0x02FA;
constexpr uint16_t kSelectObject = 0x012D;
constexpr uint16_t kRectangle = 0x041B;
constexpr uint16_t kNullPen = 5;

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// No single allocation of libwmf's may pass this; it is given NULL instead, which it reports as
// an error of its own.
constexpr size_t kLargestAllocation = 64u << 20;

void* Allocate(void*, size_t size) { return size > kLargestAllocation ? nullptr : std::malloc(size); }
void* Reallocate(void*, void* memory, size_t size) {
  return size > kLargestAllocation ? nullptr : std::realloc(memory, size);
}
void Free(void*, void* memory) { std::free(memory); }

// ---- Colours ------------------------------------------------------------------------------------
// A WMF's colours are its own, to the pixel value. Two things stand between them and the picture:
//
// libwmf's SVG device writes every colour as the SVG colour name nearest to it (#d02020 becomes
// "crimson", 220,20,60). Each of its drawing functions is wrapped: the SVG it writes for one
// record goes to our own stream, and there every colour name it wrote is put back as the
// colour the device context holds: the brush's for a fill, the pen's for a stroke, the text
// colour for text, the pixel's own for a pixel.
//
// libwmf reads a COLORREF's low three bytes as red, green and blue whatever its high byte says,
// so a palette index (high byte 1: the entry of the palette selected when the object is made)
// reads as some dark red. Before playing, each such colour in the records is replaced by the
// palette entry it names; a PALETTERGB (high byte 2) keeps its three bytes.
//
// Records that name colours (parameters after the 6-byte record header):
//   SETBKCOLOR 0x0201, SETTEXTCOLOR 0x0209, SETPIXEL 0x041F, FLOODFILL 0x0419: COLORREF at 0
//   CREATEPENINDIRECT 0x02FA: style u16 | width POINTS | COLORREF at 6
//   CREATEBRUSHINDIRECT 0x02FC, EXTFLOODFILL 0x0548: u16 | COLORREF at 2
//   CREATEPALETTE 0x00F7: start u16 (0x300) | entries u16 | entries x (red, green, blue, flags)
//   SETPALENTRIES 0x0037, ANIMATEPALETTE 0x0436: start u16 | entries u16 | entries (of the
//     selected palette)
//   SELECTPALETTE 0x0234: object index u16; DELETEOBJECT 0x01F0: object index u16
//   Every CREATE* record takes the lowest free index of the object table.

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// The palette a device context starts with: the 20 colours Windows reserves.
constexpr std::array<Rgb, 20> kDefaultPalette{{{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                               {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                               {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                               {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                               {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}}};

uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

class PaletteColours {
 public:
  explicit PaletteColours(uint16_t objects) : slots_(objects, -1) {}

  // One record: its function and the place and length of its parameters (inside the bytes).
  void Record(std::vector<uint8_t>& b, uint16_t function, size_t at, size_t length) {
    switch (function) {
      case 0x0201: case 0x0209: case 0x041F: case 0x0419: Resolve(b, at, length, 0); break;
      case 0x02FA: Resolve(b, at, length, 6); break;
      case 0x02FC: case 0x0548: Resolve(b, at, length, 2); break;
      case 0x0037: case 0x0436:
        if (selected_ >= 0) Entries(b, at, length, &palettes_[static_cast<size_t>(selected_)], false);
        break;
      case 0x0234:
        if (length >= 2) {
          const uint16_t index = Get16(b, at);
          if (index < slots_.size() && slots_[index] >= 0) selected_ = slots_[index];
        }
        break;
      case 0x01F0:
        if (length >= 2) {
          const uint16_t index = Get16(b, at);
          if (index < slots_.size()) slots_[index] = -1;
        }
        break;
      case 0x00F7: {
        std::vector<Rgb> palette;
        Entries(b, at, length, &palette, true);
        palettes_.push_back(std::move(palette));
        Take(static_cast<int>(palettes_.size() - 1));
        break;
      }
      case 0x00F8: case 0x0142: case 0x01F9: case 0x02FB: case 0x02FD: case 0x06FE: case 0x06FF:
        Take(-2);
        break;
      default: break;
    }
    if (function == 0x02FA || function == 0x02FC) Take(-2);
  }

 private:
  // Palette entries from the record's own start; a new palette starts empty.
  static void Entries(const std::vector<uint8_t>& b, size_t at, size_t length, std::vector<Rgb>* palette,
                      bool fresh) {
    if (length < 4) return;
    const size_t start = fresh ? 0 : Get16(b, at);
    const size_t count = std::min<size_t>(Get16(b, at + 2), (length - 4) / 4);
    if (palette->size() < start + count) palette->resize(start + count);
    for (size_t i = 0; i < count; ++i) {
      const size_t e = at + 4 + 4 * i;
      (*palette)[start + i] = Rgb{b[e], b[e + 1], b[e + 2]};
    }
  }

  void Take(int what) {
    for (int& slot : slots_)
      if (slot == -1) {
        slot = what;
        return;
      }
  }

  void Resolve(std::vector<uint8_t>& b, size_t at, size_t length, size_t offset) const {
    if (length < offset + 4) return;
    uint8_t* c = &b[at + offset];
    if (c[3] == 2) {
      c[3] = 0;
    } else if (c[3] == 1) {
      const size_t index = c[0] | c[1] << 8;
      const std::vector<Rgb>* palette = selected_ >= 0 ? &palettes_[static_cast<size_t>(selected_)] : nullptr;
      Rgb rgb;
      if (palette && index < palette->size())
        rgb = (*palette)[index];
      else if (!palette && index < kDefaultPalette.size())
        rgb = kDefaultPalette[index];
      c[0] = rgb.r;
      c[1] = rgb.g;
      c[2] = rgb.b;
      c[3] = 0;
    }
  }

  std::vector<int> slots_;  // palette number, -2 another object, -1 free
  std::vector<std::vector<Rgb>> palettes_;
  int selected_ = -1;
};

// Walks the records from the first after the headers; the walk stops at a record that does not
// fit (ReadMetafileFacts found none, but the bytes are still checked here).
void ResolvePaletteColours(std::vector<uint8_t>& b, size_t headerAt) {
  if (b.size() < headerAt + 18) return;
  PaletteColours colours(Get16(b, headerAt + 10));
  size_t at = headerAt + 2 * size_t{Get16(b, headerAt + 2)};
  while (at + 6 <= b.size()) {
    const uint64_t words = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint64_t{b[at + 3]} << 24;
    const uint16_t function = Get16(b, at + 4);
    if (function == 0 || words < 3 || words * 2 > b.size() - at) return;
    colours.Record(b, function, at + 6, static_cast<size_t>(words * 2 - 6));
    at += static_cast<size_t>(words * 2);
  }
}

// ---- Saved device contexts -----------------------------------------------------------------------
// libwmf's SAVEDC gives the new device context its defaults for the text alignment, the text and
// background colours and mode, the polygon fill mode, the ROP2 and the character extra, where
// Windows, LibreOffice and the EMF player keep the saved context's. LibreOffice's WMFs set
// TA_BASELINE once and then save the context around each shape: libwmf draws their text a line
// too low (out of the picture when it stands near the bottom) and black. After each SAVEDC the
// records that set those attributes to the values in force are put in again (where they are not
// the defaults); RESTOREDC brings libwmf's saved context back, which held them already. The
// background mode is left as libwmf has it: its SVG device draws solid fills half transparent in
// TRANSPARENT mode, which no other player does, and draws no text background in either.
//
// Records (parameters after the 6-byte record header): SETTEXTALIGN 0x012E, SETBKMODE 0x0102,
// SETPOLYFILLMODE 0x0106, SETROP2 0x0104, SETTEXTCHAREXTRA 0x0108: u16 at 0 (SETTEXTALIGN may
// carry a second, reserved word); SETTEXTCOLOR 0x0209, SETBKCOLOR 0x0201: COLORREF at 0;
// SAVEDC 0x001E; RESTOREDC 0x0127: i16 at 0, below 0 the count of contexts back, above 0 the
// instance to return to.

struct DcAttributes {
  uint16_t textAlign = 0;         // TA_TOP | TA_LEFT
  uint32_t textColour = 0;        // black
  uint32_t bkColour = 0xFFFFFF;   // white
  uint16_t polyFill = 1;          // ALTERNATE
  uint16_t rop2 = 13;             // R2_COPYPEN
  uint16_t charExtra = 0;
};

// What records put back after a SAVEDC may add, all told: a file of a million SAVEDCs gains no
// more than this.
constexpr size_t kMostReset = 4u << 20;

void PutRecord16(std::vector<uint8_t>& out, uint16_t function, uint16_t value) {
  Put32(out, 4);
  Put16(out, function);
  Put16(out, value);
}
void PutRecord32(std::vector<uint8_t>& out, uint16_t function, uint32_t value) {
  Put32(out, 5);
  Put16(out, function);
  Put32(out, value);
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return Get16(b, at) | uint32_t{Get16(b, at + 2)} << 16; }

// The records after the headers at headerAt, with the attributes put back after each SAVEDC; the
// header's file size follows. Records are walked as ResolvePaletteColours walks them.
std::vector<uint8_t> KeepAttributesOverSaves(const std::vector<uint8_t>& b, size_t headerAt) {
  if (b.size() < headerAt + 18) return b;
  const size_t first = headerAt + 2 * size_t{Get16(b, headerAt + 2)};
  if (first > b.size()) return b;
  std::vector<uint8_t> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(first));
  out.reserve(b.size());
  DcAttributes now;
  std::vector<DcAttributes> saved;
  size_t added = 0;
  size_t at = first;
  while (at + 6 <= b.size()) {
    const uint64_t words = Get32(b, at);
    const uint16_t function = Get16(b, at + 4);
    if (words < 3 || words * 2 > b.size() - at) break;
    const size_t length = static_cast<size_t>(words * 2 - 6);
    const size_t p = at + 6;
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(p + length));
    at += static_cast<size_t>(words * 2);
    if (length >= 2) {
      switch (function) {
        case 0x012E: now.textAlign = Get16(b, p); break;
        case 0x0106: now.polyFill = Get16(b, p); break;
        case 0x0104: now.rop2 = Get16(b, p); break;
        case 0x0108: now.charExtra = Get16(b, p); break;
        case 0x0209: if (length >= 4) now.textColour = Get32(b, p); break;
        case 0x0201: if (length >= 4) now.bkColour = Get32(b, p); break;
        case 0x0127: {
          const auto n = static_cast<int16_t>(Get16(b, p));
          // The instance to return to (1 the first saved), counted from the bottom.
          const long to = n < 0 ? static_cast<long>(saved.size()) + n + 1 : n;
          if (n != 0 && to >= 1 && to <= static_cast<long>(saved.size())) {
            now = saved[static_cast<size_t>(to - 1)];
            saved.resize(static_cast<size_t>(to - 1));
          }
          break;
        }
        default: break;
      }
    }
    if (function == 0x0000) break;
    if (function != 0x001E) continue;
    saved.push_back(now);
    const DcAttributes fresh;
    const size_t before = out.size();
    if (added > kMostReset) continue;
    if (now.textAlign != fresh.textAlign) PutRecord16(out, 0x012E, now.textAlign);
    if (now.textColour != fresh.textColour) PutRecord32(out, 0x0209, now.textColour);
    if (now.bkColour != fresh.bkColour) PutRecord32(out, 0x0201, now.bkColour);
    if (now.polyFill != fresh.polyFill) PutRecord16(out, 0x0106, now.polyFill);
    if (now.rop2 != fresh.rop2) PutRecord16(out, 0x0104, now.rop2);
    if (now.charExtra != fresh.charExtra) PutRecord16(out, 0x0108, now.charExtra);
    added += out.size() - before;
  }
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
  // The standard header's size of the file in words.
  const uint32_t fileWords = static_cast<uint32_t>((out.size() - headerAt) / 2);
  for (int i = 0; i < 4; ++i) out[headerAt + 6 + static_cast<size_t>(i)] = static_cast<uint8_t>(fileWords >> (8 * i));
  return out;
}

// The SVG device's output and its functions as libwmf gave them, for the wrappers below; one
// drawing at a time per thread.
struct ExactColours {
  std::string text;
  wmfFunctionReference device{};
  wmfStream stream{};
};
thread_local ExactColours* tDrawing = nullptr;

int PutText(char* s, void* context) {
  static_cast<ExactColours*>(context)->text.append(s);
  return 0;
}
int ResetText(void* context) {
  static_cast<ExactColours*>(context)->text.clear();
  return 0;
}

void ColourText(const wmfRGB& c, char out[8]) { std::snprintf(out, 8, "#%02x%02x%02x", c.r, c.g, c.b); }

// Every "fill:NAME" and "stroke:NAME" written from `from` on takes the given colour; "none" stays.
void PutColoursBack(std::string& text, size_t from, const wmfRGB* fill, const wmfRGB* stroke) {
  for (const auto& [key, colour] : {std::pair{"fill:", fill}, std::pair{"stroke:", stroke}}) {
    if (!colour) continue;
    char value[8];
    ColourText(*colour, value);
    for (size_t at = text.find(key, from); at != std::string::npos; at = text.find(key, at + 1)) {
      size_t begin = at + std::strlen(key);
      while (begin < text.size() && text[begin] == ' ') ++begin;
      size_t end = begin;
      while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
      if (end == begin || text.compare(begin, end - begin, "none") == 0 || (end < text.size() && text[end] == '('))
        continue;
      text.replace(begin, end - begin, value);
    }
  }
}

const wmfRGB* BrushColour(const wmfDC* dc) { return dc && dc->brush ? &dc->brush->lbColor : nullptr; }
const wmfRGB* PenColour(const wmfDC* dc) { return dc && dc->pen ? &dc->pen->lopnColor : nullptr; }

template <typename Draw>
const wmfRGB* FillOf(const Draw* draw) {
  return BrushColour(draw->dc);
}
const wmfRGB* FillOf(const wmfDrawPixel_t* draw) { return &draw->color; }
const wmfRGB* FillOf(const wmfDrawText_t* draw) { return draw->dc ? &draw->dc->textcolor : nullptr; }

template <typename Draw, void (*wmfFunctionReference::*Member)(wmfAPI*, Draw*)>
void Recoloured(wmfAPI* api, Draw* draw) {
  ExactColours* drawing = tDrawing;
  if (!drawing || !(drawing->device.*Member)) return;
  const size_t from = drawing->text.size();
  (drawing->device.*Member)(api, draw);
  PutColoursBack(drawing->text, from, FillOf(draw), PenColour(draw->dc));
}

// Puts the wrappers in place of the SVG device's drawing functions and its output stream.
void DrawInExactColours(wmfAPI* api, wmf_svg_t* device, ExactColours* drawing) {
  auto* functions = static_cast<wmfFunctionReference*>(api->function_reference);
  drawing->device = *functions;
  functions->draw_pixel = Recoloured<wmfDrawPixel_t, &wmfFunctionReference::draw_pixel>;
  functions->draw_pie = Recoloured<wmfDrawArc_t, &wmfFunctionReference::draw_pie>;
  functions->draw_chord = Recoloured<wmfDrawArc_t, &wmfFunctionReference::draw_chord>;
  functions->draw_arc = Recoloured<wmfDrawArc_t, &wmfFunctionReference::draw_arc>;
  functions->draw_ellipse = Recoloured<wmfDrawArc_t, &wmfFunctionReference::draw_ellipse>;
  functions->draw_line = Recoloured<wmfDrawLine_t, &wmfFunctionReference::draw_line>;
  functions->poly_line = Recoloured<wmfPolyLine_t, &wmfFunctionReference::poly_line>;
  functions->draw_polygon = Recoloured<wmfPolyLine_t, &wmfFunctionReference::draw_polygon>;
  functions->draw_polypolygon = Recoloured<wmfPolyPoly_t, &wmfFunctionReference::draw_polypolygon>;
  functions->draw_rectangle = Recoloured<wmfDrawRectangle_t, &wmfFunctionReference::draw_rectangle>;
  functions->draw_text = Recoloured<wmfDrawText_t, &wmfFunctionReference::draw_text>;
  functions->region_frame = Recoloured<wmfPolyRectangle_t, &wmfFunctionReference::region_frame>;
  functions->region_paint = Recoloured<wmfPolyRectangle_t, &wmfFunctionReference::region_paint>;
  drawing->stream.context = drawing;
  drawing->stream.sputs = PutText;
  drawing->stream.reset = ResetText;
  device->out = &drawing->stream;
}

// One libwmf instance with the SVG device, destroyed with its memory.
class Wmf {
 public:
  Wmf() {
    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    options.malloc = Allocate;
    options.realloc = Reallocate;
    options.free = Free;
    if (wmf_api_create(&api_, kFlags | WMF_OPT_ALLOC, &options) != wmf_E_None) api_ = nullptr;
  }
  ~Wmf() {
    if (api_) wmf_api_destroy(api_);
  }
  Wmf(const Wmf&) = delete;
  Wmf& operator=(const Wmf&) = delete;

  wmfAPI* api() const { return api_; }
  // Opens the bytes (kept by the caller while this lives) and scans them for their extent.
  bool Scan(const std::vector<uint8_t>& bytes, wmfD_Rect* extent) {
    if (!api_) return false;
    if (wmf_mem_open(api_, const_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size())) != wmf_E_None)
      return false;
    return wmf_scan(api_, 0, extent) == wmf_E_None;
  }

 private:
  wmfAPI* api_ = nullptr;
};

// The file's headers and mapping records, a null pen and one rectangle over the frame.
std::vector<uint8_t> FrameProbe(const uint8_t* data, const MetafileFacts& facts) {
  std::vector<uint8_t> body = facts.mappingRecords;
  Put32(body, 8);
  Put16(body, kCreatePenIndirect);
  Put16(body, kNullPen);
  Put32(body, 0);
  Put32(body, 0);
  Put32(body, 4);
  Put16(body, kSelectObject);
  Put16(body, 0);
  Put32(body, 7);
  Put16(body, kRectangle);
  // bottom, right, top, left
  for (int32_t v : {facts.frame.bottom, facts.frame.right, facts.frame.top, facts.frame.left})
    Put16(body, static_cast<uint16_t>(v));
  Put32(body, 3);
  Put16(body, 0);
  std::vector<uint8_t> out;
  if (facts.kind == MetafileKind::WmfPlaceable) out.assign(data, data + 22);
  Put16(out, 1);
  Put16(out, 9);
  Put16(out, 0x300);
  Put32(out, static_cast<uint32_t>((18 + body.size()) / 2));
  Put16(out, 1);
  Put32(out, static_cast<uint32_t>(facts.mappingRecords.size() / 2 + 8));  // larger than any record here
  Put16(out, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

bool WmfToSvg(const uint8_t* data, size_t size, const MetafileFacts& facts, int* width, int* height, std::string* svg,
              std::string* why) {
  if (facts.kind != MetafileKind::WmfPlaceable && facts.kind != MetafileKind::WmfPlain) {
    *why = "not a WMF";
    return false;
  }
  // The frame's extent in libwmf's device space; none when the file has no frame.
  wmfD_Rect frame{};
  bool framed = false;
  if (!facts.frame.Empty()) {
    const std::vector<uint8_t> probe = FrameProbe(data, facts);
    Wmf scan;
    framed = scan.Scan(probe, &frame) && frame.BR.x > frame.TL.x && frame.BR.y > frame.TL.y;
  }

  // libwmf sizes its record buffer by the header's largest record: it is given the true one.
  std::vector<uint8_t> bytes(data, data + size);
  const size_t largestAt = (facts.kind == MetafileKind::WmfPlaceable ? 22 : 0) + 12;
  for (int i = 0; i < 4; ++i) bytes[largestAt + i] = static_cast<uint8_t>(facts.largestRecord >> (8 * i));
  const size_t headerAt = facts.kind == MetafileKind::WmfPlaceable ? 22 : 0;
  ResolvePaletteColours(bytes, headerAt);
  bytes = KeepAttributesOverSaves(bytes, headerAt);
  Wmf wmf;
  wmfD_Rect extent{};
  if (!wmf.Scan(bytes, &extent)) {
    *why = "libwmf could not read the records";
    return false;
  }
  if (framed) extent = frame;
  if (!(extent.BR.x > extent.TL.x && extent.BR.y > extent.TL.y)) {
    *why = "libwmf found nothing drawn";
    return false;
  }
  if (*width <= 0 || *height <= 0) {
    unsigned int w = 0, h = 0;
    if (wmf_display_size(wmf.api(), &w, &h, 96, 96) != wmf_E_None || w == 0 || h == 0) {
      *why = "libwmf gave no size";
      return false;
    }
    *width = static_cast<int>(std::min<unsigned int>(w, kMetafileMaxSide));
    *height = static_cast<int>(std::min<unsigned int>(h, kMetafileMaxSide));
  }
  wmf_svg_t* device = WMF_SVG_GetData(wmf.api());
  ExactColours drawing;
  DrawInExactColours(wmf.api(), device, &drawing);
  device->bbox = extent;
  device->width = static_cast<unsigned int>(*width);
  device->height = static_cast<unsigned int>(*height);
  // Pictures inside the file go into the SVG itself: the helper may write no file.
  device->flags |= WMF_SVG_INLINE_IMAGES;
  tDrawing = &drawing;
  const wmf_error_t played = wmf_play(wmf.api(), 0, &extent);
  tDrawing = nullptr;
  device->out = nullptr;
  if (played != wmf_E_None || drawing.text.empty()) {
    *why = "libwmf could not draw the records";
    return false;
  }
  *svg = std::move(drawing.text);
  return true;
}
