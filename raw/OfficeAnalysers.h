#pragma once
// Analysers of office documents, databases and mail stores: compound files (told apart by
// their first directory entries), early Word files, OneNote, Access, Outlook, Outlook Express,
// Money and WordPerfect.

#include <cstdint>

#include "model/RawFileAnalyser.h"

class FileOLEAnalyser : public IRawFileAnalyser {
 public:
  FileOLEAnalyser() : IRawFileAnalyser(44) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
  // `count` 512-byte units from unit `unit` of the file at `startSector`, read from the device
  // whatever its sector size; nonzero on success.
  static int ReadCompoundSectors(uint8_t* destination, uint64_t startSector, uint64_t unit, uint64_t count,
                                 IStorageDevice* device);
};

bool IsSameClsid(const uint8_t* a, const uint8_t* b);

class FileLowDocAnalyser : public IRawFileAnalyser {
 public:
  FileLowDocAnalyser() : IRawFileAnalyser(21) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileONEAnalyser : public IRawFileAnalyser {
 public:
  FileONEAnalyser() : IRawFileAnalyser(45) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileMDBAnalyser : public IRawFileAnalyser {
 public:
  FileMDBAnalyser() : IRawFileAnalyser(37) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FilePSTAnalyser : public IRawFileAnalyser {
 public:
  FilePSTAnalyser() : IRawFileAnalyser(52) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileDBXAnalyser : public IRawFileAnalyser {
 public:
  FileDBXAnalyser() : IRawFileAnalyser(19) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileMNYAnalyser : public IRawFileAnalyser {
 public:
  FileMNYAnalyser() : IRawFileAnalyser(38) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileWPDAnalyser : public IRawFileAnalyser {
 public:
  FileWPDAnalyser() : IRawFileAnalyser(64) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};
