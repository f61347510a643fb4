#pragma once
// Hand-made FAT structures for the parser and walker tests: a boot sector builder, directory
// entries and long-name runs, and a small in-memory FAT volume.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fattest {

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct BootParams {
  int type = 1;                 // 0 FAT12, 1 FAT16, 2 FAT32
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 4;
  uint16_t reserved = 1;
  uint8_t fats = 2;
  uint16_t rootEntries = 512;
  uint32_t totalSectors = 65536;
  uint32_t sectorsPerFat = 64;
  uint32_t rootCluster = 2;
};

// A boot sector of the given kind; FAT16/FAT12 put the total in the 16-bit field when it fits.
inline std::vector<uint8_t> MakeBootSector(const BootParams& b) {
  std::vector<uint8_t> s(512, 0);
  s[0] = 0xEB; s[1] = 0x3C; s[2] = 0x90;              // jump
  std::memcpy(&s[3], "mkfs.fat", 8);                   // OEM name
  Put16(&s[11], b.bytesPerSector);                     // bytes per sector
  s[13] = b.sectorsPerCluster;                         // sectors per cluster
  Put16(&s[14], b.reserved);                           // reserved sectors
  s[16] = b.fats;                                      // number of FATs
  s[21] = 0xF8;                                        // media
  if (b.type == 2) {
    Put32(&s[32], b.totalSectors);                     // total sectors (32-bit)
    Put32(&s[36], b.sectorsPerFat);                    // sectors per FAT (FAT32)
    Put32(&s[44], b.rootCluster);                      // root cluster
    std::memcpy(&s[82], "FAT32   ", 8);                // type text
  } else {
    Put16(&s[17], b.rootEntries);                      // root-directory entries
    if (b.totalSectors < 0x10000) Put16(&s[19], static_cast<uint16_t>(b.totalSectors));
    else Put32(&s[32], b.totalSectors);
    Put16(&s[22], static_cast<uint16_t>(b.sectorsPerFat));  // sectors per FAT
    std::memcpy(&s[54], b.type == 0 ? "FAT12   " : "FAT16   ", 8);
  }
  s[510] = 0x55; s[511] = 0xAA;                        // signature
  return s;
}

// DOS date and time words.
inline uint16_t DosDate(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
inline uint16_t DosTime(int h, int mi, int s) { return static_cast<uint16_t>((h << 11) | (mi << 5) | (s / 2)); }

struct Entry {
  std::string name83 = "FILE    TXT";  // 11 bytes as stored
  uint8_t attr = 0x20;
  uint32_t cluster = 0;
  uint32_t size = 0;
  uint16_t cdate = DosDate(2021, 6, 15), ctime = DosTime(10, 20, 30);
  uint16_t mdate = DosDate(2021, 6, 15), mtime = DosTime(10, 20, 30);
  uint16_t adate = DosDate(2021, 6, 15);
  bool deleted = false;
};

inline std::vector<uint8_t> MakeEntry(const Entry& e) {
  std::vector<uint8_t> b(32, 0);
  std::string n = e.name83;
  n.resize(11, ' ');
  std::memcpy(b.data(), n.data(), 11);
  if (e.deleted) b[0] = 0xE5;
  b[11] = e.attr;
  Put16(&b[14], e.ctime);
  Put16(&b[16], e.cdate);
  Put16(&b[18], e.adate);
  Put16(&b[20], static_cast<uint16_t>(e.cluster >> 16));
  Put16(&b[22], e.mtime);
  Put16(&b[24], e.mdate);
  Put16(&b[26], static_cast<uint16_t>(e.cluster));
  Put32(&b[28], e.size);
  return b;
}

// The checksum long-name entries carry of their 8.3 name (11 bytes as stored, before deletion).
inline uint8_t ShortNameSum(const std::string& name83) {
  std::string n = name83;
  n.resize(11, ' ');
  uint8_t sum = 0;
  for (char c : n) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
  return sum;
}

// Long-name entries for the UTF-16 text, in disk order (last part first), each 13 units, with
// the checksum of the 8.3 name they belong to.
inline std::vector<uint8_t> MakeLongName(const std::u16string& text, bool deleted = false,
                                         const std::string& name83 = "FILE    TXT") {
  size_t parts = (text.size() + 12) / 13;
  std::vector<uint8_t> out;
  static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t p = parts; p-- > 0;) {
    std::vector<uint8_t> b(32, 0);
    b[0] = deleted ? 0xE5 : static_cast<uint8_t>((p + 1) | (p + 1 == parts ? 0x40 : 0));
    b[11] = 0x0F;
    b[13] = ShortNameSum(name83);
    for (size_t i = 0; i < 13; ++i) {
      size_t idx = p * 13 + i;
      uint16_t u = idx < text.size() ? text[idx] : (idx == text.size() ? 0 : 0xFFFF);
      Put16(&b[kOffsets[i]], u);
    }
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& what) { to.insert(to.end(), what.begin(), what.end()); }

}  // namespace fattest
