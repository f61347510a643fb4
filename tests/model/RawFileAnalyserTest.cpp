/*
 * Checks which analysers the registry makes, finds and deletes. Live objects are counted in one
 * global that constructors raise and destructors lower, so a leak or an early delete shows as a
 * wrong count. The factory is global as well, so the test that installs one clears it before it
 * ends.
 */
#include "model/RawFileAnalyser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int g_live = 0;

class CountingAnalyser : public IRawFileAnalyser {
 public:
  explicit CountingAnalyser(int id) : IRawFileAnalyser(id) { ++g_live; }
  ~CountingAnalyser() override { --g_live; }
  int MatchFileHeader(const uint8_t*, CRawFileInfo*) override { return 0; }
};

// Ids 20 and 26 make nothing, 21 makes two, anything else one.
void CreateForType(int id, RawFileAnalysers& out) {
  if (id == 20 || id == 26) return;
  out.push_back(new CountingAnalyser(id));
  if (id == 21) out.push_back(new CountingAnalyser(21));
}

TEST(RawFileAnalyserList, ResetDeletesTheOldAnalysersAndMakesEachIdsInOrder) {
  SetRawFileAnalyserFactory({nullptr, &CreateForType});
  CRawFileAnalyserList registry;
  const std::vector<int> ids{33, 20, 21, 33, 26};
  registry.ResetByTypeIds(&ids);
  std::vector<int> got;
  for (IRawFileAnalyser* a : registry.GetList()) got.push_back(a->GetTypeId());
  // A repeated id is made again, not merged: 33 appears twice.
  EXPECT_EQ(got, (std::vector<int>{33, 21, 21, 33}));
  EXPECT_EQ(g_live, 4);

  const std::vector<int> none;
  registry.ResetByTypeIds(&none);
  EXPECT_TRUE(registry.GetList().empty());
  registry.ResetByTypeIds(nullptr);
  EXPECT_EQ(g_live, 0);
  SetRawFileAnalyserFactory({});
}

TEST(RawFileAnalyserList, LookupTakesTheFirstMatchOnSixteenBitsAndNeverAUserType) {
  CountingAnalyser html(31), unicodeHtml(31), custom(-1), wide(0x10021);
  // These analysers live on the stack; the lookup only borrows the pointers. 0x10021 is found as
  // 0x21 because its upper bits are dropped.
  const RawFileAnalysers list{&custom, &html, &unicodeHtml, &wide};
  EXPECT_EQ(FindRawFileAnalyser(list, 31), &html);
  EXPECT_EQ(FindRawFileAnalyser(list, 0x21), &wide);
  EXPECT_EQ(FindRawFileAnalyser(list, -1), nullptr);
  EXPECT_EQ(FindRawFileAnalyser(list, 47), nullptr);
}

TEST(RawFileAnalyserList, ReplaceTakesOwnership) {
  {
    CRawFileAnalyserList registry;
    registry.Replace({new CountingAnalyser(47), new CountingAnalyser(33)});
    EXPECT_EQ(g_live, 2);
    registry.Replace({new CountingAnalyser(9)});
    EXPECT_EQ(g_live, 1);
  }
  // Leaving the scope destroys the registry, which deletes its last analyser.
  EXPECT_EQ(g_live, 0);
}

}  // namespace
