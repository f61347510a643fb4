// The hand-written split image (tests/fixtures/image): a header and chunk table assembled from
// commented hex, a CR LF part list and one part of two raw chunks whose sectors carry their
// numbers. Checks the reader against the format as written down, not against our own writer.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/ImageFileDevice.h"
#include "tests/support/Files.h"
#include "tests/support/MemDevice.h"
#include "tests/support/TempDir.h"

using namespace testsupport;

TEST(ImageFixtureTest, HandWrittenImageReadsItsExpectedSectors) {
  TempDir dir;
  const std::string fixture = SELVO_IMAGE_FIXTURE_DIR;
  ASSERT_EQ(std::system(("sh '" + fixture + "/assemble.sh' '" + dir.path() + "'").c_str()), 0);
  const std::vector<std::string> expected = ReadLines(fixture + "/chunks.sha256");
  ASSERT_EQ(expected.size(), 2u);

  CImageFileDeviceWithDecompress device(dir.file("disk.000").c_str());
  EXPECT_TRUE(device.IsImageComplete());
  ASSERT_EQ(device.GetSectorSize(), 512);
  ASSERT_EQ(device.GetTotalSectors(), 512u);
  std::vector<uint8_t> all(512 * 512);
  ASSERT_EQ(device.ReadSectors(all.data(), 0, 512), 1);
  EXPECT_TRUE(IsStamped(all.data(), all.size(), 0));
  for (size_t c = 0; c < 2; ++c)
    EXPECT_EQ(Sha256OfBytes(all.data() + c * 256 * 512, 256 * 512), expected[c].substr(0, 64)) << "chunk " << c;
  // One sector on each side of the chunk boundary.
  std::vector<uint8_t> two(2 * 512);
  ASSERT_EQ(device.ReadSectors(two.data(), 255, 2), 1);
  EXPECT_TRUE(IsStamped(two.data(), two.size(), 255));
}
