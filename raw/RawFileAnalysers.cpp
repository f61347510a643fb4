/*
 * Keeps two fixed tables, one of the analyser classes with a maker for each and one from file-type
 * ids to class names, and creates analysers from them. A request for one type finds its row, looks
 * each name up in the class table and calls the makers; a request for all walks the class table
 * itself. The tables are joined by name alone, so a class renamed in one must be renamed in the
 * other, and in the anchors of raw/RawSectorDispatch.cpp. InstallRawFileAnalysers has to run
 * before the registry can use any of this.
 */
#include "raw/RawFileAnalysers.h"

#include <algorithm>

#include "model/CarvedFileCheck.h"
#include "raw/ArchiveAnalysers.h"
#include "raw/CarvedFileChecks.h"
#include "raw/CustomFileAnalyser.h"
#include "raw/DrawingAnalysers.h"
#include "raw/MediaAnalysers.h"
#include "raw/OfficeAnalysers.h"
#include "raw/PictureAnalysers.h"
#include "raw/TextAnalysers.h"

namespace {

// Gives each class a plain function of one common type, so the table can hold its address. The
// object comes from new and belongs to the caller.
template <typename T>
IRawFileAnalyser* Make() {
  return new T();
}

// Built on first use and const from then on, so pointers to its elements, as ClassNamed returns
// them, stay valid while the program runs.
const std::vector<RawAnalyserClass>& Classes() {
  // The position in this list is the trying order, not the id: 21 stands between 33 and 34. It
  // matters where openings are shared, as with FileMDBAnalyser and FileTTFAnalyser, whose anchors
  // are both 00 01 00 00: the first named is offered the sector first. Two classes may carry the
  // same id, as the two for 31 do.
  static const std::vector<RawAnalyserClass> classes = {
      {"File3DSAnalyser", 1, &Make<File3DSAnalyser>},
      {"File3GPAnalyser", 2, &Make<File3GPAnalyser>},
      {"FileASFAnalyser", 6, &Make<FileASFAnalyser>},
      {"FileAUAnalyser", 7, &Make<FileAUAnalyser>},
      {"FileBMPAnalyser", 9, &Make<FileBMPAnalyser>},
      {"FileCABAnalyser", 10, &Make<FileCABAnalyser>},
      {"FileCHMAnalyser", 12, &Make<FileCHMAnalyser>},
      {"FileCPTAnalyser", 15, &Make<FileCPTAnalyser>},
      {"FileCRWAnalyser", 16, &Make<FileCRWAnalyser>},
      {"FileDBXAnalyser", 19, &Make<FileDBXAnalyser>},
      {"FileDWGAnalyser", 22, &Make<FileDWGAnalyser>},
      {"FileDXFAnalyser", 23, &Make<FileDXFAnalyser>},
      {"FileEMFAnalyser", 24, &Make<FileEMFAnalyser>},
      {"FileEPSAnalyser", 25, &Make<FileEPSAnalyser>},
      {"FileFH11Analyser", 27, &Make<FileFH11Analyser>},
      {"FileGIFAnalyser", 28, &Make<FileGIFAnalyser>},
      {"FileGZAnalyser", 29, &Make<FileGZAnalyser>},
      {"FileHLPAnalyser", 30, &Make<FileHLPAnalyser>},
      {"FileHTMAnalyser", 31, &Make<FileHTMAnalyser>},
      {"FileICOAnalyser", 32, &Make<FileICOAnalyser>},
      {"FileJPGAnalyser", 33, &Make<FileJPGAnalyser>},
      {"FileLowDocAnalyser", 21, &Make<FileLowDocAnalyser>},
      {"FileLZHAnalyser", 34, &Make<FileLZHAnalyser>},
      {"FileMDBAnalyser", 37, &Make<FileMDBAnalyser>},
      {"FileMIDAnalyser", 36, &Make<FileMIDAnalyser>},
      {"FileMNYAnalyser", 38, &Make<FileMNYAnalyser>},
      {"FileMOVAnalyser", 40, &Make<FileMOVAnalyser>},
      {"FileMP3Analyser", 41, &Make<FileMP3Analyser>},
      {"FileMP4Analyser", 42, &Make<FileMP4Analyser>},
      {"FileOLEAnalyser", 44, &Make<FileOLEAnalyser>},
      {"FileONEAnalyser", 45, &Make<FileONEAnalyser>},
      {"FilePDFAnalyser", 46, &Make<FilePDFAnalyser>},
      {"FilePNGAnalyser", 47, &Make<FilePNGAnalyser>},
      {"FilePSDAnalyser", 50, &Make<FilePSDAnalyser>},
      {"FilePSPAnalyser", 51, &Make<FilePSPAnalyser>},
      {"FilePSTAnalyser", 52, &Make<FilePSTAnalyser>},
      {"FileRARAnalyser", 54, &Make<FileRARAnalyser>},
      {"FileRIFFAnalyser", 55, &Make<FileRIFFAnalyser>},
      {"FileRTFAnalyser", 56, &Make<FileRTFAnalyser>},
      {"FileSWFAnalyser", 58, &Make<FileSWFAnalyser>},
      {"FileTARAnalyser", 59, &Make<FileTARAnalyser>},
      {"FileTIFAnalyser", 60, &Make<FileTIFAnalyser>},
      {"FileTTFAnalyser", 61, &Make<FileTTFAnalyser>},
      {"FileUnicodeHTMAnalyser", 31, &Make<FileUnicodeHTMAnalyser>},
      {"FileWMFAnalyser", 66, &Make<FileWMFAnalyser>},
      {"FileWPDAnalyser", 64, &Make<FileWPDAnalyser>},
      {"FileZIPAnalyser", 68, &Make<FileZIPAnalyser>},
      {"CustomFileAnalyser", -1, &Make<CustomFileAnalyser>},
  };
  return classes;
}

// Which classes each file-type id selects; an id of no row selects the user-defined analyser.
struct TypeRow {
  // An id belongs in one row: the search stops at the first row that has it, so a second entry
  // would have no effect.
  std::vector<int> ids;
  // Spelled exactly as in Classes(). A name not found there becomes a null pointer, which
  // CreateRawFileAnalysersForType skips without a word.
  std::vector<std::string_view> classes;
};

const std::vector<TypeRow>& TypeRows() {
  // A row with no classes, as for 20 and 26, differs from having no row: it selects nothing, while
  // an id without a row gets the user-defined analyser. Within a row the order is the trying order
  // for that type, and it may differ from the class table: 21 tries FileOLEAnalyser before
  // FileLowDocAnalyser, the full list the other way round.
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

// Compares the whole name, case included; null when no class has it.
const RawAnalyserClass* ClassNamed(std::string_view name) {
  for (const RawAnalyserClass& c : Classes())
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

const std::vector<RawAnalyserClass>& RawAnalyserClasses() { return Classes(); }

// Type 57 gives FileOLEAnalyser, then FileWPDAnalyser; type 20 gives an empty list; type 74, which
// is in no row, gives CustomFileAnalyser.
std::vector<const RawAnalyserClass*> RawAnalyserClassesForType(int typeId) {
  std::vector<const RawAnalyserClass*> out;
  for (const TypeRow& row : TypeRows()) {
    if (std::find(row.ids.begin(), row.ids.end(), typeId) == row.ids.end()) continue;
    for (std::string_view name : row.classes) out.push_back(ClassNamed(name));
    // Returns even when the row added nothing, so that an empty row does not fall through to the
    // user-defined analyser.
    return out;
  }
  out.push_back(ClassNamed("CustomFileAnalyser"));
  return out;
}

// Adds to the list without clearing it, so calling it twice on one list doubles the analysers. The
// new objects go with the list; nothing here keeps or deletes them. The user-defined analyser is
// made too, last of all.
void CreateAllRawFileAnalysers(RawFileAnalysers& list) {
  for (const RawAnalyserClass& c : Classes())
    if (c.make) list.push_back(c.make());
}

// Appends like CreateAllRawFileAnalysers. A type with an empty row leaves the list as it was.
void CreateRawFileAnalysersForType(int typeId, RawFileAnalysers& list) {
  for (const RawAnalyserClass* c : RawAnalyserClassesForType(typeId))
    if (c && c->make) list.push_back(c->make());
}

void InstallRawFileAnalysers() {
  // The order in the braces counts: the factory for all classes first, then the one for a single
  // type.
  SetRawFileAnalyserFactory({&CreateAllRawFileAnalysers, &CreateRawFileAnalysersForType});
  // The content check for carved files is registered here as well, so a program that skips this
  // call lacks both.
  SetCarvedFileCheck(&CheckCarvedFileContent);
}
