// Carved-file records and their index.
#include <gtest/gtest.h>

#include "model/FoundFileIndex.h"

namespace {

// Checks that carved-file records copy by value and that the index over them finds records by
// start sector and walks them in insertion order. Rec allocates each record on the heap because
// the index takes ownership on Insert and deletes its records when destroyed, so tests never
// delete them.
CRawFileInfo* Rec(int64_t start, int type = 33) {
  auto* r = new CRawFileInfo;
  r->SetStartSector(start);
  r->SetFileTypeId(type);
  return r;
}

TEST(RawFileInfoTest, NewRecordAndCopies) {
  CRawFileInfo r;
  EXPECT_EQ(r.GetAnalyserType(), 65535);
  EXPECT_EQ(r.GetLength(), 0u);
  EXPECT_EQ(r.GetStartSector(), 0);
  EXPECT_EQ(r.GetFileTypeId(), 0);
  EXPECT_EQ(r.GetAnalyser(), nullptr);
  EXPECT_EQ(r.GetTitle(), "");
  EXPECT_EQ(r.GetDateText(), "");

  r.SetTitle("Song");
  r.SetDateText("1999");
  std::string t = r.GetTitle();
  // Changing the returned string must not reach the record, which shows that the getter hands out
  // a copy.
  t[0] = 'X';
  EXPECT_EQ(r.GetTitle(), "Song");
  r.SetLength(100);
  r.SetLength(0);
  EXPECT_EQ(r.GetLength(), 0u);

  CRawFileInfo copy(r);
  r.SetTitle("");
  EXPECT_EQ(copy.GetTitle(), "Song");
  EXPECT_EQ(copy.GetDateText(), "1999");
  EXPECT_EQ(r.GetTitle(), "");
  // Assignment must replace a filled title with an empty one, not skip it.
  copy = r;
  EXPECT_EQ(copy.GetTitle(), "");
  EXPECT_EQ(copy.GetDateText(), "1999");
}

TEST(FoundFileIndexTest, SameStartSectorReplacesForFindButBothStay) {
  CFoundFileIndex index;
  CRawFileInfo* first = Rec(70000);
  CRawFileInfo* second = Rec(70000);
  index.Insert(first);
  index.Insert(second);
  EXPECT_EQ(index.GetCount(), 2u);
  EXPECT_EQ(index.Find(70000), second);
  EXPECT_EQ(index.Find(70001), nullptr);
  index.Insert(second);  // again: ignored, it would be deleted twice
  EXPECT_EQ(index.GetCount(), 2u);
  index.Insert(nullptr);
  EXPECT_EQ(index.GetCount(), 2u);
}  // destroying the index deletes both (ASan reports a leak or a double delete otherwise)

TEST(FoundFileIndexTest, BucketsWrapEvery2To28Sectors) {
  // A bucket spans 65536 sectors, and 268435456 / 65536 = 4096 wraps back to bucket 0. Records a
  // and b therefore share a bucket, and Find must compare the full start sector.
  EXPECT_EQ(CFoundFileIndex::BucketOf(0), CFoundFileIndex::BucketOf(268435456));
  EXPECT_EQ(CFoundFileIndex::BucketOf(65535), 0u);
  EXPECT_EQ(CFoundFileIndex::BucketOf(65536), 1u);
  CFoundFileIndex index;
  CRawFileInfo* a = Rec(0);
  CRawFileInfo* b = Rec(268435456);
  CRawFileInfo* c = Rec(-1);  // a start of -1 is stored as the largest sector
  index.Insert(a);
  index.Insert(b);
  index.Insert(c);
  EXPECT_EQ(index.Find(0), a);
  EXPECT_EQ(index.Find(268435456), b);
  EXPECT_EQ(index.Find(UINT64_MAX), c);
}

TEST(FoundFileIndexTest, IteratorWalksInsertionOrder) {
  CFoundFileIndex index;
  IIterator<CRawFileInfo*>* it = index.GetIterator();
  it->First();
  EXPECT_TRUE(it->IsDone());
  std::vector<CRawFileInfo*> inserted;
  // Sector 3 appears twice: Find would give only the later record, but the walk must show both.
  for (int64_t s : {500, 3, 70000, 3, 1}) {
    inserted.push_back(Rec(s));
    index.Insert(inserted.back());
  }
  EXPECT_EQ(index.GetIterator(), it);  // one embedded iterator
  std::vector<CRawFileInfo*> walked;
  for (it->First(); !it->IsDone(); it->Next()) walked.push_back(it->CurrentItem());
  EXPECT_EQ(walked, inserted);
  // Calling Next past the end must leave the iterator done.
  it->Next();
  EXPECT_TRUE(it->IsDone());
}

}  // namespace
