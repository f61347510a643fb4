/*
 * Checks that a reader over a fixed byte range gives the right value in either byte order and
 * refuses whatever would run past the end. The first test takes each table row through a fresh
 * reader: seek to the start, do one operation, then compare result, value and position. The second
 * covers the forms that return an optional, the signed read, copying, peeking without a reader,
 * and a reader with no data.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/ByteReader.h"

namespace {

// Each byte is its offset plus one, so a value shows which bytes were read and in what order:
// offset 8 gives 0x0A09 little-endian and 0x090A big-endian.
const uint8_t kBytes[10] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

enum class Op { U8, U16, U32, U64, I64, U16Be, U32Be, U64Be, Bytes, Skip, Seek };

TEST(ByteReader, ReadsAtAndPastTheEnd) {
  // Where ok is false, posAfter equals start: a refused operation must not move the reader. In the
  // SIZE_MAX rows start + n would wrap round (1 + SIZE_MAX is 0), so a bounds check that simply
  // adds the two would let them through.
  const struct {
    const char* what;
    size_t start;
    Op op;
    size_t n;  // for Bytes, Skip, Seek
    bool ok;
    uint64_t value;
    size_t posAfter;
  } cases[] = {
      {"u8 first", 0, Op::U8, 0, true, 0x01, 1},
      {"u8 last", 9, Op::U8, 0, true, 0x0A, 10},
      {"u8 at end", 10, Op::U8, 0, false, 0, 10},
      {"u16 last two", 8, Op::U16, 0, true, 0x0A09, 10},
      {"u16 one short", 9, Op::U16, 0, false, 0, 9},
      {"u32 last four", 6, Op::U32, 0, true, 0x0A090807, 10},
      {"u32 one short", 7, Op::U32, 0, false, 0, 7},
      {"u64 last eight", 2, Op::U64, 0, true, 0x0A09080706050403ull, 10},
      {"u64 one short", 3, Op::U64, 0, false, 0, 3},
      {"u16be last two", 8, Op::U16Be, 0, true, 0x090A, 10},
      {"u16be one short", 9, Op::U16Be, 0, false, 0, 9},
      {"u32be", 1, Op::U32Be, 0, true, 0x02030405, 5},
      {"u32be one short", 7, Op::U32Be, 0, false, 0, 7},
      {"u64be last eight", 2, Op::U64Be, 0, true, 0x030405060708090Aull, 10},
      {"u64be one short", 3, Op::U64Be, 0, false, 0, 3},
      {"bytes to the end", 4, Op::Bytes, 6, true, 0x05, 10},
      {"bytes zero at end", 10, Op::Bytes, 0, true, 0, 10},
      {"bytes one past", 5, Op::Bytes, 6, false, 0, 5},
      {"bytes huge", 1, Op::Bytes, SIZE_MAX, false, 0, 1},
      {"skip to end", 3, Op::Skip, 7, true, 0, 10},
      {"skip past", 3, Op::Skip, 8, false, 0, 3},
      {"skip huge", 3, Op::Skip, SIZE_MAX, false, 0, 3},
      {"seek end", 0, Op::Seek, 10, true, 0, 10},
      {"seek past", 2, Op::Seek, 11, false, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ByteReader r(kBytes, sizeof kBytes);
    // Offset 10, one past the last byte, is a valid place to stand; the rows that start at the end
    // depend on it.
    ASSERT_TRUE(r.seek(c.start));
    bool ok = false;
    uint64_t value = 0;
    switch (c.op) {
      // v has no value until a read succeeds, so here and in the cases below it is looked at only
      // when ok is true.
      case Op::U8: { uint8_t v; ok = r.u8(v); value = ok ? v : 0; break; }
      case Op::U16: { uint16_t v; ok = r.u16le(v); value = ok ? v : 0; break; }
      case Op::U32: { uint32_t v; ok = r.u32le(v); value = ok ? v : 0; break; }
      case Op::U64: { uint64_t v; ok = r.u64le(v); value = ok ? v : 0; break; }
      case Op::I64: { int64_t v; ok = r.i64le(v); value = ok ? static_cast<uint64_t>(v) : 0; break; }
      case Op::U16Be: { uint16_t v; ok = r.u16be(v); value = ok ? v : 0; break; }
      case Op::U32Be: { uint32_t v; ok = r.u32be(v); value = ok ? v : 0; break; }
      case Op::U64Be: { uint64_t v; ok = r.u64be(v); value = ok ? v : 0; break; }
      case Op::Bytes: {
        const uint8_t* p = r.bytes(c.n);
        ok = p != nullptr;
        // Zero bytes at the end must give a pointer that is not null, but there is nothing behind
        // it to read, hence the test of c.n.
        value = ok && c.n ? p[0] : 0;
        break;
      }
      case Op::Skip: ok = r.skip(c.n); break;
      case Op::Seek: ok = r.seek(c.n); break;
    }
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(r.pos(), c.posAfter);
    EXPECT_EQ(r.remaining(), sizeof kBytes - c.posAfter);
  }
}

TEST(ByteReader, OptionalFormsSignedAndPeek) {
  const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ByteReader r(ones, sizeof ones);
  // The eight bytes are used up here, so the u8 that follows has to come back empty.
  EXPECT_EQ(r.i64le(), -1);
  EXPECT_FALSE(r.u8().has_value());

  ByteReader q(kBytes, sizeof kBytes);
  EXPECT_EQ(q.u16le(), 0x0201);
  uint8_t out[3] = {};
  // Starts at offset 2, after the u16, and takes 03 04 05. That leaves 5 bytes, so the copy of 6
  // is refused and the position stays at 5.
  EXPECT_TRUE(q.copy(out, 3));
  EXPECT_EQ(out[2], 0x05);
  EXPECT_FALSE(q.copy(out, 6));
  EXPECT_EQ(q.pos(), 5u);

  uint32_t v = 0;
  // The width comes from the type of v: four bytes from offset 6 end exactly at 10, while from
  // offset 7 they would need an eleventh.
  EXPECT_TRUE(ByteReader::PeekLe(kBytes, sizeof kBytes, 6, v));
  EXPECT_EQ(v, 0x0A090807u);
  EXPECT_FALSE(ByteReader::PeekLe(kBytes, sizeof kBytes, 7, v));

  ByteReader empty(nullptr, 100);  // no data: no bytes, whatever the size says
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_FALSE(empty.u8().has_value());
}

}  // namespace
