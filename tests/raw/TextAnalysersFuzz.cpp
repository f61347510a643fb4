// Text-like analysers: PDF RTF HTM UnicodeHTM TTF by the first byte.
#include "raw/TextAnalysers.h"
#include "tests/raw/CarveFamilyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  IRawFileAnalyser* a = nullptr;
  switch (data[0] % 5) {
    case 0: a = new FilePDFAnalyser(); break;
    case 1: a = new FileRTFAnalyser(); break;
    case 2: a = new FileHTMAnalyser(); break;
    case 3: a = new FileUnicodeHTMAnalyser(); break;
    default: a = new FileTTFAnalyser(); break;
  }
  return FuzzOneAnalyser(a, data + 1, size - 1);
}
