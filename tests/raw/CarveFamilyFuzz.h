#pragma once
// The body the analyser-family fuzz entries share: the first byte picks the class; the rest is
// a file at sector 0 of a memory device. The header test sees its first 512 bytes; the length
// walk runs whatever it said, with the largest carved size at 1 MiB.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/RawFileInfo.h"
#include "storage/ScanSettings.h"
#include "tests/support/MemDevice.h"

inline int FuzzOneAnalyser(IRawFileAnalyser* analyser, const uint8_t* data, size_t size) {
  std::unique_ptr<IRawFileAnalyser> owned(analyser);
  GetScanSettings().i64MaxRawFileSize = 1 << 20;
  std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> sector(512, 0);
  std::copy(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(file.size(), 512)),
            sector.begin());
  CRawFileInfo record;
  (void)owned->MatchFileHeader(sector.data(), &record);
  file.resize((file.size() + 511) / 512 * 512 + 512, 0);
  testsupport::MemDevice dev(file);
  record.SetStartSector(0);
  (void)owned->DetectLength(&record, &dev);
  (void)owned->GetTitle();
  return 0;
}
