// The mapping-pairs format through its three users: the encoder, the run-list decoder and the
// NTFS run list.
#include <gtest/gtest.h>

#include "model/DataRunList.h"
#include "model/MappingPairs.h"
#include "fs/ntfs/NTFSRunList.h"
#include "tests/support/TestBytes.h"

namespace {

// Start -1 in runs marks a sparse run. vcns holds one entry per run, the sum of the lengths before
// it, and pairs holds the exact bytes, terminator included.
struct Vector {
  const char* what;
  std::vector<CDataRun> runs;
  std::vector<int64_t> vcns;
  Bytes pairs;
};

// A header's low nibble counts the length bytes and its high nibble the offset bytes; both fields
// are little-endian and signed. In the last vector 0x22 opens length 0x0080 and offset 0x03E8 =
// 1000. Length 128 needs the second byte because 0x80 alone would read as -128, which is exactly
// the next offset, 872 - 1000. An offset size of 0 marks a sparse run.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> v = {
      {"one run",
       {{1024, 16}},
       {0},
       {0x21, 0x10, 0x00, 0x04,  // L=1 length 16, O=2 offset +1024
        0x00}},
      {"sparse run, then an offset counted from the last real start",
       {{1024, 16}, {-1, 8}, {1008, 4}},
       {0, 16, 24},
       {0x21, 0x10, 0x00, 0x04,  // {1024, 16}
        0x01, 0x08,              // sparse, 8 clusters
        0x11, 0x04, 0xF0,        // offset -16 from 1024
        0x00}},
      {"first run sparse: the next offset still counts from 0",
       {{-1, 5}, {100, 1}},
       {0, 5},
       {0x01, 0x05, 0x11, 0x01, 0x64, 0x00}},
      {"-8388608 takes 3 offset bytes",
       {{10000000, 1}, {10000000 - 8388608, 1}},
       {0, 1},
       {0x41, 0x01, 0x80, 0x96, 0x98, 0x00,  // +10000000
        0x31, 0x01, 0x00, 0x00, 0x80,        // -8388608
        0x00}},
      {"+8388608 takes 4 offset bytes",
       {{256, 1}, {256 + 8388608, 1}},
       {0, 1},
       {0x21, 0x01, 0x00, 0x01,              // +256
        0x41, 0x01, 0x00, 0x00, 0x80, 0x00,  // +8388608
        0x00}},
      {"length 128 needs 2 bytes, a backwards offset of -128 one",
       {{1000, 128}, {872, 127}},
       {0, 128},
       {0x22, 0x80, 0x00, 0xE8, 0x03, 0x11, 0x7F, 0x80, 0x00}},
  };
  return v;
}

// The bytes are compared in both directions, so an encoder and a decoder that share the same
// mistake still fail against the hand-written pairs.
TEST(MappingPairsTest, VectorsThroughEncoderDecoderAndNtfsRunList) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.what);
    CRAWDataRunList list;
    for (const CDataRun& r : v.runs) list.AddRun(r);
    EXPECT_EQ(Hex(EncodeMappingPairs(&list)), Hex(v.pairs));

    ExactBuffer buf(v.pairs);
    CMappedDataRunList decoded;
    EXPECT_EQ(decoded.DecodeMappingPairs(buf.data.get(), buf.size), 1);
    EXPECT_EQ(std::vector<CDataRun>(decoded.Runs().begin(), decoded.Runs().end()), v.runs);
    // The byte length counts the terminator too, so it equals the whole vector and not just its
    // pairs.
    EXPECT_EQ(MappingPairsByteLength(buf.data.get(), buf.size), v.pairs.size());

    CNTFSRunList ntfs;
    // These two are ASSERTs because the loop below indexes ntfs by the expected count.
    ASSERT_TRUE(ntfs.DecodeValidated(buf.data.get(), buf.size));
    ASSERT_EQ(ntfs.GetCount(), v.runs.size());
    for (size_t i = 0; i < v.runs.size(); ++i) {
      EXPECT_EQ(ntfs[i].Lcn, v.runs[i].Start) << i;
      EXPECT_EQ(ntfs[i].Length, v.runs[i].Length) << i;
      // The pairs store no Vcn; the run list derives it by adding up lengths, sparse ones
      // included. In the second vector that gives 0, then 16, then 16 + 8 = 24.
      EXPECT_EQ(ntfs[i].Vcn, v.vcns[i]) << i;
    }
  }
}

// The count is the smallest n for which v lies in -2^(8n-1) .. 2^(8n-1) - 1. So 127 fits one byte
// but 128 needs two, while -128 still fits one. Zero takes one byte, not none.
TEST(MappingPairsTest, SignedByteCountBoundaries) {
  const struct {
    int64_t v;
    int n;
  } cases[] = {{0, 1},        {127, 1},        {128, 2},        {-128, 1},       {-129, 2},
               {8388607, 3},  {8388608, 4},    {-8388608, 3},   {-8388609, 4},   {INT64_MAX, 8},
               {INT64_MIN, 8}, {(int64_t{1} << 55) - 1, 7}, {int64_t{1} << 55, 8}};
  for (const auto& c : cases) EXPECT_EQ(SignedByteCount(c.v), c.n) << c.v;
}

// Offsets are differences between starts, so the run at 0 stands between the extremes: the steps
// are INT64_MAX, -INT64_MAX and INT64_MIN + 1, each of which fits in 64 bits. Going straight from
// INT64_MAX to INT64_MIN + 1 would overflow.
TEST(MappingPairsTest, ExtremeValuesRoundTrip) {
  CRAWDataRunList list;
  list.AppendRun(INT64_MAX, INT64_MAX);
  list.AppendRun(0, 1);
  list.AppendRun(INT64_MIN + 1, 3);
  const Bytes pairs = EncodeMappingPairs(&list);
  CMappedDataRunList decoded;
  decoded.DecodeMappingPairs(pairs.data(), pairs.size());
  EXPECT_EQ(std::vector<CDataRun>(decoded.Runs().begin(), decoded.Runs().end()),
            std::vector<CDataRun>(list.Runs().begin(), list.Runs().end()));
}

// No runs gives no bytes at all, not a lone terminator. The two differ for the validator, which
// accepts {0x00} and rejects an empty input.
TEST(MappingPairsTest, EmptyOrNullListEncodesToNothing) {
  CRAWDataRunList empty;
  EXPECT_TRUE(EncodeMappingPairs(&empty).empty());
  EXPECT_TRUE(EncodeMappingPairs(nullptr).empty());
}

// Each input is copied to a heap block of exactly its size: AddressSanitizer fails the test on
// any read past the count.
TEST(MappingPairsTest, MalformedPairsStopWithoutReadingPastTheCount) {
  // kept lists the runs read before the stop, and end says why the reader stopped. valid is the
  // stricter verdict: it can be false even when reading reached the terminator, because the
  // validator takes fields of at most 4 bytes while the reader takes up to 8.
  const struct {
    const char* what;
    Bytes bytes;
    std::vector<CDataRun> kept;
    MappingPairsEnd end;
    bool valid;
  } cases[] = {
      {"no terminator", {0x21, 0x10, 0x00, 0x04}, {{1024, 16}}, MappingPairsEnd::OutOfBytes, false},
      {"pair past the count", {0x21, 0x10, 0x00, 0x04, 0x21, 0x10, 0x00}, {{1024, 16}},
       MappingPairsEnd::PairTooLong, false},
      {"header alone at the end", {0x21, 0x10, 0x00, 0x04, 0x44}, {{1024, 16}}, MappingPairsEnd::PairTooLong, false},
      {"9-byte length field",
       Concat({{0x21, 0x10, 0x00, 0x04, 0x19}, Bytes(12, 0x01), {0x00}}),
       {{1024, 16}},
       MappingPairsEnd::FieldTooWide,
       false},
      {"15-byte offset field",
       Concat({{0x21, 0x10, 0x00, 0x04, 0xF1}, Bytes(20, 0x01), {0x00}}),
       {{1024, 16}},
       MappingPairsEnd::FieldTooWide,
       false},
      {"offset size 5 decodes but fails the validator",
       {0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
       {{int64_t{1} << 32, 1}},
       MappingPairsEnd::Terminator,
       false},
      {"length size 5 decodes but fails the validator",
       {0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00},
       {{1, int64_t{1} << 32}},
       MappingPairsEnd::Terminator,
       false},
      {"header 0x80 or more", {0x81, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00},
       {{int64_t{1} << 48, 1}}, MappingPairsEnd::Terminator, false},
      {"empty", {}, {}, MappingPairsEnd::OutOfBytes, false},
      {"just the terminator", {0x00}, {}, MappingPairsEnd::Terminator, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExactBuffer buf(c.bytes);
    // The empty case passes a null pointer with a count of 0, so that combination is covered too.
    const uint8_t* data = c.bytes.empty() ? nullptr : buf.data.get();

    MappingPairsReader reader(data, buf.size);
    std::vector<CDataRun> runs;
    int64_t start, length;
    while (reader.Next(start, length)) runs.emplace_back(start, length);
    EXPECT_EQ(runs, c.kept);
    // End() is asked only after Next() has returned false, when the reason for stopping is
    // settled.
    EXPECT_EQ(reader.End(), c.end);

    CMappedDataRunList decoded;
    decoded.DecodeMappingPairs(data, buf.size);
    EXPECT_EQ(decoded.GetRunCount(), c.kept.size());

    EXPECT_EQ(ValidateMappingPairs(data, buf.size), c.valid);
    CNTFSRunList ntfs;
    // DecodeValidated is all or nothing: one bad pair leaves the list empty, even when good runs
    // came before it.
    EXPECT_EQ(ntfs.DecodeValidated(data, buf.size), c.valid);
    if (!c.valid) {
      EXPECT_TRUE(ntfs.IsEmpty());
    }
    // ParseMappingPairs keeps the good runs before the fault, unlike DecodeValidated on the same
    // bytes.
    CNTFSRunList parsed;
    ParseMappingPairs(data, buf.size, parsed);
    EXPECT_EQ(parsed.GetCount(), c.kept.size());
    // The sum itself is not checked here; the call is made so that a read past the block would
    // show.
    SumMappingPairLengths(data, buf.size);
  }
}

TEST(MappingPairsTest, ValidatorWantsTheTerminatorInsideTheCount) {
  const Bytes ok = {0x21, 0x10, 0x00, 0x04, 0x00};
  ExactBuffer full(ok);
  EXPECT_TRUE(ValidateMappingPairs(full.data.get(), 5));
  // The pair takes 1 + 1 + 2 = 4 bytes, so a count of 4 leaves the terminator outside although it
  // is there in memory.
  EXPECT_FALSE(ValidateMappingPairs(full.data.get(), 4));  // last pair ends exactly at the count
  // Header 0x44 has the widest fields the validator accepts, 4 bytes each.
  const Bytes widest = {0x44, 1, 0, 0, 0, 1, 0, 0, 0, 0x00};
  ExactBuffer w(widest);
  EXPECT_TRUE(ValidateMappingPairs(w.data.get(), w.size));
}

// A total that does not fit a signed 32-bit value comes back changed, even negative. In the first
// input the lengths are 16 and 4, and the offset -16 plays no part in the 20.
TEST(MappingPairsTest, SumOfLengthsIs32BitSignExtended) {
  const Bytes twoRuns = {0x21, 0x10, 0x00, 0x04, 0x11, 0x04, 0xF0, 0x00};
  EXPECT_EQ(SumMappingPairLengths(twoRuns.data(), twoRuns.size()), 20);
  const Bytes big = {0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};  // 0xFFFFFFFF reads back as -1
  EXPECT_EQ(SumMappingPairLengths(big.data(), big.size()), -1);
  const Bytes wide = {0x01, 0x02, 0x05, 1, 0, 0, 0, 0, 0x00};  // stops at a 5-byte length
  EXPECT_EQ(SumMappingPairLengths(wide.data(), wide.size()), 2);
}

}  // namespace
