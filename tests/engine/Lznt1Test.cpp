// LZNT1 chunks and compression units, one table each, with hand-made chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fs/ntfs/Lznt1.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A chunk: its 16-bit header, then the body. (Built at its full size: appending the body after
// two push_backs makes GCC 12 -O2 report a false -Warray-bounds inside vector::insert.)
Bytes Chunk(uint16_t header, const Bytes& body) {
  Bytes b(2 + body.size());
  b[0] = static_cast<uint8_t>(header);
  b[1] = static_cast<uint8_t>(header >> 8);
  std::copy(body.begin(), body.end(), b.begin() + 2);
  return b;
}

// A stored chunk of the bytes (header bit 15 clear, length - 1 in bits 0-11).
Bytes Stored(const Bytes& data) { return Chunk(static_cast<uint16_t>(0x3000 | (data.size() - 1)), data); }

// A compressed chunk of the given body (flag bytes and items); the header counts its length.
Bytes Compressed(const Bytes& body) { return Chunk(static_cast<uint16_t>(0xB000 | (body.size() + 2 - 3)), body); }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Decode(const Bytes& chunk, size_t outSize = 4096) {
  Bytes out(outSize, 0xEE);
  const size_t n = DecompressLznt1Chunk(out.data(), out.size(), chunk.data(), chunk.size());
  return std::string(out.begin(), out.begin() + n);
}

TEST(Lznt1, Chunks) {
  // 20 literals, then a reference at position 20, where the displacement takes 5 bits.
  Bytes wide = {0x00};
  for (char c : std::string("ABCDEFGH")) wide.push_back(c);
  wide.push_back(0x00);
  for (char c : std::string("IJKLMNOP")) wide.push_back(c);
  wide.push_back(0x10);  // items: Q R S T, then a token
  for (char c : std::string("QRST")) wide.push_back(c);
  Put16(wide, static_cast<uint16_t>((19 << 11) | (5 - 3)));  // displacement 20, length 5

  struct Case {
    const char* what;
    Bytes chunk;
    std::string expected;
    size_t outSize;
  } cases[] = {
      {"stored", Stored(Text("hello")), "hello", 4096},
      {"stored, cut by out size", Stored(Text("hello")), "he", 2},
      {"literals", Compressed({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 'i'}), "abcdefghi", 4096},
      // "abc" then displacement 3 length 6 (12 length bits at position 3).
      {"back-reference", Compressed({0x08, 'a', 'b', 'c', 0x03, 0x20}), "abcabcabc", 4096},
      {"displacement width grows past position 16", Compressed(wide), "ABCDEFGHIJKLMNOPQRSTABCDE", 4096},
      // At position 2, displacement 5, length 4: the three bytes before the chunk's start are
      // zeros, the fourth is the chunk's first byte.
      {"reference before the start", Compressed({0x04, 'x', 'y', 0x01, 0x40}), std::string("xy\0\0\0x", 6), 4096},
      {"token cut by the end of the data", Compressed({0x02, 'a', 0x05}), "a", 4096},
      {"out size 0", Stored(Text("abc")), "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.chunk, c.outSize), c.expected) << c.what;
  EXPECT_EQ(DecompressLznt1Chunk(nullptr, 10, Stored(Text("a")).data(), 3), 0u);
}

// A unit of 16 clusters of 4096 bytes, as the writer decodes it.
constexpr size_t kUnit = 65536;

Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }

TEST(Lznt1, Units) {
  struct Expect {
    size_t at;
    size_t count;
    uint8_t value;
  };
  struct Case {
    const char* what;
    Bytes data;
    std::vector<Expect> expect;
    size_t chunks;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  Bytes full;
  for (int i = 0; i < 16; ++i) full = cat({full, Stored(Fill(4096, static_cast<uint8_t>('a' + i)))});
  Bytes firstWordZero = Fill(8192, 0x33);
  firstWordZero[0] = firstWordZero[1] = 0;
  const Case cases[] = {
      {"full unit of stored chunks", full, {{0, 4096, 'a'}, {15 * 4096, 4096, 'p'}}, 16},
      {"short chunk mid-unit: later chunks stay in place",
       cat({Stored(Fill(4096, 'A')), Stored(Fill(100, 'B')), Stored(Fill(4096, 'C'))}),
       {{0, 4096, 'A'}, {4096, 100, 'B'}, {4196, 3996, 0}, {8192, 4096, 'C'}, {12288, kUnit - 12288, 0}},
       3},
      {"header 0 ends the unit early", cat({Stored(Fill(4096, 'A')), Bytes{0, 0}, Stored(Fill(4096, 'C'))}),
       {{0, 4096, 'A'}, {4096, kUnit - 4096, 0}},
       1},
      {"chunk longer than the data ends the unit", cat({Stored(Fill(4096, 'A')), Bytes{0xFF, 0x3F, 'x'}}),
       {{0, 4096, 'A'}, {4096, kUnit - 4096, 0}},
       1},
      {"one byte left ends the unit", cat({Stored(Fill(10, 'A')), Bytes{0x01}}), {{0, 10, 'A'}, {10, kUnit - 10, 0}}, 1},
      {"first word 0: taken as it stands", firstWordZero, {{2, 8190, 0x33}, {8192, kUnit - 8192, 0}}, 0},
  };
  for (const Case& c : cases) {
    Bytes out(kUnit, 0xEE);
    EXPECT_EQ(DecodeCompressionUnit(out.data(), out.size(), c.data.data(), c.data.size()), c.chunks) << c.what;
    for (const Expect& e : c.expect)
      for (size_t i = 0; i < e.count; ++i)
        ASSERT_EQ(out[e.at + i], e.value) << c.what << " at " << e.at + i;
  }
}

TEST(Lznt1, HostileUnitsStayInTheirBuffers) {
  // Headers claiming 4098 bytes over 10 bytes of data, tokens reaching far back, a compressed
  // chunk whose output would pass 4096: all within bounds (ASan watches).
  Bytes data = {0xFF, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes out(kUnit);
  DecodeCompressionUnit(out.data(), out.size(), data.data(), data.size());
  Bytes runaway;
  Put16(runaway, 0xBFFF);
  while (runaway.size() < 4098) {
    runaway.push_back(0xFF);
    for (int i = 0; i < 8; ++i) Put16(runaway, 0x0FFF);
  }
  runaway.resize(4098);
  Bytes chunkOut(4096);
  EXPECT_LE(DecompressLznt1Chunk(chunkOut.data(), chunkOut.size(), runaway.data(), runaway.size()), 4096u);
  Bytes small(100);
  EXPECT_EQ(DecodeCompressionUnit(small.data(), small.size(), runaway.data(), runaway.size()), 1u);
}

}  // namespace
