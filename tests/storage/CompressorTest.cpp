/*
 * Drives the bzip2, zlib and LZMA compressors and decompressors through their step protocol: Init,
 * then SetInput, SetOutput and a Compress or Decompress call per step, then End. CompressAll and
 * DecompressAll run that protocol over whole buffers in pieces of a chosen size, and most tests
 * pair them to get their input back. Other tests call the steps directly to pin down statuses,
 * reuse after End and calls outside a stream. Plain zlib and the bzip2 and xz commands serve as
 * independent partners, so those two commands must be on the path. The damage tests feed cut and
 * altered streams to the decoders.
 */
#include "storage/Compressor.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the low 8 bits of one generator draw per byte. The standard fixes the output of mt19937,
// so a seed gives the same bytes on every platform.
Bytes Incompressible(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Strings random words together until n is reached, then cuts the last one short. The longest word
// has 10 bytes, so the overshoot is at most 9 and stays within the 16 spare bytes reserved.
Bytes TextLike(size_t n, uint32_t seed) {
  static const char* kWords[] = {"the ", "file ", "record ", "sector ", "lost ", "found ",
                                 "partition ", "cluster ", "0x1F ", "\r\n", "NTFS ", "data "};
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n + 16);
  while (b.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
  }
  b.resize(n);
  return b;
}

// This is the end status of a decoder. A finished bzip2 compressor answers 1 instead, so compare
// only Decompress results with it.
int EndStatus(int type) { return type == kCompressorBzip2 ? 4 : 1; }  // BZ_STREAM_END

// One deleter serves both interfaces, picked by the pointer type. It does not call End, so a
// compressor dropped in the middle of a stream has to clean up in its destructor.
struct Deleter {
  void operator()(ICompressor* c) const { delete c; }
  void operator()(IDecompressor* d) const { delete d; }
};
using CompressorPtr = std::unique_ptr<ICompressor, Deleter>;
using DecompressorPtr = std::unique_ptr<IDecompressor, Deleter>;

// Compresses in pieces of `chunk` input bytes with `room` bytes of output per step, the way a
// caller of the step protocol does. Fails the test on a negative status or a runaway loop.
Bytes CompressAll(ICompressor& c, const Bytes& in, size_t chunk, size_t room, int level = 5,
                  int dict = 1 << 20) {
  Bytes out, tmp(room);
  EXPECT_EQ(c.Init(level, dict), 0);
  // Shared by the feeding and the finishing loop, and generous enough that only a stalled
  // compressor reaches it. For 4096 bytes with room 1 it is 8192 * 4 / 1 + 100000 = 132768 steps.
  // The room must not be 0, as it is a divisor here.
  size_t steps = 0, maxSteps = (in.size() + 4096) * 4 / std::min<size_t>(room, 64) + 100000;
  // The chunk must be above 0 or the offset never moves. A chunk larger than the input hands
  // everything over at once, and an empty input skips this loop, leaving only the finishing steps.
  for (size_t off = 0; off < in.size(); off += chunk) {
    size_t n = std::min(chunk, in.size() - off);
    c.SetInput(in.data() + off, static_cast<int>(n));
    // The compressor remembers how far it got in the input, so only the output is set anew until
    // the piece is used up. SetInput inside this loop would start the piece over.
    do {
      c.SetOutput(tmp.data(), static_cast<int>(room));
      int r = c.Compress(false);
      EXPECT_GE(r, 0) << c.GetErrorText(r);
      if (r < 0) return out;
      // The pointer and the remaining room must agree: with room 7 and 3 bytes left, the next
      // output position is tmp + 4. SliceOfTheSavedResultFile depends on both when it continues in
      // the same buffer.
      EXPECT_EQ(static_cast<uint8_t*>(c.GetNextOut()), tmp.data() + room - c.GetAvailOut());
      out.insert(out.end(), tmp.begin(), tmp.begin() + (room - c.GetAvailOut()));
      if (++steps > maxSteps) {
        ADD_FAILURE() << "compression does not progress";
        return out;
      }
    } while (c.GetAvailIn() > 0);
  }
  c.SetInput(nullptr, 0);
  for (;;) {
    c.SetOutput(tmp.data(), static_cast<int>(room));
    int r = c.Compress(true);
    EXPECT_GE(r, 0) << c.GetErrorText(r);
    out.insert(out.end(), tmp.begin(), tmp.begin() + (room - c.GetAvailOut()));
    // A status of 0 means there is more to come. The step's output is appended before this test,
    // because the step that reports the end may have written bytes too.
    if (r != 0) break;
    if (++steps > maxSteps) {
      ADD_FAILURE() << "finishing does not progress";
      break;
    }
  }
  EXPECT_EQ(c.End(), 0);
  return out;
}

// The status is that of the last Decompress call, or of Init when that failed. The data holds
// everything decoded up to then, also when the stream turned out damaged.
struct DecodeResult {
  Bytes data;
  int last = 0;
};

// Decompresses in pieces of `chunk` input bytes with `room` bytes of output per step. Ends at
// the end of the stream, on a negative status, or when no step can make progress.
DecodeResult DecompressAll(int type, const Bytes& in, size_t chunk, size_t room,
                           size_t maxOut = 64u << 20) {
  DecompressorPtr d(CreateDecompressor(type));
  DecodeResult res;
  Bytes tmp(room);
  res.last = d->Init();
  if (res.last < 0) return res;
  size_t off = 0;
  // Reaching this step limit only ends the loop and is no failure in itself. The caller sees it in
  // the status and the data.
  for (size_t steps = 0; steps < 50'000'000; ++steps) {
    // The next piece goes in only after the previous one is used up, so no unread byte is
    // replaced.
    if (d->GetAvailIn() == 0 && off < in.size()) {
      size_t n = std::min(chunk, in.size() - off);
      d->SetInput(in.data() + off, static_cast<int>(n));
      off += n;
    }
    int availBefore = d->GetAvailIn();
    d->SetOutput(tmp.data(), static_cast<int>(room));
    res.last = d->Decompress();
    int produced = static_cast<int>(room) - d->GetAvailOut();
    EXPECT_GE(produced, 0);
    EXPECT_LE(produced, static_cast<int>(room));
    res.data.insert(res.data.end(), tmp.begin(), tmp.begin() + produced);
    if (res.last < 0 || res.last == EndStatus(type)) break;
    // A stream that was cut short ends here: all pieces were handed over, and a step neither took
    // input nor gave output. All three conditions are needed, since a step may take input without
    // writing anything yet.
    if (produced == 0 && d->GetAvailIn() == availBefore && off == in.size()) break;
    // Checked after appending, so the result can exceed maxOut by at most one step's room.
    // SeededMutations builds its upper bound on this.
    if (res.data.size() > maxOut) break;
  }
  // The result of End is not tested, because damaged and unfinished streams pass through here as
  // well.
  d->End();
  return res;
}

const int kTypes[] = {kCompressorBzip2, kCompressorZlib, kCompressorLzma};

TEST(CompressorFactory, KnownTypesOnly) {
  EXPECT_EQ(CreateCompressor(0), nullptr);
  EXPECT_EQ(CreateCompressor(4), nullptr);
  EXPECT_EQ(CreateDecompressor(0), nullptr);
  EXPECT_EQ(CreateDecompressor(4), nullptr);
  // Indexed by type minus one, which ties the type numbers to 1, 2 and 3 in this order. The 0 and
  // 4 above are the numbers just outside that range.
  const char* names[] = {"bzip2", "zlib", "lzma"};
  for (int t : kTypes) {
    CompressorPtr c(CreateCompressor(t));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->GetName(), names[t - 1]);
    DecompressorPtr d(CreateDecompressor(t));
    EXPECT_NE(d, nullptr);
  }
}

// Each type has its own meaning for a status, so the text must come from the compressor that
// returned it. For example, -4 is "not enough memory" for zlib, "input/output error" for LZMA and
// unknown for bzip2. The texts are available without Init.
TEST(CompressorFactory, ErrorTexts) {
  struct Case {
    int type, status;
    const char* text;
  };
  const Case cases[] = {
      {2, -6, "version error"},  {2, -5, "buffer error - bad call"},
      {2, -4, "not enough memory"}, {2, -3, "data error"},
      {2, -2, "invalid stream - bad call"}, {2, -7, "unknown error"},
      {2, 0, "unknown error"},
      {1, -9, "config error"},   {1, -3, "not enough memory"},
      {1, -2, "parameter error - bad call"}, {1, -1, "sequence error - bad call"},
      {1, -4, "unknown error"},
      {3, -5, "not enough memory"}, {3, -4, "input/output error"},
      {3, -3, "thread synchronization error"}, {3, -2, "initialization failed"},
      {3, -1, "bad call"}, {3, -6, "unknown error"},
  };
  for (const Case& c : cases) {
    CompressorPtr p(CreateCompressor(c.type));
    EXPECT_STREQ(p->GetErrorText(c.status), c.text) << c.type << " " << c.status;
  }
}

// Every type, every input size, every input and output room: the input comes back exactly.
TEST(CompressorRoundTrip, AllTypesSizesAndRooms) {
  const std::pair<const char*, Bytes> inputs[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"4096 incompressible", Incompressible(4096, 7)},
      {"1 MiB text", TextLike(1 << 20, 11)},
  };
  const size_t rooms[] = {1, 7, 65536};
  for (int type : kTypes) {
    // One compressor runs all inputs of its type, so each stream after the first also checks a
    // start after End. The decoder is new for every stream.
    CompressorPtr c(CreateCompressor(type));
    for (const auto& [name, input] : inputs) {
      for (size_t room : rooms) {
        // Small rooms are left to the small inputs, as 1 MiB in steps of one byte would take over
        // a million calls. The 4096-byte input still runs with rooms 1 and 7, and the text runs
        // with 65536, in 16 pieces.
        if (room < 4096 * 2 && input.size() > 4096) continue;
        SCOPED_TRACE(testing::Message() << c->GetName() << ", " << name << ", room " << room);
        // bzip2 takes its level as the block size in 100 kB units.
        Bytes packed = CompressAll(*c, input, room, room, type == kCompressorBzip2 ? 9 : 5);
        DecodeResult back = DecompressAll(type, packed, room, room);
        EXPECT_EQ(back.last, EndStatus(type));
        EXPECT_TRUE(back.data == input) << "decoded " << back.data.size() << " bytes of "
                                        << input.size();
      }
    }
  }
}

// Collects one stream in a single buffer over several steps, taking the position and room for each
// step from the one before. The finishing step must answer 1 at once, which needs the rest of the
// output to fit in what is left of the 8190 bytes.
TEST(ZlibCompressor, SliceOfTheSavedResultFile) {
  Bytes in = TextLike(4096, 3);
  CompressorPtr c(CreateCompressor(kCompressorZlib));
  ASSERT_EQ(c->Init(5, 0x800000), 0);
  Bytes out(8190);
  c->SetInput(in.data(), 4096);
  uint8_t* next = out.data();
  int room = 8190;
  while (c->GetAvailIn() > 0) {
    c->SetOutput(next, room);
    ASSERT_GE(c->Compress(false), 0);
    next = static_cast<uint8_t*>(c->GetNextOut());
    room = c->GetAvailOut();
  }
  c->SetOutput(next, room);
  EXPECT_EQ(c->Compress(true), 1);
  size_t packed = 8190 - static_cast<size_t>(c->GetAvailOut());
  EXPECT_EQ(c->End(), 0);
  // Plain zlib inflates it.
  Bytes back(4096);
  // On entry this is the capacity of the buffer, on return the decoded length. With exactly 4096
  // bytes of room, a stream that decodes to more would be refused by uncompress.
  uLongf backLen = back.size();
  ASSERT_EQ(uncompress(back.data(), &backLen, out.data(), packed), Z_OK);
  EXPECT_EQ(backLen, 4096u);
  EXPECT_TRUE(back == in);
}

// The order of the runs matters: a long text, then random bytes, then a short text at level 9,
// then level 5 again. Any history, table or level left over from the run before would change the
// packed bytes, even if they still decoded correctly.
TEST(ZlibCompressor, ReusedStateGivesTheSameBytesAsAFreshOne) {
  Bytes a = TextLike(4096, 21), b = Incompressible(3000, 22), c2 = TextLike(777, 23);
  auto fresh = [](const Bytes& in, int level) {
    CompressorPtr c(CreateCompressor(kCompressorZlib));
    return CompressAll(*c, in, in.size() + 1, 8190, level);
  };
  CompressorPtr reused(CreateCompressor(kCompressorZlib));
  EXPECT_EQ(CompressAll(*reused, a, 4096, 8190, 5), fresh(a, 5));
  EXPECT_EQ(CompressAll(*reused, b, 4096, 8190, 5), fresh(b, 5));
  EXPECT_EQ(CompressAll(*reused, c2, 4096, 8190, 9), fresh(c2, 9));
  EXPECT_EQ(CompressAll(*reused, a, 4096, 8190, 5), fresh(a, 5));

  // A stream ended before it finished is released; the next one starts clean.
  ASSERT_EQ(reused->Init(5, 0), 0);
  Bytes out(64);
  reused->SetInput(a.data(), 4096);
  reused->SetOutput(out.data(), 64);
  EXPECT_GE(reused->Compress(false), 0);
  // zlib reports Z_DATA_ERROR when a deflate stream is ended with work pending, yet frees it all
  // the same. Here 4096 bytes went in and no finishing step followed.
  EXPECT_EQ(reused->End(), Z_DATA_ERROR);
  EXPECT_EQ(CompressAll(*reused, b, 4096, 8190, 5), fresh(b, 5));

  // Steps outside Init ... End are refused, not crashes.
  EXPECT_EQ(reused->Compress(true), Z_STREAM_ERROR);
  EXPECT_EQ(reused->End(), Z_STREAM_ERROR);
  EXPECT_EQ(reused->GetAvailIn(), 0);
  EXPECT_EQ(reused->Init(10, 0), Z_STREAM_ERROR);
}

TEST(ZlibDecompressor, PlainZlibStreamDecodes) {
  Bytes in = TextLike(100000, 5);
  Bytes packed(compressBound(in.size()));
  uLongf n = packed.size();
  ASSERT_EQ(compress2(packed.data(), &n, in.data(), in.size(), 9), Z_OK);
  packed.resize(n);
  // Pieces of 7 bytes split the stream at places unrelated to its structure, so the decoder has to
  // keep its state between calls.
  DecodeResult r = DecompressAll(kCompressorZlib, packed, 7, 4096);
  EXPECT_EQ(r.last, 1);
  EXPECT_TRUE(r.data == in);
}

TEST(Bzip2Compressor, FinishingAfterTheEndAnswersOneWithoutWriting) {
  Bytes in = TextLike(5000, 9);
  CompressorPtr c(CreateCompressor(kCompressorBzip2));
  ASSERT_EQ(c->Init(9, 0), 0);
  Bytes out(16384);
  c->SetInput(in.data(), static_cast<int>(in.size()));
  c->SetOutput(out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(c->Compress(false), 0);
  // The finishing step that completes the stream still answers 0, because it wrote output. Only
  // the next one answers 1, so a caller must go on until the status is not 0, as CompressAll does.
  EXPECT_EQ(c->Compress(true), 0);  // the stream ends here (BZ_STREAM_END kept)
  int room = c->GetAvailOut();
  EXPECT_EQ(c->Compress(true), 1);
  EXPECT_EQ(c->GetAvailOut(), room);
  EXPECT_EQ(c->Compress(true), 1);
  EXPECT_EQ(c->End(), 0);
  EXPECT_EQ(c->Compress(true), -1);  // no stream
  EXPECT_EQ(c->Init(0, 0), -2);      // block size out of range
}

TEST(Bzip2Compressor, TheBzip2CommandDecodesOurOutput) {
  testsupport::TempDir dir;
  Bytes in = TextLike(300000, 13);
  CompressorPtr c(CreateCompressor(kCompressorBzip2));
  testsupport::WriteFileBytes(dir.file("a.bz2"), CompressAll(*c, in, 65536, 65536, 9));
  std::string cmd = "bzip2 -dc '" + dir.file("a.bz2") + "' > '" + dir.file("a") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(testsupport::ReadFileBytes(dir.file("a")) == in);

  // And ours decodes the command's output.
  testsupport::WriteFileBytes(dir.file("b"), in);
  // The option -k keeps b and writes b.bz2 beside it, and -f lets it replace an existing file.
  cmd = "bzip2 -kf '" + dir.file("b") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  DecodeResult r = DecompressAll(kCompressorBzip2, testsupport::ReadFileBytes(dir.file("b.bz2")),
                                 4096, 4096);
  EXPECT_EQ(r.last, 4);
  EXPECT_TRUE(r.data == in);
}

TEST(LzmaCompressor, StreamStartsWithItsPropertiesAndXzDecodesIt) {
  testsupport::TempDir dir;
  Bytes in = TextLike(200000, 17);
  CompressorPtr c(CreateCompressor(kCompressorLzma));
  Bytes packed = CompressAll(*c, in, 65536, 65536, 5, 1 << 20);
  ASSERT_GE(packed.size(), 5u);
  // The last four bytes are the dictionary size, lowest byte first: 00 00 10 00 is 0x100000, the 1
  // << 20 passed to CompressAll.
  EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 5), (Bytes{0x5D, 0x00, 0x00, 0x10, 0x00}));

  // The .lzma format of xz has an 8-byte size after the properties; all ones is "unknown, an
  // end marker follows", which our stream has.
  Bytes alone(packed.begin(), packed.begin() + 5);
  alone.insert(alone.end(), 8, 0xFF);
  alone.insert(alone.end(), packed.begin() + 5, packed.end());
  testsupport::WriteFileBytes(dir.file("a.lzma"), alone);
  std::string cmd = "xz --format=lzma -dc '" + dir.file("a.lzma") + "' > '" + dir.file("a") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(testsupport::ReadFileBytes(dir.file("a")) == in);
}

TEST(LzmaDecompressor, DecodesAnXzLzmaStream) {
  testsupport::TempDir dir;
  Bytes in = TextLike(150000, 19);
  testsupport::WriteFileBytes(dir.file("b"), in);
  std::string cmd = "xz --format=lzma -kf '" + dir.file("b") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Bytes alone = testsupport::ReadFileBytes(dir.file("b.lzma"));
  ASSERT_GT(alone.size(), 13u);
  Bytes stream(alone.begin(), alone.begin() + 5);
  // Drops bytes 5 to 12, the size field of the .lzma header, since our decoder expects the packed
  // data directly after the 5 property bytes. The size check above guarantees that some data
  // follows.
  stream.insert(stream.end(), alone.begin() + 13, alone.end());
  // Property bytes split over calls as well.
  for (size_t chunk : {size_t{3}, size_t{65536}}) {
    DecodeResult r = DecompressAll(kCompressorLzma, stream, chunk, 4096);
    EXPECT_EQ(r.last, 1);
    EXPECT_TRUE(r.data == in);
  }
}

TEST(LzmaCompressor, DeletedMidStreamJoinsItsWorker) {
  Bytes in = TextLike(50000, 23);
  // Repeated because the worker can be at a different point each time the compressor goes. The
  // output array is declared after the compressor and so ends its life first, which means the
  // destructor must not let the worker write to it.
  for (int round = 0; round < 20; ++round) {
    CompressorPtr c(CreateCompressor(kCompressorLzma));
    ASSERT_EQ(c->Init(5, 1 << 16), 0);
    uint8_t out[16];
    c->SetInput(in.data(), static_cast<int>(in.size()));
    c->SetOutput(out, sizeof out);
    EXPECT_EQ(c->Compress(false), 0);
    // The destructor stops the worker at its pending read and joins it; LeakSanitizer checks
    // at exit that the encoder's memory went with it.
  }
}

TEST(LzmaCompressor, InitAfterAFinishedStreamStartsAnother) {
  Bytes a = TextLike(30000, 29), b = Incompressible(5000, 31);
  CompressorPtr c(CreateCompressor(kCompressorLzma));
  Bytes pa = CompressAll(*c, a, 4096, 4096, 5, 1 << 16);
  // Once stopped: a further finishing step answers 0, a non-finishing one -1.
  EXPECT_EQ(c->Compress(true), 0);
  EXPECT_EQ(c->Compress(false), -1);
  Bytes pb = CompressAll(*c, b, 4096, 4096, 5, 1 << 16);
  EXPECT_TRUE(DecompressAll(kCompressorLzma, pa, 4096, 4096).data == a);
  EXPECT_TRUE(DecompressAll(kCompressorLzma, pb, 4096, 4096).data == b);
  // Init in the middle of a stream stops the old worker first.
  ASSERT_EQ(c->Init(5, 1 << 16), 0);
  uint8_t out[8];
  c->SetInput(a.data(), 100);
  c->SetOutput(out, sizeof out);
  EXPECT_EQ(c->Compress(false), 0);
  Bytes pa2 = CompressAll(*c, a, 4096, 4096, 5, 1 << 16);
  // Equal bytes show that nothing of the abandoned stream, with its 100 bytes of input, got into
  // the new one.
  EXPECT_EQ(pa2, pa);
}

// A refused Init leaves the compressor as it was before any stream: a plain step answers -1, a
// finishing one 0, and End still succeeds.
TEST(LzmaCompressor, RefusedPropertiesAndCallsOutsideAStream) {
  CompressorPtr c(CreateCompressor(kCompressorLzma));
  EXPECT_EQ(c->Compress(false), -1);  // no stream yet
  EXPECT_EQ(c->Compress(true), 0);
  EXPECT_EQ(c->Init(5, -1), -2);      // 4 GiB dictionary
  EXPECT_EQ(c->Compress(false), -1);
  EXPECT_EQ(c->End(), 0);
}

TEST(LzmaCompressor, StepsWithOnlyNewOutputRoomKeepTheStreamAlive) {
  // A zlib-style caller drains output without new input; that must not break the stream.
  Bytes in = Incompressible(3000, 37);
  CompressorPtr c(CreateCompressor(kCompressorLzma));
  ASSERT_EQ(c->Init(5, 1 << 16), 0);
  Bytes out, tmp(5);
  c->SetInput(in.data(), static_cast<int>(in.size()));
  for (int i = 0; i < 4; ++i) {
    c->SetOutput(tmp.data(), 5);
    ASSERT_EQ(c->Compress(false), 0);
    out.insert(out.end(), tmp.begin(), tmp.begin() + (5 - c->GetAvailOut()));
  }
  int r = 0;
  // Random bytes do not shrink, so 3000 of them need roughly 600 steps of 5 bytes, far below the
  // guard. A negative status also ends the loop and then fails the comparison with 1.
  for (int guard = 0; r == 0 && guard < 100000; ++guard) {
    c->SetOutput(tmp.data(), 5);
    r = c->Compress(true);
    out.insert(out.end(), tmp.begin(), tmp.begin() + (5 - c->GetAvailOut()));
  }
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(DecompressAll(kCompressorLzma, out, 4096, 4096).data == in);
}

// Packs the input in one piece. For bzip2, level 1 means blocks of 100 kB.
Bytes ValidStream(int type, const Bytes& in) {
  CompressorPtr c(CreateCompressor(type));
  return CompressAll(*c, in, in.size() + 1, 1 << 16, type == kCompressorBzip2 ? 1 : 5, 1 << 16);
}

TEST(DecompressorDamage, NamedCases) {
  Bytes in = TextLike(20000, 41);
  for (int type : kTypes) {
    SCOPED_TRACE(type);
    Bytes good = ValidStream(type, in);
    Bytes truncated(good.begin(), good.begin() + good.size() / 2);
    DecodeResult r = DecompressAll(type, truncated, truncated.size(), 4096);
    EXPECT_NE(r.last, EndStatus(type));
    EXPECT_LT(r.data.size(), in.size());

    Bytes flipped = good;
    // Starts at byte 8 so that the 5 LZMA property bytes stay intact and the damage hits the
    // packed data.
    for (size_t i = 8; i < flipped.size(); i += 97) flipped[i] ^= 0x5A;
    r = DecompressAll(type, flipped, flipped.size(), 4096);
    // Either sign of damage will do, an error status or different data. A bare LZMA stream carries
    // no checksum, so it may reach an end marker with wrong bytes.
    EXPECT_FALSE(r.last == EndStatus(type) && r.data == in);
  }
  Bytes lzma = ValidStream(kCompressorLzma, in);
  Bytes badProps = lzma;
  // The first property byte of LZMA must be below 9 * 5 * 5 = 225, so this is the smallest invalid
  // value.
  badProps[0] = 225;
  EXPECT_EQ(DecompressAll(kCompressorLzma, badProps, 64, 4096).last, -1);
  Bytes hugeDict = lzma;
  hugeDict[1] = hugeDict[2] = hugeDict[3] = hugeDict[4] = 0xFF;
  EXPECT_EQ(DecompressAll(kCompressorLzma, hugeDict, 64, 4096).last, -1);
  Bytes justOver = lzma;
  // Stored lowest byte first, these bytes read as 0x40000001, one above the largest dictionary the
  // decoder is meant to accept.
  justOver[1] = 1, justOver[2] = 0, justOver[3] = 0, justOver[4] = 0x40;  // 1 GiB + 1
  EXPECT_EQ(DecompressAll(kCompressorLzma, justOver, 64, 4096).last, -1);
}

// Seeded mutations (flips, truncations, inserted and overwritten runs) never crash, hang or
// write past the output room.
TEST(DecompressorDamage, SeededMutations) {
  Bytes in = TextLike(6000, 43);
  for (int type : kTypes) {
    SCOPED_TRACE(type);
    Bytes good = ValidStream(type, in);
    // A fixed seed per type repeats the same mutations on each run of a build, so a failure can be
    // reproduced.
    std::mt19937 rng(1000u + static_cast<unsigned>(type));
    for (int i = 0; i < 1000; ++i) {
      Bytes m = good;
      int edits = 1 + static_cast<int>(rng() % 4);
      // A truncation at 0 empties the stream, and the next edit would then take a remainder by
      // zero.
      for (int e = 0; e < edits && !m.empty(); ++e) {
        size_t at = rng() % m.size();
        switch (rng() % 4) {
          case 0: m[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
          case 1: m.resize(at); break;
          case 2: m.insert(m.begin() + static_cast<long>(at), 1 + rng() % 16, static_cast<uint8_t>(rng())); break;
          default:
            // The bound is drawn again on each pass, so chance ends the run: at least one byte and
            // at most 32 are overwritten.
            for (size_t k = at; k < std::min(m.size(), at + 1 + rng() % 32); ++k)
              m[k] = static_cast<uint8_t>(rng());
        }
      }
      size_t room = 1 + rng() % 8192;
      DecodeResult r = DecompressAll(type, m, 1 + rng() % 4096, room, 8u << 20);
      ASSERT_LE(r.data.size(), (8u << 20) + room);
    }
  }
}

}  // namespace
