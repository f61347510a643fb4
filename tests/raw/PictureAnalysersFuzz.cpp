// Picture analysers: the first byte picks the class; the rest is a file at sector 0 of a memory
// device. The header test sees its first 512 bytes; the length walk runs whatever it said, with
// the largest carved size at 1 MiB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/PictureAnalysers.h"
#include "storage/ScanSettings.h"
#include "tests/support/MemDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  GetScanSettings().i64MaxRawFileSize = 1 << 20;
  std::unique_ptr<IRawFileAnalyser> analyser;
  switch (data[0] % 10) {
    case 0: analyser = std::make_unique<FileJPGAnalyser>(); break;
    case 1: analyser = std::make_unique<FilePNGAnalyser>(); break;
    case 2: analyser = std::make_unique<FileGIFAnalyser>(); break;
    case 3: analyser = std::make_unique<FileBMPAnalyser>(); break;
    case 4: analyser = std::make_unique<FileICOAnalyser>(); break;
    case 5: analyser = std::make_unique<FileTIFAnalyser>(); break;
    case 6: analyser = std::make_unique<FilePSDAnalyser>(); break;
    case 7: analyser = std::make_unique<FilePSPAnalyser>(); break;
    case 8: analyser = std::make_unique<FileCPTAnalyser>(); break;
    default: analyser = std::make_unique<FileCRWAnalyser>(); break;
  }
  std::vector<uint8_t> file(data + 1, data + size);
  std::vector<uint8_t> sector(512, 0);
  std::copy(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(file.size(), 512)), sector.begin());
  CRawFileInfo record;
  (void)analyser->MatchFileHeader(sector.data(), &record);
  file.resize((file.size() + 511) / 512 * 512 + 512, 0);
  testsupport::MemDevice dev(file);
  record.SetStartSector(0);
  (void)analyser->DetectLength(&record, &dev);
  (void)analyser->GetTitle();
  return 0;
}
