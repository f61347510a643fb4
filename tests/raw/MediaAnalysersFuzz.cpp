// Audio and video analysers: RIFF SWF MP4 3GP MOV MP3 MID ASF AU by the first byte.
#include "raw/MediaAnalysers.h"
#include "tests/raw/CarveFamilyFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  IRawFileAnalyser* a = nullptr;
  switch (data[0] % 9) {
    case 0: a = new FileRIFFAnalyser(); break;
    case 1: a = new FileSWFAnalyser(); break;
    case 2: a = new FileMP4Analyser(); break;
    case 3: a = new File3GPAnalyser(); break;
    case 4: a = new FileMOVAnalyser(); break;
    case 5: a = new FileMP3Analyser(); break;
    case 6: a = new FileMIDAnalyser(); break;
    case 7: a = new FileASFAnalyser(); break;
    default: a = new FileAUAnalyser(); break;
  }
  return FuzzOneAnalyser(a, data + 1, size - 1);
}
