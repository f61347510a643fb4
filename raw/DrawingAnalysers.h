/*
 * Each class hands its base constructor the same numeric type id that its MatchFileHeader stores
 * in the record. WMF, EMF, EPS and 3D Studio headers state their extent, so matching the first
 * sector also sets the length. DXF, FreeHand and DWG matches set only the id; their DetectLength
 * then reads on from the device to find the end.
 */
#pragma once
// Analysers of drawings, vector graphics and 3D meshes: Windows and enhanced metafiles, DOS
// EPS, DXF, DWG, FreeHand and 3D Studio.

#include <cstdint>

#include "model/RawFileAnalyser.h"

class CRawDataWindow;

class FileWMFAnalyser : public IRawFileAnalyser {
 public:
  FileWMFAnalyser() : IRawFileAnalyser(66) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileEMFAnalyser : public IRawFileAnalyser {
 public:
  FileEMFAnalyser() : IRawFileAnalyser(24) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileEPSAnalyser : public IRawFileAnalyser {
 public:
  FileEPSAnalyser() : IRawFileAnalyser(25) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileDXFAnalyser : public IRawFileAnalyser {
 public:
  FileDXFAnalyser() : IRawFileAnalyser(23) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileFH11Analyser : public IRawFileAnalyser {
 public:
  FileFH11Analyser() : IRawFileAnalyser(27) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileDWGAnalyser : public IRawFileAnalyser {
 public:
  FileDWGAnalyser() : IRawFileAnalyser(22) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  // Picks the method by the six-byte version text at the record's start; AC1009 matches as a
  // header but gets 0 here.
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;

  // The file ends with the section that starts last: locators (offset 100, size 50) and (400, 20)
  // give 420.
  int DetectLengthR13(CRawFileInfo* record, CRawDataWindow& window);
  int DetectLengthR2004(CRawFileInfo* record, CRawDataWindow& window);
  int DetectLengthR2007(CRawFileInfo* record, CRawDataWindow& window);

 private:
  // The next copy of the 16 bytes at 128 from 144 on; `extra` is added to a match's offset.
  int SearchHeaderCopy(CRawFileInfo* record, CRawDataWindow& window, const uint8_t* pattern, uint64_t extra);
};

class File3DSAnalyser : public IRawFileAnalyser {
 public:
  File3DSAnalyser() : IRawFileAnalyser(1) {}
  // Accepts the editor chunk at 16 or, failing that, at 6, and needs a main length no smaller than
  // the editor's.
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};
