/*
 * Holds the extension and description of each file type in two parallel tables indexed by type id,
 * and hands out ids for user-defined types at run time. The built-in rows are fixed by their
 * position in the initialisers, while FindOrAddUserFileType fills the user rows in order, from the
 * first one up. Rows are never freed here, so an id once given keeps its name.
 */
#include "model/FileTypeTables.h"

#include <cstring>
#include <mutex>

// Built-in rows; the rest start empty (the user-defined rows are written at run time).
char FileTypeExtensionTable[kFileTypeCount][kFileTypeExtensionBytes] = {
    "Raw",
    "3DS",
    "3GP",
    "ADP",
    "ANI",
    "AI",
    "ASF",
    "AU",
    "AVI",
    "BMP",
    "CAB",
    "CDR",
    "CHM",
    "CLK",
    "CMX",
    "CPT",
    "CRW",
    "CSL",
    "CUR",
    "DBX",
    "DLL",
    "DOC",
    "DWG",
    "DXF",
    "EMF",
    "EPS",
    "EXE",
    "FH11",
    "GIF",
    "GZ",
    "HLP",
    "HTM",
    "ICO",
    "JPG",
    "LZH",
    "MAX",
    "MID",
    "MDB",
    "MNY",
    "MOF",
    "MOV",
    "MP3",
    "MP4",
    "MPP",
    "OLE",
    "ONE",
    "PDF",
    "PNG",
    "PPT",
    "PUB",
    "PSD",
    "PSP",
    "PST",
    "QPW",
    "RAR",
    "RIFF",
    "RTF",
    "SHW",
    "SWF",
    "TAR",
    "TIF",
    "TTF",
    "VSD",
    "WAV",
    "WPD",
    "WPG",
    "WMF",
    "XLS",
    "ZIP",
    "DOCX",
    "XLSX",
    "PPTX",
    "ACCDB",
    "NEF",
    "MPG",
};

// Row n describes row n of the extension table, as with "JPG" and "JPEG Graphics file" at 33. A
// row inserted, removed or moved in one table needs the same change in the other, and it shifts
// the ids of the rows after it.
char FileTypeDescriptionTable[kFileTypeCount][kFileTypeDescriptionBytes] = {
    "Raw",
    "3DS file",
    "3GP Multimedia file",
    "Access Project file",
    "ANI file",
    "Adobe Illustrator file",
    "Audio Streaming Format file",
    "AU file",
    "Audio Video Interleave file",
    "Bitmap file",
    "Cabinet file",
    "COREL Darw file",
    "CHM file",
    "Corel Draw Corel RAVE Image file",
    "Corel Draw Vector Image file",
    "Corel Photo Paint Image file",
    "Canon Raw graphics file",
    "CSL file",
    "Cursor file",
    "Outlook Express Email file",
    "DLL file",
    "Microsoft Word Document",
    "AutoCAD Drawing file",
    "AutoCad DX File",
    "Enhanced Metafile",
    "Encapsulated Postscript file",
    "EXE file",
    "Freehand 10 file",
    "GIF graphics file",
    "GZIP compression file",
    "Help file",
    "HTML Documents file",
    "Icon file",
    "JPEG Graphics file",
    "LZH compression file",
    "3d Studio Max file",
    "Musical Instrument Digital Interface file",
    "Access Database file",
    "Microsoft Money file",
    "MOF file",
    "MOV Multimedia file",
    "MP3 Music file",
    "MP4 Multimedia file",
    "Microsoft Project file",
    "Compound file",
    "Microsoft OneNote file",
    "Adobe Portable Document",
    "Portable Network Graphic file",
    "Microsoft PowerPoint Presentation file",
    "Microsoft Publisher Document",
    "Adobe Photoshop file",
    "Paint Shop Pro file",
    "Outlook Email file",
    "QuattroPro 7 File",
    "RAR compression file",
    "RIFF Multimedia file",
    "Rich Text Document",
    "Corel Presentation File",
    "ShockWave Flash file",
    "TAR archive file",
    "Tagged Image File",
    "True Type Font file",
    "Microsoft Visio Drawing",
    "WAVE Multimedia file",
    "WordPerfect file",
    "WordPerfect Documents and Graphics v8",
    "WMF Multimedia file",
    "Microsoft Excel XML Documents",
    "Zip compression file",
    "Microsoft DOCX file",
    "Microsoft XLSX file",
    "Microsoft PPTX file",
    "Microsoft ACCDB file",
    "Nikon NEF file",
    "",
};

namespace {

bool SameIgnoringAsciiCase(std::string_view a, const char* b) {
  const size_t n = std::strlen(b);
  // Comparing lengths first also keeps the loop inside a, which need not end in a NUL.
  if (n != a.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Returns the id of the user row holding the name, adding it when absent, or -1 when the name is
// unusable or the rows are full. Built-in rows are not searched, so "JPG" gets a user id here
// rather than 33.
int FindOrAddUserFileType(std::string_view name) {
  // The size must stay below the row width to leave a byte for the terminator.
  if (name.empty() || name.size() >= kFileTypeExtensionBytes) return -1;
  // A NUL inside would cut the stored name short, and a later call with the same name would not
  // find it.
  if (name.find('\0') != std::string_view::npos) return -1;
  static std::mutex mutex;
  // Search and insertion share one lock, so two threads adding the same name get the same id.
  std::lock_guard<std::mutex> lock(mutex);
  for (int id = kFirstUserFileType; id <= kLastUserFileType; ++id) {
    char* row = FileTypeExtensionTable[id];
    // Rows fill without gaps, so the first empty one proves the name is not stored further on.
    if (row[0] == '\0') {
      std::memcpy(row, name.data(), name.size());
      row[name.size()] = '\0';
      return id;
    }
    // The spelling stored first stays: after "Abc", a call with "ABC" returns the same id and
    // leaves the row alone.
    if (SameIgnoringAsciiCase(name, row)) return id;
  }
  return -1;
}
