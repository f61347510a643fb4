// The NTFS working run list (its decoding is shared with the model's mapping-pairs tests).
#include <gtest/gtest.h>

#include "model/RSData.h"
#include "fs/ntfs/NTFSRunList.h"
#include "tests/support/TestBytes.h"
#include "tests/support/MemRSData.h"

using testsupport::MemRSData;

namespace {

// {1024, 16} at VCN 0, sparse 8 at VCN 16, {1008, 4} at VCN 24.
const Bytes kThreeRuns = {0x21, 0x10, 0x00, 0x04, 0x01, 0x08, 0x11, 0x04, 0xF0, 0x00};

// The check is EXPECT because ASSERT cannot be used in a function that returns a value; after a
// failed decode the caller still gets the list and carries on.
CNTFSRunList Decode(const Bytes& b) {
  CNTFSRunList list;
  EXPECT_TRUE(list.DecodeValidated(b.data(), b.size()));
  return list;
}

TEST(NTFSRunListTest, AddressMapping) {
  const CNTFSRunList list = Decode(kThreeRuns);
  // The last run's offset byte 0xF0 is -16, counted from the previous non-sparse run: 1024 - 16 =
  // 1008.
  EXPECT_EQ(list.VcnToLcn(0), 1024);
  EXPECT_EQ(list.VcnToLcn(15), 1039);
  EXPECT_EQ(list.VcnToLcn(16), -1);  // sparse
  EXPECT_EQ(list.VcnToLcn(23), -1);
  EXPECT_EQ(list.VcnToLcn(24), 1008);
  EXPECT_EQ(list.VcnToLcn(28), -1);  // past the runs
  EXPECT_EQ(list.VcnToLcn(-1), -1);

  EXPECT_TRUE(list.ContainsLcn(1010));
  // 1010 lies 2 clusters into the run at LCN 1008, which starts at VCN 24, so the answer is 26.
  EXPECT_EQ(list.LcnToVcn(1010), 26);
  EXPECT_EQ(list.LcnToVcn(1024), 0);
  EXPECT_FALSE(list.ContainsLcn(-1));  // a sparse run holds no clusters
  EXPECT_EQ(list.LcnToVcn(-1), -1);
  EXPECT_EQ(list.LcnToVcn(2000), -1);
  EXPECT_FALSE(CNTFSRunList().ContainsLcn(0));
  // Sparse clusters count too: 16 + 8 + 4.
  EXPECT_EQ(list.GetTotalClusters(), 28);
}

TEST(NTFSRunListTest, HostileRunsDoNotOverflowTheLookups) {
  CNTFSRunList list;
  // Start plus length exceeds int64_t for both VCN and LCN, so a lookup that computes the run's
  // end would overflow.
  list.Append({INT64_MAX - 1, INT64_MAX - 1, INT64_MAX});
  list.Append({INT64_MIN, 0, 5});
  EXPECT_EQ(list.VcnToLcn(INT64_MAX), INT64_MAX);
  EXPECT_EQ(list.VcnToLcn(2), INT64_MIN + 2);
  EXPECT_TRUE(list.ContainsLcn(INT64_MAX));
  EXPECT_EQ(list.LcnToVcn(INT64_MIN + 4), 4);
  // The lengths add up to more than int64_t holds, so no total is expected, only that the call
  // returns.
  list.GetTotalClusters();
}

TEST(NTFSRunListTest, AppendExtentMovesVcnsAndIgnoresInvalidBytes) {
  CNTFSRunList list = Decode(kThreeRuns);
  const Bytes extent = {0x21, 0x0A, 0xF4, 0x01, 0x00};  // {LCN 500, VCN 0, 10}
  // The extent's first offset counts from zero, not from the last run's 1008, and its VCNs shift
  // by 40.
  list.AppendExtent(extent.data(), extent.size(), 40);
  ASSERT_EQ(list.GetCount(), 4u);
  EXPECT_EQ(list[3], (CNTFSRun{500, 40, 10}));
  // Header 0x51 means one length byte and five offset bytes, here one cluster at LCN 2^32, which
  // the decoder refuses.
  const Bytes bad = {0x51, 0x01, 0, 0, 0, 0, 1, 0x00};
  list.AppendExtent(bad.data(), bad.size(), 50);
  EXPECT_EQ(list.GetCount(), 4u);

  CNTFSRunList failed = Decode(kThreeRuns);
  // Unlike AppendExtent, a failed DecodeValidated also discards the runs held before.
  EXPECT_FALSE(failed.DecodeValidated(bad.data(), bad.size()));
  EXPECT_TRUE(failed.IsEmpty());
}

TEST(NTFSRunListTest, SortCopyAndEquality) {
  CNTFSRunList list;
  list.Append({1, 30, 1});
  list.Append({2, 10, 1});
  list.Append({3, 30, 1});
  // A negative VCN sorts ahead of the others.
  list.Append({4, -5, 1});
  CNTFSRunList copy;
  list.CopyTo(copy);
  EXPECT_TRUE(copy.Equals(list));
  list.SortByVcn();
  EXPECT_FALSE(copy.Equals(list));  // same runs, other order
  EXPECT_EQ(list[0].Lcn, 4);
  EXPECT_EQ(list[1].Lcn, 2);
  EXPECT_EQ(list[2].Lcn, 1);  // equal VCNs keep their order
  EXPECT_EQ(list[3].Lcn, 3);
  CNTFSRunList shorter;
  list.CopyTo(shorter);
  shorter.Append({9, 9, 9});
  EXPECT_FALSE(shorter.Equals(list));
  CNTFSRunList empty;
  empty.SortByVcn();
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(NTFSRunListTest, SaveAndLoad) {
  MemRSData emptyOut;
  CNTFSRunList().SaveRuns(&emptyOut);
  EXPECT_EQ(Hex(emptyOut.Bytes()), Hex(Le(0, 8)));

  const CNTFSRunList list = Decode(kThreeRuns);
  MemRSData out;
  list.SaveRuns(&out);
  // An 8-byte count, then three 8-byte fields per run.
  ASSERT_EQ(out.Bytes().size(), 8u + 3 * 24);
  EXPECT_EQ(Hex(Bytes(out.Bytes().begin() + 8, out.Bytes().begin() + 32)),
            Hex(Concat({Le(1024, 8), Le(16, 8), Le(0, 8)})));  // LCN, length, VCN

  CNTFSRunList back;
  // LoadRuns appends, so this run stays at index 0 and the loaded ones follow it.
  back.Append({7, 7, 7});
  MemRSData in = out.Reader();
  back.LoadRuns(&in);
  ASSERT_EQ(back.GetCount(), 4u);
  EXPECT_EQ(back[0], (CNTFSRun{7, 7, 7}));
  EXPECT_EQ(back[2], list[1]);

  // A count beyond the data: the stream throws and the runs read so far stay.
  MemRSData truncated(Concat({Le(1000, 8), Le(1, 8), Le(2, 8), Le(3, 8), Le(4, 8)}));
  // The count claims 1000 runs, but the data holds one whole run and the first field of a second,
  // which is not added.
  CNTFSRunList partial;
  EXPECT_THROW(partial.LoadRuns(&truncated), CRSException);
  EXPECT_EQ(partial.GetCount(), 1u);
}

}  // namespace
