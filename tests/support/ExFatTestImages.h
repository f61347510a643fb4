#pragma once
// Hand-made exFAT structures for the parser and search tests: a boot sector builder, directory
// entries and whole entry sets (with their checksums), for what no formatting tool makes.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace exfattest {

using Bytes = std::vector<uint8_t>;

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct BootParams {
  uint8_t sectorShift = 9;
  uint8_t clusterShift = 3;  // 4 KiB clusters on 512-byte sectors
  uint8_t fats = 1;
  uint64_t volumeLength = 131072;  // 64 MiB of 512-byte sectors
  uint32_t fatOffset = 2048;
  uint32_t fatLength = 128;
  uint32_t heapOffset = 4096;
  uint32_t clusterCount = 15872;
  uint32_t rootCluster = 4;
};

// Sector 0 of an exFAT volume, sized to its sector (at least 512 bytes).
inline Bytes MakeBootSector(const BootParams& b) {
  Bytes s(size_t{1} << (b.sectorShift < 9 || b.sectorShift > 12 ? 9 : b.sectorShift), 0);
  s[0] = 0xEB; s[1] = 0x76; s[2] = 0x90;        // jump
  std::memcpy(&s[3], "EXFAT   ", 8);              // file-system name
  Put64(&s[72], b.volumeLength);                  // VolumeLength
  Put32(&s[80], b.fatOffset);                     // FatOffset
  Put32(&s[84], b.fatLength);                     // FatLength
  Put32(&s[88], b.heapOffset);                    // ClusterHeapOffset
  Put32(&s[92], b.clusterCount);                  // ClusterCount
  Put32(&s[96], b.rootCluster);                   // FirstClusterOfRootDirectory
  Put32(&s[100], 0x12345678);                     // serial (not read)
  Put16(&s[104], 0x0100);                         // revision 1.00
  s[108] = b.sectorShift;                         // BytesPerSectorShift
  s[109] = b.clusterShift;                        // SectorsPerClusterShift
  s[110] = b.fats;                                // NumberOfFats
  s[111] = 0x80;                                  // drive select
  s[510] = 0x55; s[511] = 0xAA;                   // signature
  return s;
}

// exFAT timestamp of a local wall-clock time.
inline uint32_t Stamp(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<uint32_t>(((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s / 2));
}
inline constexpr uint32_t kStamp = (44u << 25) | (5u << 21) | (17u << 16) | (10u << 11) | (20u << 5) | 15u;

struct FileFields {
  bool inUse = true;
  uint8_t secondaries = 2;
  uint16_t attributes = 0x20;
  uint32_t created = kStamp, modified = kStamp, accessed = kStamp;
  uint8_t created10ms = 0, modified10ms = 0;
  uint8_t createdOffset = 0, modifiedOffset = 0, accessedOffset = 0;
};

inline Bytes FileEntry(const FileFields& f) {
  Bytes e(32, 0);
  e[0] = f.inUse ? 0x85 : 0x05;
  e[1] = f.secondaries;                           // SecondaryCount
  Put16(&e[4], f.attributes);                     // FileAttributes
  Put32(&e[8], f.created);                        // CreateTimestamp
  Put32(&e[12], f.modified);                      // LastModifiedTimestamp
  Put32(&e[16], f.accessed);                      // LastAccessedTimestamp
  e[20] = f.created10ms;
  e[21] = f.modified10ms;
  e[22] = f.createdOffset;
  e[23] = f.modifiedOffset;
  e[24] = f.accessedOffset;
  return e;
}

struct StreamFields {
  bool inUse = true;
  bool noFatChain = false;
  uint8_t nameLength = 0;
  uint32_t firstCluster = 5;
  uint64_t dataLength = 100;
  uint64_t validLength = 100;
};

inline Bytes StreamEntry(const StreamFields& s) {
  Bytes e(32, 0);
  e[0] = s.inUse ? 0xC0 : 0x40;
  e[1] = static_cast<uint8_t>(0x01 | (s.noFatChain ? 0x02 : 0));  // GeneralSecondaryFlags
  e[3] = s.nameLength;                                            // NameLength
  Put64(&e[8], s.validLength);                                    // ValidDataLength
  Put32(&e[20], s.firstCluster);                                  // FirstCluster
  Put64(&e[24], s.dataLength);                                    // DataLength
  return e;
}

// One name entry with up to 15 units (the rest 0).
inline Bytes NameEntry(const std::u16string& units, bool inUse = true) {
  Bytes e(32, 0);
  e[0] = inUse ? 0xC1 : 0x41;
  for (size_t i = 0; i < units.size() && i < 15; ++i) Put16(&e[2 + 2 * i], units[i]);
  return e;
}

inline Bytes LabelEntry(const std::u16string& label, bool present = true) {
  Bytes e(32, 0);
  e[0] = present ? 0x83 : 0x03;
  e[1] = static_cast<uint8_t>(label.size());  // CharacterCount
  for (size_t i = 0; i < label.size() && i < 15; ++i) Put16(&e[2 + 2 * i], label[i]);
  return e;
}

inline Bytes TableEntry(uint8_t type, uint32_t firstCluster, uint64_t length) {
  Bytes e(32, 0);
  e[0] = type;  // 0x81 bitmap, 0x82 up-case
  Put32(&e[20], firstCluster);
  Put64(&e[24], length);
  return e;
}

// The exFAT set checksum (bytes 2 and 3 skipped).
inline uint16_t SetChecksum(const Bytes& set) {
  uint16_t sum = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
  }
  return sum;
}

// A whole set: file, stream and as many name entries as the name needs, checksum computed
// while in use; deleting clears bit 7 of every type afterwards, as a file system does.
inline Bytes EntrySet(const std::u16string& name, FileFields f = {}, StreamFields s = {}) {
  const bool inUse = f.inUse;
  f.inUse = s.inUse = true;
  const size_t names = name.empty() ? 1 : (name.size() + 14) / 15;
  f.secondaries = static_cast<uint8_t>(1 + names);
  s.nameLength = static_cast<uint8_t>(name.size());
  Bytes set = FileEntry(f);
  Bytes st = StreamEntry(s);
  set.insert(set.end(), st.begin(), st.end());
  for (size_t i = 0; i < names; ++i) {
    Bytes n = NameEntry(name.substr(i * 15, 15));
    set.insert(set.end(), n.begin(), n.end());
  }
  Put16(&set[2], SetChecksum(set));
  if (!inUse)
    for (size_t i = 0; i < set.size(); i += 32) set[i] &= 0x7F;
  return set;
}

// The set with its checksum made again after an edit, over its in-use form (a deleted set keeps
// the sum it had while in use).
inline Bytes Resealed(Bytes set) {
  Bytes live = set;
  for (size_t i = 0; i < live.size(); i += 32) live[i] |= 0x80;
  Put16(&set[2], SetChecksum(live));
  return set;
}

// The reserved bytes Windows writes in sound sets: file entry bytes 6-7 (0x8000), stream byte 2
// (set for the ".PFILE" twins of encrypted files) and stream bytes 6-7 (0x0001); checksum made
// again.
inline Bytes AsWindowsWrites(Bytes set, uint8_t streamByte2 = 0x05) {
  set[7] = 0x80;
  set[32 + 2] = streamByte2;
  set[32 + 6] = 0x01;
  return Resealed(std::move(set));
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A small exFAT volume in memory: boot sector, first FAT, cluster heap. The default geometry has
// 512-byte sectors, 1 KiB clusters (32 entries), a FAT of 1024 entries at sector 16, the heap
// at sector 32 with 100 clusters, and the root directory at cluster 4.
struct VolumeImage {
  BootParams boot;
  Bytes bytes;

  static BootParams SmallGeometry() {
    BootParams b;
    b.sectorShift = 9;
    b.clusterShift = 1;
    b.fatOffset = 16;
    b.fatLength = 8;
    b.heapOffset = 32;
    b.clusterCount = 100;
    b.volumeLength = 32 + 200;
    b.rootCluster = 4;
    return b;
  }
  explicit VolumeImage(const BootParams& b = SmallGeometry()) : boot(b) {
    bytes.assign(static_cast<size_t>(b.volumeLength) << b.sectorShift, 0);
    const Bytes sector = MakeBootSector(b);
    std::memcpy(bytes.data(), sector.data(), sector.size());
    Fat(0, 0xFFFFFFF8);
    Fat(1, 0xFFFFFFFF);
  }
  size_t SectorBytes() const { return size_t{1} << boot.sectorShift; }
  size_t ClusterBytes() const { return SectorBytes() << boot.clusterShift; }
  uint64_t ClusterSector(uint32_t cluster) const {
    return boot.heapOffset + (static_cast<uint64_t>(cluster - 2) << boot.clusterShift);
  }
  void Fat(uint32_t cluster, uint32_t value) {
    Put32(&bytes[(static_cast<size_t>(boot.fatOffset) << boot.sectorShift) + 4 * static_cast<size_t>(cluster)], value);
  }
  // Links the clusters in order; the last ends the chain.
  void Chain(std::initializer_list<uint32_t> clusters) {
    const uint32_t* c = clusters.begin();
    for (size_t i = 0; i < clusters.size(); ++i) Fat(c[i], i + 1 < clusters.size() ? c[i + 1] : 0xFFFFFFFF);
  }
  // Writes bytes at an offset into the heap from a cluster on (spilling into the next ones).
  void Put(uint32_t cluster, size_t offset, const Bytes& data) {
    std::memcpy(&bytes[(ClusterSector(cluster) << boot.sectorShift) + offset], data.data(), data.size());
  }
};

inline FileFields Folder(bool inUse = true) {
  FileFields f;
  f.inUse = inUse;
  f.attributes = 0x10;
  return f;
}
inline StreamFields Data(uint32_t firstCluster, uint64_t length, bool noFatChain = false) {
  StreamFields s;
  s.firstCluster = firstCluster;
  s.dataLength = s.validLength = length;
  s.noFatChain = noFatChain;
  return s;
}

}  // namespace exfattest
