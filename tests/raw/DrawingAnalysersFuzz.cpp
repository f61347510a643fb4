// Drawing analysers: WMF EMF EPS DXF FH11 DWG 3DS by the first byte.
#include "raw/DrawingAnalysers.h"
#include "tests/raw/CarveFamilyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  IRawFileAnalyser* a = nullptr;
  switch (data[0] % 7) {
    case 0: a = new FileWMFAnalyser(); break;
    case 1: a = new FileEMFAnalyser(); break;
    case 2: a = new FileEPSAnalyser(); break;
    case 3: a = new FileDXFAnalyser(); break;
    case 4: a = new FileFH11Analyser(); break;
    case 5: a = new FileDWGAnalyser(); break;
    default: a = new File3DSAnalyser(); break;
  }
  return FuzzOneAnalyser(a, data + 1, size - 1);
}
