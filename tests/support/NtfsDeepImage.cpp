/*
 * Builds single NTFS structures as byte vectors in their on-disk layout, which a test then writes
 * to chosen sectors with Put. File and folder records go through NtfsRecordBuilder, with their
 * runs encoded by Pairs, while log pages and index blocks are laid out here by offset. Those pages
 * end with Protect, which has to run last because it moves words out of the filled page. The
 * static builders touch no image, so the positions they are given must agree with where the test
 * puts things.
 */
#include "tests/support/NtfsDeepImage.h"

#include <cstring>
#include <stdexcept>

#include "tests/support/NtfsRecordBuilder.h"

namespace testsupport {

namespace {

// Puts the sequence number at the end of each 512-byte stride, keeping the words it covers in
// the array at `offset`.
void Protect(std::vector<uint8_t>& page, size_t offset, uint16_t sequence, int strides) {
  PutLe(page, offset, sequence, 2);
  for (int i = 0; i < strides; ++i) {
    // Stride 0 saves bytes 510 and 511 at offset + 2 and + 3; stride 7 saves the pair at 4094.
    // With 8 strides the array holds the sequence number and 8 words, the 9 that callers store at
    // byte 6.
    const size_t end = static_cast<size_t>(i + 1) * 512 - 2;
    page[offset + 2 + 2 * i] = page[end];
    page[offset + 3 + 2 * i] = page[end + 1];
    PutLe(page, end, sequence, 2);
  }
}

std::vector<uint8_t> FileNameValue(uint64_t parent, const std::u16string& name, uint32_t flags = 0x20) {
  std::vector<uint8_t> v(66 + 2 * name.size(), 0);
  // A file reference holds the record number in its low 48 bits and a sequence number, here 1, in
  // the top 16.
  PutLe(v, 0, parent | (uint64_t{1} << 48), 8);
  PutLe(v, 56, flags, 4);
  v[64] = static_cast<uint8_t>(name.size());
  v[65] = 1;
  for (size_t i = 0; i < name.size(); ++i) PutLe(v, 66 + 2 * i, name[i], 2);
  return v;
}

}  // namespace

NtfsDeepImage::NtfsDeepImage(uint64_t sectors, int sectorSize)
    : bytes_(static_cast<size_t>(sectors) * static_cast<size_t>(sectorSize), 0), sectorSize_(sectorSize) {}

void NtfsDeepImage::Put(uint64_t sector, const std::vector<uint8_t>& data) {
  const size_t at = static_cast<size_t>(sector) * static_cast<size_t>(sectorSize_);
  if (at + data.size() > bytes_.size()) throw std::out_of_range("NtfsDeepImage::Put past the end");
  std::memcpy(bytes_.data() + at, data.data(), data.size());
}

std::vector<uint8_t> NtfsDeepImage::BootSector(uint64_t totalSectors, uint8_t sectorsPerCluster, uint64_t serial,
                                               uint64_t mftLcn, uint64_t mirrLcn, uint16_t bytesPerSector) {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB;
  s[1] = 0x52;
  s[2] = 0x90;
  std::memcpy(s.data() + 3, "NTFS    ", 8);
  PutLe(s, 11, bytesPerSector, 2);
  s[13] = sectorsPerCluster;
  s[21] = 0xF8;
  PutLe(s, 40, totalSectors, 8);
  PutLe(s, 48, mftLcn, 8);
  PutLe(s, 56, mirrLcn, 8);
  // Read as a signed byte this is -10, and a negative value means 2 to the power 10 bytes.
  s[64] = 0xF6;  // 1024-byte records
  s[68] = 1;
  PutLe(s, 72, serial, 8);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

std::vector<uint8_t> NtfsDeepImage::RestartPage(uint16_t sequence) {
  std::vector<uint8_t> p(4096, 0);
  std::memcpy(p.data(), "RSTR", 4);
  PutLe(p, 4, 30, 2);
  PutLe(p, 6, 9, 2);
  const char16_t ntfs[] = u"NTFS";
  for (int i = 0; i < 4; ++i) PutLe(p, 144 + 2 * i, ntfs[i], 2);
  Protect(p, 30, sequence, 8);
  return p;
}

std::vector<uint8_t> NtfsDeepImage::LogPage(uint16_t sequence) {
  std::vector<uint8_t> p(4096, 0x11);
  std::memcpy(p.data(), "RCRD", 4);
  PutLe(p, 4, 40, 2);
  PutLe(p, 6, 9, 2);
  Protect(p, 40, sequence, 8);
  return p;
}

std::vector<uint8_t> NtfsDeepImage::IndexBlock(uint64_t parent, int64_t vcn, const std::vector<std::u16string>& names,
                                               uint16_t sequence) {
  std::vector<uint8_t> b(4096, 0);
  std::memcpy(b.data(), "INDX", 4);
  PutLe(b, 4, 40, 2);  // update sequence at 40, 9 entries
  PutLe(b, 6, 9, 2);
  PutLe(b, 8, 0x1234, 8);
  PutLe(b, 16, static_cast<uint64_t>(vcn), 8);
  const uint32_t entriesOffset = 40;  // from 24: the entries start at 64
  const uint32_t allocated = 4096 - 24;
  // The names must leave room for the 16-byte closing entry before the page ends at 4096.
  size_t pos = 24 + entriesOffset;
  uint64_t record = 64;
  for (const std::u16string& name : names) {
    const std::vector<uint8_t> key = FileNameValue(parent, name);
    // Rounded up to 8 bytes: "a.txt" has a key of 66 + 10 = 76 bytes, and 16 + 76 = 92 becomes 96.
    const size_t length = (16 + key.size() + 7) / 8 * 8;
    PutLe(b, pos, record++ | (uint64_t{1} << 48), 8);
    PutLe(b, pos + 8, length, 2);
    PutLe(b, pos + 10, key.size(), 2);
    PutLe(b, pos + 12, 0, 4);
    std::memcpy(b.data() + pos + 16, key.data(), key.size());
    pos += length;
  }
  PutLe(b, pos + 8, 16, 2);  // the last entry
  PutLe(b, pos + 12, 2, 4);
  pos += 16;
  PutLe(b, 24, entriesOffset, 4);
  // Counted from the index header at 24: after one 96-byte entry pos is 64 + 96 + 16 = 176, so 152
  // is stored.
  PutLe(b, 28, static_cast<uint32_t>(pos - 24), 4);
  PutLe(b, 32, allocated, 4);
  Protect(b, 40, sequence, 8);
  return b;
}

std::vector<uint8_t> NtfsDeepImage::Pairs(int64_t lcn, int64_t length) {
  // The shortest fields, as NTFS writes them: the length unsigned, the LCN signed.
  auto bytesOf = [](int64_t v, bool isSigned) {
    // The signed form goes on until the top bit of the last byte shows the sign: 200 gives C8 00,
    // since C8 alone would read back as -56. A length must not be negative, as the shift would
    // settle at -1 and the loop would not end.
    std::vector<uint8_t> out;
    do {
      out.push_back(static_cast<uint8_t>(v & 0xFF));
      v >>= 8;
    } while (isSigned ? !((v == 0 && !(out.back() & 0x80)) || (v == -1 && (out.back() & 0x80))) : v != 0);
    return out;
  };
  const std::vector<uint8_t> len = bytesOf(length, false);
  const std::vector<uint8_t> off = bytesOf(lcn, true);
  // The low half is the size of the length field, the high half that of the LCN field. Pairs(200,
  // 5) gives 21 05 C8 00 and the closing 00.
  std::vector<uint8_t> p{static_cast<uint8_t>(len.size() | off.size() << 4)};
  p.insert(p.end(), len.begin(), len.end());
  p.insert(p.end(), off.begin(), off.end());
  p.push_back(0);
  return p;
}

std::vector<uint8_t> NtfsDeepImage::SystemFile(const std::u16string& name, uint32_t number, int64_t lcn,
                                               int64_t clusters, int64_t dataSize, size_t recordSize) {
  NtfsRecordBuilder b(recordSize);
  b.RecordNumber(number).StandardInformation(0, 0x06).FileName(5, name, 3, dataSize, 0x06);
  // The allocated size assumes 4096-byte clusters: 3 clusters give last VCN 2 and 12288 bytes.
  b.NonResident(0x80, Pairs(lcn, clusters), 0, clusters - 1, clusters * 512 * 8, dataSize, dataSize);
  return b.Build();
}

std::vector<uint8_t> NtfsDeepImage::PlainFile(const std::u16string& name, uint32_t number, uint64_t parent,
                                              int64_t lcn, int64_t clusters, int64_t dataSize, bool inUse) {
  NtfsRecordBuilder b;
  b.Flags(inUse ? 1 : 0).RecordNumber(number).StandardInformation(0).FileName(parent, name, 1, dataSize);
  // Resident content sits inside the record, so dataSize has to be small enough for it, and lcn is
  // not used.
  if (clusters == 0)
    b.Resident(0x80, std::vector<uint8_t>(static_cast<size_t>(dataSize), 0x41));
  else
    b.NonResident(0x80, Pairs(lcn, clusters), 0, clusters - 1, clusters * 4096, dataSize, dataSize);
  return b.Build();
}

std::vector<uint8_t> NtfsDeepImage::FolderWithIndex(const std::u16string& name, uint32_t number, uint64_t parent,
                                                    int64_t lcn, int64_t clusters, int64_t indexBytes) {
  // $INDEX_ROOT: root header (16), index header (16), one entry naming the folder as parent, the
  // last entry.
  const std::vector<uint8_t> key = FileNameValue(number, u"x.txt");
  const size_t entry = (16 + key.size() + 7) / 8 * 8;
  // For x.txt the entry takes 96 bytes and the whole value 32 + 96 + 16 = 144; the index lengths
  // below count from byte 16 and so are 128.
  std::vector<uint8_t> root(32 + entry + 16, 0);
  PutLe(root, 0, 0x30, 4);
  PutLe(root, 4, 1, 4);
  PutLe(root, 8, 4096, 4);
  PutLe(root, 12, 1, 4);
  PutLe(root, 16, 16, 4);                  // entries offset from the index header
  PutLe(root, 20, 16 + entry + 16, 4);     // index length
  PutLe(root, 24, 16 + entry + 16, 4);
  PutLe(root, 32 + 8, entry, 2);
  PutLe(root, 32 + 10, key.size(), 2);
  std::memcpy(root.data() + 32 + 16, key.data(), key.size());
  PutLe(root, 32 + entry + 8, 16, 2);
  PutLe(root, 32 + entry + 12, 2, 4);
  NtfsRecordBuilder b;
  // Bit 0 marks the record as in use and bit 1 as a folder.
  b.Flags(3).RecordNumber(number).StandardInformation(0).FileName(parent, name, 1, 0, 0x10000000);
  b.Resident(0x90, root, u"$I30");
  b.NonResident(0xA0, Pairs(lcn, clusters), 0, clusters - 1, clusters * 4096, indexBytes, indexBytes, 0, u"$I30");
  return b.Build();
}

}  // namespace testsupport
