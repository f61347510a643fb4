// Office analysers: OLE LowDoc ONE MDB PST DBX MNY WPD by the first byte.
#include "raw/OfficeAnalysers.h"
#include "tests/raw/CarveFamilyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  IRawFileAnalyser* a = nullptr;
  switch (data[0] % 8) {
    case 0: a = new FileOLEAnalyser(); break;
    case 1: a = new FileLowDocAnalyser(); break;
    case 2: a = new FileONEAnalyser(); break;
    case 3: a = new FileMDBAnalyser(); break;
    case 4: a = new FilePSTAnalyser(); break;
    case 5: a = new FileDBXAnalyser(); break;
    case 6: a = new FileMNYAnalyser(); break;
    default: a = new FileWPDAnalyser(); break;
  }
  return FuzzOneAnalyser(a, data + 1, size - 1);
}
