#pragma once
// Analysers of documents whose end is found by reading their text: PDF (and PostScript-based
// Illustrator files), RTF, 8-bit and UTF-16 HTML; and TrueType fonts, sized from their table
// directory.

#include <cstdint>

#include "model/RawFileAnalyser.h"

class FilePDFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr uint64_t kScanLimit = 0xC800000;

  FilePDFAnalyser() : IRawFileAnalyser(46) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
  // Whether the text after a "%%EOF" (ending at its first NUL) shows an incremental update of
  // the same document: an object, a cross-reference section or a trailer.
  virtual int IsDocumentContinued(const char* text);
};

class FileRTFAnalyser : public IRawFileAnalyser {
 public:
  FileRTFAnalyser() : IRawFileAnalyser(56) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileHTMAnalyser : public IRawFileAnalyser {
 public:
  FileHTMAnalyser() : IRawFileAnalyser(31) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
 public:
  FileUnicodeHTMAnalyser() : IRawFileAnalyser(31) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileTTFAnalyser : public IRawFileAnalyser {
 public:
  FileTTFAnalyser() : IRawFileAnalyser(61) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};
