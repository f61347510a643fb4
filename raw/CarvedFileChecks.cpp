// The recovery's checks of ZIP-family archives and PDF documents, and the choice of a check by
// a carved file's name and first bytes.
#include "raw/CarvedFileChecks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "raw/CarveBytes.h"
#include "raw/CarvedCheckSupport.h"

using carve::Le16;
using carve::Le32;
using carve::Le64;

namespace carvecheck {

bool ReadSome(ICarvedBytes& bytes, uint64_t offset, size_t n, std::string& out) {
  out.clear();
  const uint64_t size = bytes.Size();
  if (offset >= size) return true;
  n = static_cast<size_t>(std::min<uint64_t>(n, size - offset));
  out.resize(n);
  return bytes.Read(offset, reinterpret_cast<uint8_t*>(out.data()), n);
}

Inflated InflateSpan(ICarvedBytes& bytes, uint64_t offset, uint64_t length, bool raw, uint64_t& budget,
                     const CheckDeadline& deadline, uint64_t* outSize, uint32_t* crc, uint64_t* consumed) {
  z_stream z{};
  if (inflateInit2(&z, raw ? -MAX_WBITS : MAX_WBITS) != Z_OK) return Inflated::GaveUp;
  std::unique_ptr<uint8_t[]> in(new uint8_t[kChunk]), out(new uint8_t[kChunk]);
  uLong sum = crc32(0L, Z_NULL, 0);
  uint64_t produced = 0, read = 0;
  Inflated result = Inflated::Short;
  while (result == Inflated::Short) {
    if (z.avail_in == 0) {
      if (length == 0) break;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length));
      if (!bytes.Read(offset, in.get(), n)) {
        result = Inflated::Unreadable;
        break;
      }
      offset += n;
      length -= n;
      read += n;
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(kChunk);
    const int r = inflate(&z, Z_NO_FLUSH);
    const size_t made = kChunk - z.avail_out;
    produced += made;
    if (crc) sum = crc32(sum, out.get(), static_cast<uInt>(made));
    if (made > budget || deadline.Passed()) {
      result = Inflated::GaveUp;
      break;
    }
    budget -= made;
    if (r == Z_STREAM_END) result = Inflated::End;
    else if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_MEM_ERROR) result = r == Z_MEM_ERROR ? Inflated::GaveUp : Inflated::Broken;
    else if (r == Z_BUF_ERROR && z.avail_in != 0) result = Inflated::Broken;
  }
  if (consumed) *consumed = read - z.avail_in;
  inflateEnd(&z);
  if (outSize) *outSize = produced;
  if (crc) *crc = static_cast<uint32_t>(sum);
  return result;
}

bool CrcSpan(ICarvedBytes& bytes, uint64_t offset, uint64_t length, const CheckDeadline& deadline, uint32_t& crc,
             bool& gaveUp) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
  uLong sum = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    if (deadline.Passed()) {
      gaveUp = true;
      return false;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, length));
    if (!bytes.Read(offset, buffer.get(), n)) {
      gaveUp = true;
      return false;
    }
    sum = crc32(sum, buffer.get(), static_cast<uInt>(n));
    offset += n;
    length -= n;
  }
  crc = static_cast<uint32_t>(sum);
  return true;
}

const uint8_t* WindowReader::Get(uint64_t offset, size_t n) {
  if (n > kChunk || offset > size_ || n > size_ - offset) return nullptr;
  if (offset < start_ || offset + n > start_ + held_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size_ - offset));
    if (!bytes_.Read(offset, buffer_.get(), want)) {
      failed_ = true;
      held_ = 0;
      return nullptr;
    }
    start_ = offset;
    held_ = want;
  }
  return buffer_.get() + (offset - start_);
}

}  // namespace carvecheck

using carvecheck::CrcSpan;
using carvecheck::Inflated;
using carvecheck::InflateSpan;
using carvecheck::ReadSome;

namespace {

// ---------------- ZIP ----------------
// The end of central directory (50 4B 05 06) ends the file: entries u16 at 10, directory size
// u32 at 12, its offset u32 at 16, comment length u16 at 20. A Zip64 archive keeps the three in
// its Zip64 end record (50 4B 06 06: entries u64 at 32, size u64 at 40, offset u64 at 48), found
// through the 20-byte locator (50 4B 06 07, record offset u64 at 8) just before the end.
// Central headers (50 4B 01 02): flags u16 at 8, method u16 at 10, CRC u32 at 16, compressed
// u32 at 20, original u32 at 24, name, extra and comment lengths u16 at 28, 30, 32, local
// header offset u32 at 42, name at 46. Local headers (50 4B 03 04): name and extra lengths u16
// at 26 and 28, data after the name and extra field.

constexpr uint32_t kLocal = 0x04034B50, kCentral = 0x02014B50, kEnd = 0x06054B50, kEnd64 = 0x06064B50,
                   kLocator64 = 0x07064B50;
constexpr uint64_t kEndBytes = 22, kMaxComment = 65535;

struct ZipEntry {
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0, original = 0, local = 0;
};

// The sizes and offset of a central header, from its Zip64 field where it says FF FF FF FF.
bool ReadZip64Extra(const uint8_t* extra, size_t length, ZipEntry& e, bool bigOriginal, bool bigCompressed,
                    bool bigLocal) {
  for (size_t i = 0; i + 4 <= length;) {
    const uint16_t id = Le16(extra + i), size = Le16(extra + i + 2);
    if (i + 4 + size > length) break;
    if (id == 0x0001) {
      size_t at = i + 4;
      const size_t end = at + size;
      for (auto [big, field] : {std::pair{bigOriginal, &e.original}, {bigCompressed, &e.compressed}, {bigLocal, &e.local}}) {
        if (!big) continue;
        if (at + 8 > end) return false;
        *field = Le64(extra + at);
        at += 8;
      }
      return true;
    }
    i += 4 + size;
  }
  return !(bigOriginal || bigCompressed || bigLocal);
}

CarvedCheck CheckZipEntry(ICarvedBytes& bytes, const ZipEntry& e, uint64_t& budget, const CheckDeadline& deadline) {
  uint8_t h[30];
  if (e.local > bytes.Size() || bytes.Size() - e.local < 30 || !bytes.Read(e.local, h, 30) || Le32(h) != kLocal)
    return CarvedCheck::Damaged;
  const uint64_t data = e.local + 30 + Le16(h + 26) + Le16(h + 28);
  if (data > bytes.Size() || e.compressed > bytes.Size() - data) return CarvedCheck::Damaged;
  // Encrypted members, and methods without a reader here, keep what the structure showed.
  if (e.flags & 1) return CarvedCheck::Whole;
  if (e.method == 0) {
    if (e.compressed != e.original) return CarvedCheck::Damaged;
    uint32_t crc = 0;
    bool gaveUp = false;
    if (!CrcSpan(bytes, data, e.compressed, deadline, crc, gaveUp)) return CarvedCheck::Unchecked;
    return crc == e.crc ? CarvedCheck::Whole : CarvedCheck::Damaged;
  }
  if (e.method != 8) return CarvedCheck::Whole;
  // A member that says it holds more than the check may inflate is not opened.
  if (e.original > budget) return CarvedCheck::Unchecked;
  uint64_t size = 0;
  uint32_t crc = 0;
  switch (InflateSpan(bytes, data, e.compressed, true, budget, deadline, &size, &crc)) {
    case Inflated::End:
      return size == e.original && crc == e.crc ? CarvedCheck::Whole : CarvedCheck::Damaged;
    case Inflated::Short:
    case Inflated::Broken:
      return CarvedCheck::Damaged;
    default:
      return CarvedCheck::Unchecked;
  }
}

// ---------------- PDF ----------------
// "startxref", the offset of the last cross-reference section, and "%%EOF" end the file. A
// section "xref" lists subsections ("<first> <count>", then 20-byte entries "<offset> <generation>
// n|f") and ends with a trailer whose /Prev names the section before. Each object in use starts
// "<number> <generation> obj" at its offset; a stream object's dictionary gives its /Length
// (a number, or "<number> <generation> R" naming an object that holds it) and the data starts after
// "stream" and its line end, and is followed by "endstream".

constexpr size_t kPdfTail = 2048;
constexpr size_t kPdfObjectHead = 65536;  // bytes of an object read for its dictionary
constexpr size_t kMaxSections = 64;
constexpr uint64_t kMaxObjects = 1u << 20;

bool IsSpace(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == '\0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t SkipSpaces(const std::string& t, size_t i) {
  while (i < t.size() && IsSpace(t[i])) ++i;
  return i;
}

// A non-negative integer at i (after spaces); false when there is none.
bool Number(const std::string& t, size_t& i, uint64_t& value) {
  i = SkipSpaces(t, i);
  size_t digits = 0;
  value = 0;
  while (i < t.size() && IsDigit(t[i]) && digits < 18) {
    value = value * 10 + static_cast<uint64_t>(t[i] - '0');
    ++i;
    ++digits;
  }
  return digits > 0 && !(i < t.size() && IsDigit(t[i]));
}

bool Keyword(const std::string& t, size_t& i, const char* word) {
  i = SkipSpaces(t, i);
  const size_t n = std::strlen(word);
  if (t.compare(i, n, word) != 0) return false;
  i += n;
  return true;
}

// The text from the "obj" header at `offset` on: true when it starts "<number> <generation> obj"
// with the number given (any number when `number` is UINT64_MAX).
bool ObjectAt(ICarvedBytes& bytes, uint64_t offset, uint64_t number, std::string& text, size_t& afterHeader) {
  if (!ReadSome(bytes, offset, kPdfObjectHead, text)) return false;
  size_t i = 0;
  uint64_t n = 0, generation = 0;
  if (!Number(text, i, n) || (number != UINT64_MAX && n != number) || !Number(text, i, generation)) return false;
  if (!Keyword(text, i, "obj")) return false;
  afterHeader = i;
  return true;
}

class PdfCheck {
 public:
  PdfCheck(ICarvedBytes& bytes, const CarvedCheckLimits& limits)
      : bytes_(bytes), deadline_(limits.time), budget_(limits.inflateBytes), directoryBytes_(limits.directoryBytes) {}

  CarvedCheck Run() {
    const uint64_t size = bytes_.Size();
    std::string tail;
    const uint64_t from = size > kPdfTail ? size - kPdfTail : 0;
    if (!ReadSome(bytes_, from, kPdfTail, tail)) return CarvedCheck::Unchecked;
    const size_t at = tail.rfind("startxref");
    if (at == std::string::npos) return CarvedCheck::Damaged;
    size_t i = at + 9;
    uint64_t section = 0;
    if (!Number(tail, i, section) || section >= size) return CarvedCheck::Damaged;
    // The sections newest first: an object's newest entry is the one that counts.
    std::set<uint64_t> seen;
    while (section != 0 || seen.empty()) {
      if (!seen.insert(section).second || seen.size() > kMaxSections) break;
      uint64_t previous = 0;
      const CarvedCheck c = ReadSection(section, previous);
      if (c != CarvedCheck::Whole) return c;
      if (previous == 0 || previous >= size) break;
      section = previous;
    }
    for (const auto& [number, offset] : objects_) {
      if (deadline_.Passed()) return CarvedCheck::Unchecked;
      const CarvedCheck c = CheckObject(number, offset);
      if (c != CarvedCheck::Whole) return c;
    }
    return CarvedCheck::Whole;
  }

 private:
  // Reads the section at `offset` into objects_; `previous` gets its trailer's /Prev.
  CarvedCheck ReadSection(uint64_t offset, uint64_t& previous) {
    std::string text;
    if (!ReadSome(bytes_, offset, 64, text)) return CarvedCheck::Unchecked;
    size_t i = 0;
    if (!Keyword(text, i, "xref")) {
      // A cross-reference stream: its object must be there and its stream whole. Its entries
      // are packed binary rows; they are not followed here.
      size_t after = 0;
      std::string head;
      if (!ObjectAt(bytes_, offset, UINT64_MAX, head, after)) return CarvedCheck::Damaged;
      if (head.find("/XRef") == std::string::npos) return CarvedCheck::Damaged;
      return CheckStream(head, after, offset);
    }
    // The table is read a piece at a time; its rows are 20 bytes.
    uint64_t pos = offset + i;
    for (;;) {
      if (deadline_.Passed()) return CarvedCheck::Unchecked;
      if (!ReadSome(bytes_, pos, 256, text)) return CarvedCheck::Unchecked;
      size_t k = 0;
      if (Keyword(text, k, "trailer")) {
        std::string trailer;
        if (!ReadSome(bytes_, pos + k, 4096, trailer)) return CarvedCheck::Unchecked;
        const size_t prev = FindKey(trailer, "/Prev");
        size_t p = prev;
        if (prev != std::string::npos && !Number(trailer, p, previous)) return CarvedCheck::Damaged;
        return CarvedCheck::Whole;
      }
      uint64_t first = 0, count = 0;
      if (!Number(text, k, first) || !Number(text, k, count)) return CarvedCheck::Damaged;
      k = SkipSpaces(text, k);
      pos += k;
      if (count > kMaxObjects || count * 20 > directoryBytes_ || pos + count * 20 > bytes_.Size())
        return count > kMaxObjects || count * 20 > directoryBytes_ ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
      std::string rows;
      if (!ReadSome(bytes_, pos, static_cast<size_t>(count * 20), rows) || rows.size() != count * 20)
        return CarvedCheck::Unchecked;
      for (uint64_t r = 0; r < count; ++r) {
        const std::string row = rows.substr(static_cast<size_t>(r * 20), 20);
        size_t j = 0;
        uint64_t where = 0, generation = 0;
        if (!Number(row, j, where) || !Number(row, j, generation)) return CarvedCheck::Damaged;
        j = SkipSpaces(row, j);
        if (j >= row.size() || (row[j] != 'n' && row[j] != 'f')) return CarvedCheck::Damaged;
        if (row[j] == 'n' && objects_.size() < kMaxObjects) objects_.emplace(first + r, where);
      }
      pos += count * 20;
    }
  }

  // The position just after `key` where it stands as a whole name in text (a delimiter or
  // space follows it: "/Length1" is another key), or npos.
  static size_t FindKey(const std::string& text, const char* key) {
    const size_t n = std::strlen(key);
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const size_t end = at + n;
      if (end >= text.size() || IsSpace(text[end]) || std::strchr("()<>[]{}/%", text[end])) return end;
    }
    return std::string::npos;
  }

  CarvedCheck CheckObject(uint64_t number, uint64_t offset) {
    std::string text;
    size_t after = 0;
    if (offset >= bytes_.Size() || !ObjectAt(bytes_, offset, number, text, after)) return CarvedCheck::Damaged;
    return CheckStream(text, after, offset);
  }

  // For an object whose text (from `offset`) holds a stream before its "endobj": the stream
  // ends where its /Length says, and a Flate stream inflates to its end.
  CarvedCheck CheckStream(const std::string& text, size_t after, uint64_t offset) {
    const size_t endobj = text.find("endobj", after);
    const size_t stream = text.find("stream", after);
    if (stream == std::string::npos || (endobj != std::string::npos && endobj < stream)) return CarvedCheck::Whole;
    // "stream" in an object whose header fills the whole read is past what is checked.
    const std::string dictionary = text.substr(after, stream - after);
    // The data starts after the line end (CR LF or LF; some writers end the line with CR alone).
    size_t data = stream + 6;
    if (text.compare(data, 2, "\r\n") == 0) data += 2;
    else if (data < text.size() && (text[data] == '\n' || text[data] == '\r')) data += 1;
    else return CarvedCheck::Damaged;
    const size_t key = FindKey(dictionary, "/Length");
    if (key == std::string::npos) return CarvedCheck::Damaged;
    size_t k = key;
    uint64_t length = 0;
    if (!Number(dictionary, k, length)) return CarvedCheck::Damaged;
    size_t r = k;
    uint64_t generation = 0;
    if (Number(dictionary, r, generation) && Keyword(dictionary, r, "R")) {
      const auto held = objects_.find(length);
      std::string value;
      size_t v = 0;
      if (held == objects_.end()) return CarvedCheck::Whole;  // only named through a stream section
      if (!ObjectAt(bytes_, held->second, length, value, v) || !Number(value, v, length)) return CarvedCheck::Damaged;
    }
    const uint64_t start = offset + data;
    if (start > bytes_.Size() || length > bytes_.Size() - start) return CarvedCheck::Damaged;
    std::string close;
    if (!ReadSome(bytes_, start + length, 32, close)) return CarvedCheck::Unchecked;
    size_t c = 0;
    if (!Keyword(close, c, "endstream")) return CarvedCheck::Damaged;
    const size_t filter = FindKey(dictionary, "/Filter");
    if (filter == std::string::npos) return CarvedCheck::Whole;
    size_t f = SkipSpaces(dictionary, filter);
    if (f < dictionary.size() && dictionary[f] == '[') f = SkipSpaces(dictionary, f + 1);
    if (dictionary.compare(f, 12, "/FlateDecode") != 0) return CarvedCheck::Whole;
    // A stream without the zlib header (a writer's raw deflate) is not inflated: readers guess at
    // those, and a hole in it could not be told from the writer's doing.
    uint8_t header[2];
    if (length < 2 || !bytes_.Read(start, header, 2) || (header[0] & 0x0F) != 8 || (header[0] * 256 + header[1]) % 31 != 0)
      return CarvedCheck::Whole;
    switch (InflateSpan(bytes_, start, length, false, budget_, deadline_, nullptr, nullptr)) {
      case Inflated::End:
        return CarvedCheck::Whole;
      case Inflated::Broken:
        return CarvedCheck::Damaged;
      case Inflated::Short:
        break;
      default:
        return CarvedCheck::Unchecked;
    }
    // The bytes ran out first. Some writers leave off the Adler-32 after the data; readers take
    // that, and so does this, where the deflate data itself reaches its end. Data that does not
    // (another file's bytes in the middle of it, read as deflate codes) is damaged.
    switch (InflateSpan(bytes_, start + 2, length - 2, true, budget_, deadline_, nullptr, nullptr)) {
      case Inflated::End:
        return CarvedCheck::Whole;
      case Inflated::Short:
      case Inflated::Broken:
        return CarvedCheck::Damaged;
      default:
        return CarvedCheck::Unchecked;
    }
  }

  ICarvedBytes& bytes_;
  CheckDeadline deadline_;
  uint64_t budget_;
  uint64_t directoryBytes_;
  std::map<uint64_t, uint64_t> objects_;  // number -> offset, from the newest section
};

std::string LowerExtension(const char* name) {
  const char* dot = std::strrchr(name, '.');
  std::string ext = dot ? dot + 1 : "";
  for (char& c : ext) c = static_cast<char>(carve::LowerAscii(static_cast<uint8_t>(c)));
  return ext;
}

}  // namespace

CarvedCheck CheckZipFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits) {
  const CheckDeadline deadline(limits.time);
  const uint64_t size = bytes.Size();
  if (size < kEndBytes) return CarvedCheck::Damaged;
  // The end record is the last thing in the file: its comment runs to the file's end.
  const uint64_t tailBytes = std::min<uint64_t>(size, kEndBytes + kMaxComment);
  std::vector<uint8_t> tail(static_cast<size_t>(tailBytes));
  if (!bytes.Read(size - tailBytes, tail.data(), tail.size())) return CarvedCheck::Unchecked;
  size_t end = SIZE_MAX;
  for (size_t i = tail.size() - kEndBytes + 1; i-- > 0;) {
    if (Le32(tail.data() + i) == kEnd && i + kEndBytes + Le16(tail.data() + i + 20) == tail.size()) {
      end = i;
      break;
    }
  }
  if (end == SIZE_MAX) return CarvedCheck::Damaged;
  const uint8_t* e = tail.data() + end;
  const uint64_t endAt = size - tailBytes + end;
  uint64_t entries = Le16(e + 10), directorySize = Le32(e + 12), directoryAt = Le32(e + 16);
  if (entries == 0xFFFF || directorySize == 0xFFFFFFFF || directoryAt == 0xFFFFFFFF) {
    uint8_t locator[20], record[56];
    if (endAt < 20 || !bytes.Read(endAt - 20, locator, 20) || Le32(locator) != kLocator64) return CarvedCheck::Damaged;
    const uint64_t recordAt = Le64(locator + 8);
    if (recordAt > size || size - recordAt < 56 || !bytes.Read(recordAt, record, 56) || Le32(record) != kEnd64)
      return CarvedCheck::Damaged;
    entries = Le64(record + 32);
    directorySize = Le64(record + 40);
    directoryAt = Le64(record + 48);
  }
  if (directoryAt > endAt || directorySize > endAt - directoryAt) return CarvedCheck::Damaged;
  if (directorySize > limits.directoryBytes) return CarvedCheck::Unchecked;
  std::vector<uint8_t> directory(static_cast<size_t>(directorySize));
  if (!bytes.Read(directoryAt, directory.data(), directory.size())) return CarvedCheck::Unchecked;
  uint64_t budget = limits.inflateBytes;
  size_t at = 0;
  for (uint64_t n = 0; n < entries; ++n) {
    if (deadline.Passed()) return CarvedCheck::Unchecked;
    if (directory.size() - at < 46) return CarvedCheck::Damaged;
    const uint8_t* h = directory.data() + at;
    if (Le32(h) != kCentral) return CarvedCheck::Damaged;
    const size_t nameLength = Le16(h + 28), extraLength = Le16(h + 30), commentLength = Le16(h + 32);
    const size_t length = 46 + nameLength + extraLength + commentLength;
    if (directory.size() - at < length) return CarvedCheck::Damaged;
    ZipEntry entry;
    entry.flags = Le16(h + 8);
    entry.method = Le16(h + 10);
    entry.crc = Le32(h + 16);
    entry.compressed = Le32(h + 20);
    entry.original = Le32(h + 24);
    entry.local = Le32(h + 42);
    if (!ReadZip64Extra(h + 46 + nameLength, extraLength, entry, entry.original == 0xFFFFFFFF,
                        entry.compressed == 0xFFFFFFFF, entry.local == 0xFFFFFFFF))
      return CarvedCheck::Damaged;
    const CarvedCheck c = CheckZipEntry(bytes, entry, budget, deadline);
    if (c != CarvedCheck::Whole) return c;
    at += length;
  }
  return CarvedCheck::Whole;
}

CarvedCheck CheckPdfFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits) {
  return PdfCheck(bytes, limits).Run();
}

// ---------------- gzip ----------------
// Members back to back to the file's end: 1F 8B 08, flags (2 header CRC, 4 extra field, 8 name,
// 16 comment), six bytes more; the extra field (u16 length first), the name and the comment
// (each ending in a zero byte) and the u16 header CRC as the flags say; the deflate stream; the
// CRC-32 and the size mod 2^32 of the data.

CarvedCheck CheckGzipFile(ICarvedBytes& bytes, const CarvedCheckLimits& limits) {
  const CheckDeadline deadline(limits.time);
  carvecheck::WindowReader r(bytes);
  uint64_t budget = limits.inflateBytes;
  uint64_t at = 0;
  do {
    const uint8_t* h = r.Get(at, 10);
    if (!h) return r.Failed() ? CarvedCheck::Unchecked : CarvedCheck::Damaged;
    if (h[0] != 0x1F || h[1] != 0x8B || h[2] != 8 || (h[3] & 0xE0)) return CarvedCheck::Damaged;
    const uint8_t flags = h[3];
    uint64_t pos = at + 10;
    if (flags & 4) {
      const uint8_t* x = r.Get(pos, 2);
      if (!x) return CarvedCheck::Damaged;
      pos += 2 + uint64_t{Le16(x)};
    }
    for (const uint8_t text : {uint8_t{8}, uint8_t{16}}) {
      if (!(flags & text)) continue;
      uint8_t b = 1;
      for (uint64_t n = 0; b != 0; ++pos, ++n)
        if (n > kMaxComment || !r.Byte(pos, b)) return CarvedCheck::Damaged;
    }
    if (flags & 2) pos += 2;
    if (pos > r.Size()) return CarvedCheck::Damaged;
    uint64_t produced = 0, consumed = 0;
    uint32_t crc = 0;
    switch (InflateSpan(bytes, pos, r.Size() - pos, true, budget, deadline, &produced, &crc, &consumed)) {
      case Inflated::End:
        break;
      case Inflated::Short:
      case Inflated::Broken:
        return CarvedCheck::Damaged;
      default:
        return CarvedCheck::Unchecked;
    }
    const uint8_t* t = r.Get(pos + consumed, 8);
    if (!t || Le32(t) != crc || Le32(t + 4) != static_cast<uint32_t>(produced)) return CarvedCheck::Damaged;
    at = pos + consumed + 8;
  } while (at < r.Size());
  return CarvedCheck::Whole;
}

CarvedCheck CheckCarvedFileContent(const char* name, ICarvedBytes& bytes) {
  if (!name) return CarvedCheck::Unchecked;
  const std::string ext = LowerExtension(name);
  uint8_t head[8] = {};
  if (bytes.Size() < sizeof head || !bytes.Read(0, head, sizeof head)) return CarvedCheck::Unchecked;
  const CarvedCheckLimits limits;
  if (ext == "jpg" && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return CheckJpegFile(bytes, limits);
  if ((ext == "zip" || ext == "docx" || ext == "xlsx" || ext == "pptx" || ext == "cdr") && Le32(head) == kLocal)
    return CheckZipFile(bytes, limits);
  if ((ext == "pdf" || ext == "ai") && std::memcmp(head, "%PDF-", 5) == 0) return CheckPdfFile(bytes, limits);
  if (ext == "gz" && head[0] == 0x1F && head[1] == 0x8B) return CheckGzipFile(bytes, limits);
  if (ext == "png" && head[0] == 0x89 && std::memcmp(head + 1, "PNG", 3) == 0) return CheckPngFile(bytes, limits);
  if (ext == "gif" && std::memcmp(head, "GIF8", 4) == 0) return CheckGifFile(bytes, limits);
  if ((ext == "tif" || ext == "nef") && (std::memcmp(head, "II*", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
    return CheckTiffFile(bytes, limits);
  if (ext == "mp3") return CheckMpegAudioFile(bytes, limits);
  if (ext == "mp4" || ext == "mov" || ext == "3gp") return CheckMovieFile(bytes, limits);
  return CarvedCheck::Unchecked;
}
