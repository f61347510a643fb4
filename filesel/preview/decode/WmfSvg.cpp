// libwmf's headers only: see MetafileSvg.h.
#include <libwmf/api.h>
#include <libwmf/svg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
  device->out = wmf_stream_create(wmf.api(), nullptr);
  device->bbox = extent;
  device->width = static_cast<unsigned int>(*width);
  device->height = static_cast<unsigned int>(*height);
  // Pictures inside the file go into the SVG itself: the helper may write no file.
  device->flags |= WMF_SVG_INLINE_IMAGES;
  const wmf_error_t played = wmf_play(wmf.api(), 0, &extent);
  char* text = nullptr;
  unsigned long length = 0;
  wmf_stream_destroy(wmf.api(), device->out, &text, &length);
  device->out = nullptr;
  // The text is libwmf's own memory, freed with the instance.
  if (played != wmf_E_None || !text || length == 0) {
    *why = "libwmf could not draw the records";
    return false;
  }
  svg->assign(text, length);
  return true;
}
