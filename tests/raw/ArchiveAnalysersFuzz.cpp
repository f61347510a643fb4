// Archive analysers: ZIP RAR GZ TAR CAB LZH CHM HLP by the first byte.
#include "raw/ArchiveAnalysers.h"
#include "tests/raw/CarveFamilyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  IRawFileAnalyser* a = nullptr;
  switch (data[0] % 8) {
    case 0: a = new FileZIPAnalyser(); break;
    case 1: a = new FileRARAnalyser(); break;
    case 2: a = new FileGZAnalyser(); break;
    case 3: a = new FileTARAnalyser(); break;
    case 4: a = new FileCABAnalyser(); break;
    case 5: a = new FileLZHAnalyser(); break;
    case 6: a = new FileCHMAnalyser(); break;
    default: a = new FileHLPAnalyser(); break;
  }
  return FuzzOneAnalyser(a, data + 1, size - 1);
}
