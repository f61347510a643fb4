#include "raw/RawFileAnalysers.h"

#include <algorithm>

#include "raw/CustomFileAnalyser.h"
#include "raw/PictureAnalysers.h"

namespace {

template <typename T>
IRawFileAnalyser* Make() {
  return new T();
}

const std::vector<RawAnalyserClass>& Classes() {
  static const std::vector<RawAnalyserClass> classes = {
      {"File3DSAnalyser", 1, nullptr},
      {"File3GPAnalyser", 2, nullptr},
      {"FileASFAnalyser", 6, nullptr},
      {"FileAUAnalyser", 7, nullptr},
      {"FileBMPAnalyser", 9, &Make<FileBMPAnalyser>},
      {"FileCABAnalyser", 10, nullptr},
      {"FileCHMAnalyser", 12, nullptr},
      {"FileCPTAnalyser", 15, &Make<FileCPTAnalyser>},
      {"FileCRWAnalyser", 16, &Make<FileCRWAnalyser>},
      {"FileDBXAnalyser", 19, nullptr},
      {"FileDWGAnalyser", 22, nullptr},
      {"FileDXFAnalyser", 23, nullptr},
      {"FileEMFAnalyser", 24, nullptr},
      {"FileEPSAnalyser", 25, nullptr},
      {"FileFH11Analyser", 27, nullptr},
      {"FileGIFAnalyser", 28, &Make<FileGIFAnalyser>},
      {"FileGZAnalyser", 29, nullptr},
      {"FileHLPAnalyser", 30, nullptr},
      {"FileHTMAnalyser", 31, nullptr},
      {"FileICOAnalyser", 32, &Make<FileICOAnalyser>},
      {"FileJPGAnalyser", 33, &Make<FileJPGAnalyser>},
      {"FileLowDocAnalyser", 21, nullptr},
      {"FileLZHAnalyser", 34, nullptr},
      {"FileMDBAnalyser", 37, nullptr},
      {"FileMIDAnalyser", 36, nullptr},
      {"FileMNYAnalyser", 38, nullptr},
      {"FileMOVAnalyser", 40, nullptr},
      {"FileMP3Analyser", 41, nullptr},
      {"FileMP4Analyser", 42, nullptr},
      {"FileOLEAnalyser", 44, nullptr},
      {"FileONEAnalyser", 45, nullptr},
      {"FilePDFAnalyser", 46, nullptr},
      {"FilePNGAnalyser", 47, &Make<FilePNGAnalyser>},
      {"FilePSDAnalyser", 50, &Make<FilePSDAnalyser>},
      {"FilePSPAnalyser", 51, &Make<FilePSPAnalyser>},
      {"FilePSTAnalyser", 52, nullptr},
      {"FileRARAnalyser", 54, nullptr},
      {"FileRIFFAnalyser", 55, nullptr},
      {"FileRTFAnalyser", 56, nullptr},
      {"FileSWFAnalyser", 58, nullptr},
      {"FileTARAnalyser", 59, nullptr},
      {"FileTIFAnalyser", 60, &Make<FileTIFAnalyser>},
      {"FileTTFAnalyser", 61, nullptr},
      {"FileUnicodeHTMAnalyser", 31, nullptr},
      {"FileWMFAnalyser", 66, nullptr},
      {"FileWPDAnalyser", 64, nullptr},
      {"FileZIPAnalyser", 68, nullptr},
      {"CustomFileAnalyser", -1, &Make<CustomFileAnalyser>},
  };
  return classes;
}

// Which classes each file-type id selects; an id of no row selects the user-defined analyser.
struct TypeRow {
  std::vector<int> ids;
  std::vector<std::string_view> classes;
};

const std::vector<TypeRow>& TypeRows() {
  static const std::vector<TypeRow> rows = {
      {{1}, {"File3DSAnalyser"}},
      {{2}, {"File3GPAnalyser"}},
      {{3, 45}, {"FileONEAnalyser"}},
      {{4, 8, 11, 13, 14, 17, 55, 63}, {"FileRIFFAnalyser"}},
      {{5, 46}, {"FilePDFAnalyser"}},
      {{6}, {"FileASFAnalyser"}},
      {{7}, {"FileAUAnalyser"}},
      {{9}, {"FileBMPAnalyser"}},
      {{10}, {"FileCABAnalyser"}},
      {{12}, {"FileCHMAnalyser"}},
      {{15}, {"FileCPTAnalyser"}},
      {{16}, {"FileCRWAnalyser"}},
      {{18, 32}, {"FileICOAnalyser"}},
      {{19}, {"FileDBXAnalyser"}},
      {{20, 26}, {}},
      {{21}, {"FileOLEAnalyser", "FileLowDocAnalyser"}},
      {{22}, {"FileDWGAnalyser"}},
      {{23}, {"FileDXFAnalyser"}},
      {{24}, {"FileEMFAnalyser"}},
      {{25}, {"FileEPSAnalyser"}},
      {{27}, {"FileFH11Analyser"}},
      {{28}, {"FileGIFAnalyser"}},
      {{29}, {"FileGZAnalyser"}},
      {{30}, {"FileHLPAnalyser"}},
      {{31}, {"FileHTMAnalyser", "FileUnicodeHTMAnalyser"}},
      {{33}, {"FileJPGAnalyser"}},
      {{34}, {"FileLZHAnalyser"}},
      {{35, 39, 43, 44, 48, 49, 53, 62, 67}, {"FileOLEAnalyser"}},
      {{36}, {"FileMIDAnalyser"}},
      {{37, 72}, {"FileMDBAnalyser"}},
      {{38}, {"FileMNYAnalyser"}},
      {{40}, {"FileMOVAnalyser"}},
      {{41}, {"FileMP3Analyser"}},
      {{42}, {"FileMP4Analyser"}},
      {{47}, {"FilePNGAnalyser"}},
      {{50}, {"FilePSDAnalyser"}},
      {{51}, {"FilePSPAnalyser"}},
      {{52}, {"FilePSTAnalyser"}},
      {{54}, {"FileRARAnalyser"}},
      {{56}, {"FileRTFAnalyser"}},
      {{57, 64, 65}, {"FileOLEAnalyser", "FileWPDAnalyser"}},
      {{58}, {"FileSWFAnalyser"}},
      {{59}, {"FileTARAnalyser"}},
      {{60, 73}, {"FileTIFAnalyser"}},
      {{61}, {"FileTTFAnalyser"}},
      {{66}, {"FileWMFAnalyser"}},
      {{68, 69, 70, 71}, {"FileZIPAnalyser"}},
  };
  return rows;
}

const RawAnalyserClass* ClassNamed(std::string_view name) {
  for (const RawAnalyserClass& c : Classes())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

const std::vector<RawAnalyserClass>& RawAnalyserClasses() { return Classes(); }

std::vector<const RawAnalyserClass*> RawAnalyserClassesForType(int typeId) {
  std::vector<const RawAnalyserClass*> out;
  for (const TypeRow& row : TypeRows()) {
    if (std::find(row.ids.begin(), row.ids.end(), typeId) == row.ids.end()) continue;
    for (std::string_view name : row.classes) out.push_back(ClassNamed(name));
    return out;
  }
  out.push_back(ClassNamed("CustomFileAnalyser"));
  return out;
}

void CreateAllRawFileAnalysers(RawFileAnalysers& list) {
  for (const RawAnalyserClass& c : Classes())
    if (c.make) list.push_back(c.make());
}

void CreateRawFileAnalysersForType(int typeId, RawFileAnalysers& list) {
  for (const RawAnalyserClass* c : RawAnalyserClassesForType(typeId))
    if (c && c->make) list.push_back(c->make());
}

void InstallRawFileAnalysers() {
  SetRawFileAnalyserFactory({&CreateAllRawFileAnalysers, &CreateRawFileAnalysersForType});
}
