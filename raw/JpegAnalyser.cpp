// FileJPGAnalyser: JPEG files in their JFIF, EXIF and plain forms.
//
// Layout: FF D8 (start of image), then segments FF <marker> <big-endian u16 length counting
// itself> <payload>. APP0 (E0) holds "JFIF", APP1 (E1) "Exif" at offset 6. The frame header
// SOF0 (C0) or SOF2 (C2): precision u8, height u16, width u16, components u8. The scan header
// SOS (DA) is followed by entropy-coded data up to the end marker FF D9.
#include <algorithm>
#include <cstring>
#include <string>

#include "model/RawFileInfo.h"
#include "platform/Text.h"
#include "raw/ExifReader.h"
#include "raw/PictureAnalysers.h"
#include "raw/RawDataWindow.h"

namespace {

bool SameIgnoringCase(const uint8_t* p, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = p[i], b = static_cast<uint8_t>(text[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<uint8_t>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<uint8_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// Markers that may stand between the scans of a picture: tables, restarts' interval, a scan
// header, the line count, application data and comments; each heads a segment with a length.
bool IsSegmentBetweenScans(uint8_t m) {
  return m == 0xC4 || m == 0xCC || m == 0xDA || m == 0xDB || m == 0xDC || m == 0xDD || m == 0xFE ||
         (m >= 0xE0 && m <= 0xEF);
}

}  // namespace

std::string TitleFromDiskText(std::string_view text, size_t maxBytes) {
  std::string utf8;
  if (Utf16ToUtf8(Utf8ToUtf16(text)) == text) {
    utf8.assign(text);
  } else {
    for (unsigned char c : text) AppendUtf8(utf8, c);
  }
  return std::string(TruncateUtf8(utf8, maxBytes));
}

int FileJPGAnalyser::MatchFileHeader(const uint8_t* s, CRawFileInfo* record) {
  if (!s || s[0] != 0xFF || s[1] != 0xD8 || s[2] != 0xFF) return 0;
  if (s[3] != 0xE0 && s[3] != 0xE1 && s[3] != 0xDB) return 0;
  if (s[3] != 0xDB && !SameIgnoringCase(s + 6, "JFIF", 4) && !SameIgnoringCase(s + 6, "Exif", 4)) return 0;
  record->SetFileTypeId(33);
  return 1;
}

int FileJPGAnalyser::DetectLength(CRawFileInfo* record, IStorageDevice* device) {
  if (!record) return 0;
  record->SetDamaged(false);
  CRawDataWindow window(device, static_cast<uint64_t>(record->GetStartSector()));
  if (!window.GetData(0)) return 0;
  title_.clear();
  dateText_.clear();
  const uint8_t* kind = window.GetData(6, 4);
  if (kind && SameIgnoringCase(kind, "JFIF", 4)) return DetectJfifJpegLength(record, window);
  if (kind && SameIgnoringCase(kind, "Exif", 4)) return DetectExifJpegLength(record, window);
  return DetectPlainJpegLength(record, window);
}

int FileJPGAnalyser::DetectExifJpegLength(CRawFileInfo* record, CRawDataWindow& window) {
  const uint8_t* kind = window.GetData(6, 4);
  if (!kind || !SameIgnoringCase(kind, "Exif", 4)) return 0;
  ReadExif(record, window);
  return Walk(record, window, Variant::Exif);
}

int FileJPGAnalyser::DetectJfifJpegLength(CRawFileInfo* record, CRawDataWindow& window) {
  const uint8_t* kind = window.GetData(6, 4);
  if (!kind || std::memcmp(kind, "JFIF", 4) != 0) return 0;
  return Walk(record, window, Variant::Jfif);
}

int FileJPGAnalyser::DetectPlainJpegLength(CRawFileInfo* record, CRawDataWindow& window) {
  return Walk(record, window, Variant::Plain);
}

void FileJPGAnalyser::ReadExif(CRawFileInfo* record, CRawDataWindow& window) {
  uint16_t segment = 0;
  if (!window.U16BE(4, segment) || segment < 2) return;
  // The segment's bytes from "Exif" on; a file cut short gives what there is.
  size_t bytes = segment - 2u;
  const uint8_t* header = window.GetData(6, bytes);
  if (!header) {
    size_t available = 0;
    header = window.GetSpan(6, &available);
    bytes = std::min(bytes, available);
  }
  if (!header) return;
  ExifInfo info{};
  CExifReader reader;
  reader.SetCurrentExifInfo(&info);
  if (!reader.ReadExifBlock(header, bytes)) return;
  const std::string_view model(info.model, std::strlen(info.model));
  const std::string_view make(info.make, std::strlen(info.make));
  title_ = TitleFromDiskText(model.find('<') != std::string_view::npos ? make : model);
  dateText_ = TitleFromDiskText(std::string_view(info.dateTaken, std::strlen(info.dateTaken)));
  record->SetTitle(title_);
  record->SetDateText(dateText_);
}

int FileJPGAnalyser::Walk(CRawFileInfo* record, CRawDataWindow& window, Variant variant) {
  const uint64_t max = MaxRawFileSize();
  const uint64_t bound = variant == Variant::Exif ? max : max / 10;
  uint8_t b = 0;
  if (!window.U8(2, b) || b != 0xFF) return 0;
  uint8_t marker = 0;
  if (!window.U8(3, marker)) return 0;
  uint64_t pos = 2;
  bool frameSeen = false, atScan = false;
  uint64_t width = 0, height = 0;
  uint8_t frameComponents = 0;
  while (!atScan && pos < bound) {
    uint16_t seglen = 0;
    // A progressive frame header counts in every variant: cameras and editors write progressive
    // EXIF files, and stripped ones start FF D8 FF DB like any plain file.
    const bool frame = marker == 0xC0 || (marker == 0xC2 && width * height == 0);
    if (frame) {
      uint8_t precision = 0;
      uint16_t h = 0, w = 0;
      if (!window.U16BE(pos + 2, seglen) || !window.U8(pos + 4, precision) || precision != 8) return 0;
      if (!window.U16BE(pos + 5, h) || !window.U16BE(pos + 7, w) || !window.U8(pos + 9, frameComponents)) return 0;
      // The plain form has no text to go by, so its frame must hold a colour model a picture
      // uses: grey (1), YCbCr or RGB (3), CMYK (4).
      if (variant == Variant::Plain && frameComponents != 1 && frameComponents != 3 && frameComponents != 4) return 0;
      height = h;
      width = w;
      frameSeen = true;
    } else if (marker == 0xDA) {
      uint8_t components = 0;
      if (!frameSeen || !window.U16BE(pos + 2, seglen) || !window.U8(pos + 4, components)) return 0;
      // A scan codes some or all of the frame's components, never more.
      if (variant == Variant::Plain && (components == 0 || components > frameComponents)) return 0;
      atScan = true;
    } else if (marker != 0xFF) {
      if (!window.U16BE(pos + 2, seglen)) return 0;
    }
    pos += 2 + uint64_t{seglen};
    if (!window.U8(pos + 1, marker)) return 0;
  }
  bool damaged = false;
  if (atScan) {
    // The end marker FF D9, looked for no further than the picture's raw size and never past
    // the largest carved size. In the coded data FF stands only before 00, a restart marker, a
    // fill byte or, between the scans of a progressive picture, a table or scan header: any
    // other marker means the data broke off there (the file was cut, or another one follows),
    // and the file ends before it.
    uint64_t limit = width * height * 3;
    limit = std::min(limit, max > pos + 2 ? max - pos - 2 : 0);
    uint64_t i = 0;
    bool ended = false;
    while (i < limit) {
      size_t available = 0;
      const uint8_t* p = window.GetSpan(pos + i, &available);
      if (!p) break;
      const size_t scan = static_cast<size_t>(std::min<uint64_t>(available, limit - i));
      const auto* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, scan));
      if (!ff) {
        i += scan;
        continue;
      }
      i += static_cast<uint64_t>(ff - p);
      const uint8_t* pair = window.GetData(pos + i, 2);
      if (!pair) break;
      const uint8_t m = pair[1];
      if (m == 0xD9) {
        ended = true;
        break;
      }
      if (m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) {
        ++i;
        continue;
      }
      uint16_t seglen = 0;
      if (IsSegmentBetweenScans(m) && window.U16BE(pos + i + 2, seglen) && seglen >= 2) {
        i += 2 + uint64_t{seglen};
        continue;
      }
      record->SetLength(pos + i);
      record->SetDamaged(true);
      return 1;
    }
    // Without its end marker within the picture's raw size the data is not the picture's.
    if (!ended && i >= limit) damaged = true;
    pos += std::min(i, limit) + 2;
  }
  record->SetDamaged(damaged);
  record->SetLength(pos);
  return 1;
}
