/*
 * Generates the contents of two NTFS system files, $AttrDef and $UpCase, from compact constant
 * tables, without reading a volume. The full images are built on the first call and kept in
 * function-local statics, so later calls return the same pointer and callers must not free it. The
 * upper-case mapping is expanded once into 16-bit units, which UpCaseOf looks up directly and
 * UpCaseImage lays out as bytes.
 */
#include "fs/ntfs/NTFSSystemImages.h"

#include <array>
#include <cstring>

namespace {

struct AttrDefEntry {
  const char* name;
  uint32_t type;
  uint32_t flags;
  int64_t minimum;
  // -1 stands for no upper limit and is stored as eight 0xFF bytes.
  int64_t maximum;
};

constexpr AttrDefEntry kAttrDef[15] = {
    {"$STANDARD_INFORMATION", 0x10, 0x40, 48, 72},
    {"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {"$FILE_NAME", 0x30, 0x42, 68, 578},
    {"$OBJECT_ID", 0x40, 0x40, 0, 256},
    {"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},
    {"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {"$DATA", 0x80, 0, 0, -1},
    {"$INDEX_ROOT", 0x90, 0x40, 0, -1},
    {"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {"$BITMAP", 0xB0, 0x80, 0, -1},
    {"$REPARSE_POINT", 0xC0, 0x80, 0, 16384},
    {"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {"$EA", 0xE0, 0, 0, 65536},
    {"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 65536},
};

// Stores the lowest byte first on any host: 0x1234 in 2 bytes becomes 34 12. At most 8 bytes may
// be asked for, the width of the shifted value.
void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each entry takes 160 bytes. What isn't written stays zero from the initialiser, including bytes
// 132 to 139 of an entry and the space after the fifteenth, so the image has to hold at least 2400
// bytes.
std::array<uint8_t, kAttrDefImageBytes> BuildAttrDef() {
  std::array<uint8_t, kAttrDefImageBytes> image{};
  for (size_t i = 0; i < 15; ++i) {
    uint8_t* e = image.data() + i * 160;
    const char* name = kAttrDef[i].name;
    // The terminator isn't copied; the zeros already there end the name. The longest one, 22
    // characters, fills 44 of the 128 bytes before the type.
    for (size_t c = 0; name[c]; ++c) Put(e + 2 * c, static_cast<uint8_t>(name[c]), 2);
    Put(e + 128, kAttrDef[i].type, 4);
    Put(e + 140, kAttrDef[i].flags, 4);
    Put(e + 144, static_cast<uint64_t>(kAttrDef[i].minimum), 8);
    Put(e + 152, static_cast<uint64_t>(kAttrDef[i].maximum), 8);
  }
  return image;
}

// The table NTFS 3.1 volumes formatted by Windows XP carry: ranges moved by a fixed distance,
// alternating lower/upper pairs, and single entries.
struct ShiftRange {
  uint16_t first, end;  // [first, end)
  int delta;
};
// With the end exclusive, 0x00F7 (the division sign) falls between two ranges and stays itself,
// and 0x00FF is left to kSingles because its upper case is 0x0178.
constexpr ShiftRange kShifted[] = {
    {0x0061, 0x007B, -32},  {0x00E0, 0x00F7, -32},  {0x00F8, 0x00FF, -32},  {0x0256, 0x0258, -205},
    {0x028A, 0x028C, -217}, {0x03AC, 0x03AD, -38},  {0x03AD, 0x03B0, -37},  {0x03B1, 0x03C2, -32},
    {0x03C2, 0x03C3, -31},  {0x03C3, 0x03CC, -32},  {0x03CC, 0x03CD, -64},  {0x03CD, 0x03CF, -63},
    {0x0430, 0x0450, -32},  {0x0451, 0x045D, -80},  {0x045E, 0x0460, -80},  {0x0561, 0x0587, -48},
    {0x1F00, 0x1F08, 8},    {0x1F10, 0x1F16, 8},    {0x1F20, 0x1F28, 8},    {0x1F30, 0x1F38, 8},
    {0x1F40, 0x1F46, 8},    {0x1F51, 0x1F52, 8},    {0x1F53, 0x1F54, 8},    {0x1F55, 0x1F56, 8},
    {0x1F57, 0x1F58, 8},    {0x1F60, 0x1F68, 8},    {0x1F70, 0x1F72, 74},   {0x1F72, 0x1F76, 86},
    {0x1F76, 0x1F78, 100},  {0x1F78, 0x1F7A, 128},  {0x1F7A, 0x1F7C, 112},  {0x1F7C, 0x1F7E, 126},
    {0x1FB0, 0x1FB2, 8},    {0x1FD0, 0x1FD2, 8},    {0x1FE0, 0x1FE2, 8},    {0x1FE5, 0x1FE6, 7},
    {0x2170, 0x2180, -16},  {0x24D0, 0x24EA, -26},  {0xFF41, 0xFF5B, -32},
};
// In [first, end] every odd unit is the lower case of the even one before it.
struct PairRange {
  uint16_t first, end;
};
// Pairs count from first, whatever its parity: the range at 0x0100 maps 0x0101 to 0x0100, the one
// at 0x0139 maps 0x013A to 0x0139.
constexpr PairRange kPaired[] = {
    {0x0100, 0x012F}, {0x0132, 0x0137}, {0x0139, 0x0149}, {0x014A, 0x0178}, {0x0179, 0x017E},
    {0x018B, 0x018B}, {0x01A0, 0x01A6}, {0x01B3, 0x01B7}, {0x01CD, 0x01DD}, {0x01DE, 0x01EF},
    {0x01F4, 0x01F5}, {0x01FA, 0x0218}, {0x03E2, 0x03EF}, {0x0460, 0x0481}, {0x0490, 0x04BF},
    {0x04BF, 0x04BF}, {0x04C1, 0x04C4}, {0x04C7, 0x04C8}, {0x04CB, 0x04CC}, {0x04D0, 0x04EB},
    {0x04EE, 0x04F5}, {0x04F8, 0x04F9}, {0x1E00, 0x1E95}, {0x1EA0, 0x1EF9},
};
struct Single {
  uint16_t unit, upper;
};
constexpr Single kSingles[] = {
    {0x00FF, 0x0178}, {0x0183, 0x0182}, {0x0185, 0x0184}, {0x0188, 0x0187}, {0x018C, 0x018B}, {0x0192, 0x0191},
    {0x0199, 0x0198}, {0x01A8, 0x01A7}, {0x01AD, 0x01AC}, {0x01B0, 0x01AF}, {0x01B9, 0x01B8}, {0x01BD, 0x01BC},
    {0x01C6, 0x01C4}, {0x01C9, 0x01C7}, {0x01CC, 0x01CA}, {0x01DD, 0x018E}, {0x01F3, 0x01F1}, {0x0253, 0x0181},
    {0x0254, 0x0186}, {0x0259, 0x018F}, {0x025B, 0x0190}, {0x0260, 0x0193}, {0x0263, 0x0194}, {0x0268, 0x0197},
    {0x0269, 0x0196}, {0x026F, 0x019C}, {0x0272, 0x019D}, {0x0275, 0x019F}, {0x0283, 0x01A9}, {0x0288, 0x01AE},
    {0x0292, 0x01B7},
};

std::array<uint16_t, 65536> BuildUpCaseTable() {
  std::array<uint16_t, 65536> t{};
  // The identity has to come first: the loops below overwrite just the units their tables name,
  // and the others must map to themselves.
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint16_t>(i);
  // The sum is made in int, so delta may be negative: 0x0061 - 32 gives 0x0041, and 0x1F00 + 8
  // gives 0x1F08.
  for (const ShiftRange& r : kShifted)
    for (int u = r.first; u < r.end; ++u) t[static_cast<size_t>(u)] = static_cast<uint16_t>(u + r.delta);
  // The write goes to u + 1 while u stays below end, so the last write for 0x0132 to 0x0137 maps
  // 0x0137 to 0x0136. A range whose first equals its end writes nothing.
  for (const PairRange& r : kPaired)
    for (int u = r.first; u < r.end; u += 2) t[static_cast<size_t>(u + 1)] = static_cast<uint16_t>(u);
  // 0x01C6 goes two units back to 0x01C4, while 0x01C5 between them keeps itself.
  for (const Single& s : kSingles) t[s.unit] = s.upper;
  return t;
}

// The static is initialised once, even when several threads make the first call together.
const std::array<uint16_t, 65536>& UpCaseTable() {
  static const std::array<uint16_t, 65536> table = BuildUpCaseTable();
  return table;
}

}  // namespace

const uint8_t* AttrDefImage() {
  static const std::array<uint8_t, kAttrDefImageBytes> image = BuildAttrDef();
  return image.data();
}

const uint8_t* UpCaseImage() {
  static const std::array<uint8_t, kUpCaseImageBytes> image = [] {
    std::array<uint8_t, kUpCaseImageBytes> bytes{};
    const auto& t = UpCaseTable();
    // Unit 0x0061 lands in bytes 194 and 195 as 41 00, whatever the byte order of the host.
    for (size_t i = 0; i < t.size(); ++i) {
      bytes[2 * i] = static_cast<uint8_t>(t[i]);
      bytes[2 * i + 1] = static_cast<uint8_t>(t[i] >> 8);
    }
    return bytes;
  }();
  return image.data();
}

// A 16-bit unit can't index past the 65536 entries, so no range test is needed. Surrogates are in
// none of the tables and come back unchanged.
uint16_t UpCaseOf(uint16_t unit) { return UpCaseTable()[unit]; }
