// The files of two volumes kept over each other, weighed where they meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/VolumeOverlaps.h"

namespace {

// "file: lost stretches, U when uncertain", one verdict a part, in file order.
std::string Show(const std::vector<VolumeVerdict>& verdicts) {
  std::string out;
  for (const VolumeVerdict& v : verdicts) {
    out += (out.empty() ? "" : " ") + std::to_string(v.File) + ":";
    for (const DiskStretch& s : v.Lost) out += std::to_string(s.First) + "-" + std::to_string(s.End) + ",";
    if (v.Uncertain) out += "U";
  }
  return out;
}

VolumeSide::Claim Recorded(int64_t first, int64_t end, uint32_t file) { return {{first, end}, file, true}; }
VolumeSide::Claim Guessed(int64_t first, int64_t end, uint32_t file) { return {{first, end}, file, false}; }

TEST(VolumeOverlaps, WeighsTheFilesWhereTwoVolumesMeet) {
  struct Row {
    const char* what;
    VolumeSide a, b;
    const char* forA;
    const char* forB;
  };
  const Row rows[] = {
      {"apart: nothing", {{Recorded(0, 10, 0)}, {{40, 50}}}, {{Recorded(20, 30, 0)}, {}}, "", ""},
      // A FAT's copies over an older NTFS file: the bytes there are the FAT's.
      {"records over a file: it loses what lies under them",
       {{}, {{100, 110}}},
       {{Recorded(90, 120, 0), Recorded(130, 140, 1)}, {}},
       "",
       "0:100-110,"},
      // The records say which volume is the newer: its file takes what it records.
      {"the newer one's recorded file over the older one's: the older loses",
       {{Recorded(200, 220, 0)}, {{0, 10}}},
       {{Recorded(0, 5, 0), Recorded(210, 230, 1)}, {}},
       "",
       "0:0-5, 1:210-220,"},
      // A deleted FAT file's clusters past its first are a guess: it takes nothing.
      {"the newer one's guess over the older one's file: both uncertain",
       {{Guessed(200, 220, 0)}, {{0, 10}}},
       {{Recorded(0, 5, 0), Recorded(210, 230, 1)}, {}},
       "0:U",
       "0:0-5, 1:U"},
      {"nothing tells the newer: both uncertain",
       {{Recorded(200, 220, 0), Recorded(300, 310, 1)}, {}},
       {{Recorded(210, 230, 0), Recorded(400, 410, 1)}, {}},
       "0:U",
       "0:U"},
      {"records of each over the other's files: the records take, the rest uncertain",
       {{Recorded(0, 5, 0), Recorded(200, 220, 1)}, {{50, 60}}},
       {{Recorded(55, 58, 0), Recorded(210, 230, 1)}, {{0, 2}}},
       "0:0-2, 1:U",
       "0:55-58, 1:U"},
      {"a file met by several: every stretch it lost",
       {{Recorded(100, 110, 0), Recorded(120, 130, 1)}, {{0, 1}}},
       {{Recorded(0, 1, 0), Recorded(105, 125, 1)}, {}},
       "",
       "0:0-1, 1:105-110,120-125,"},
  };
  for (const Row& r : rows) {
    std::vector<VolumeVerdict> forA, forB;
    WeighTwoVolumes(r.a, r.b, forA, forB);
    EXPECT_EQ(Show(forA), r.forA) << r.what;
    EXPECT_EQ(Show(forB), r.forB) << r.what;
  }
}

}  // namespace
