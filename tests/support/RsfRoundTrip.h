#pragma once
// Round-trips a Save/Load pair through a real CRSDataEx file in a temporary folder: `save`
// writes into a section of a fresh writer, `load` reads the same section back from a reader.
// Header-only so that only tests which use it link the engine.

#include <gtest/gtest.h>

#include <string>

#include "engine/RSDataEx.h"
#include "tests/support/TempDir.h"

namespace testsupport {

inline constexpr GUID kRoundTripSectionId = {0x0BADC0DE, 0x1234, 0x5678,
                                             {0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03, 0x04}};

// Returns the section's stored length. Exceptions from save or load propagate to the test.
template <typename Save, typename Load>
uint32_t RoundTripThroughRsf(Save&& save, Load&& load) {
  TempDir dir;
  const std::string path = dir.file("roundtrip.rsf");
  {
    CRSDataEx writer(1);
    EXPECT_TRUE(writer.Open(path.c_str(), 1));
    RSFileHeader header;
    EXPECT_TRUE(writer.WriteHeader(&header));
    writer.OpenSection(&kRoundTripSectionId);
    save(static_cast<IRSData*>(&writer));
    writer.CloseSection();
    writer.Close();
  }
  CRSDataEx reader(0);
  EXPECT_TRUE(reader.Open(path.c_str(), 0));
  RSFileHeader header;
  EXPECT_TRUE(reader.ReadHeader(&header));
  reader.OpenSection(&kRoundTripSectionId);
  uint32_t length = reader.GetSectionLength();
  load(static_cast<IRSData*>(&reader));
  reader.CloseSection();
  reader.Close();
  return length;
}

}  // namespace testsupport
