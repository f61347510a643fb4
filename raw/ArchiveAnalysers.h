#pragma once
// Analysers of archives and help files: ZIP (and the Office Open XML and CorelDRAW packages
// built on it), RAR, GZ, TAR, CAB, LZH, CHM and HLP. Walks run on 64-bit offsets and end once
// past the largest carved size, or when a step would not move forward.

#include <cstdint>
#include <string>

#include "model/RawFileAnalyser.h"

class CRawDataWindow;

class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  FileZIPAnalyser() : IRawFileAnalyser(68) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;

  // The record at `offset` is one a ZIP walk passes (local header, central-directory header,
  // end of central directory).
  static bool IsZipRecord(CRawDataWindow& window, uint64_t offset);
  // The record's length (0: not a record or unreadable); in an Office Open XML package
  // (`ooxml`: its first member is "[Content_Types].xml") refines `type` by the member name.
  static uint64_t GetZipRecordLength(CRawDataWindow& window, uint64_t offset, int& type, bool ooxml);
  // Its walk keeps everything it learns in the call: records are sized on several threads.
  bool SizesSideBySide() const override { return true; }
};

class FileRARAnalyser : public IRawFileAnalyser {
 public:
  FileRARAnalyser() : IRawFileAnalyser(54) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;

  enum class Block { Sized, Unsized, Unreadable };
  // The size of the block at `offset` (header and data).
  static Block GetRarBlockSize(CRawDataWindow& window, uint64_t offset, uint64_t& size);
};

class FileGZAnalyser : public IRawFileAnalyser {
 public:
  FileGZAnalyser() : IRawFileAnalyser(29) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
  // A gzip file is sized by inflating it whole, the costliest sizing there is; it keeps no state.
  bool SizesSideBySide() const override { return true; }
};

class FileTARAnalyser : public IRawFileAnalyser {
 public:
  FileTARAnalyser() : IRawFileAnalyser(59) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
  // The 12-character size field: octal digits of weights 8^10 ... 8^0, a digit in the twelfth
  // character weighing 2^29; any other character counts 0.
  static uint64_t ParseTarOctal(const uint8_t* field);
};

class FileCABAnalyser : public IRawFileAnalyser {
 public:
  FileCABAnalyser() : IRawFileAnalyser(10) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileLZHAnalyser : public IRawFileAnalyser {
 public:
  FileLZHAnalyser() : IRawFileAnalyser(34) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileCHMAnalyser : public IRawFileAnalyser {
 public:
  FileCHMAnalyser() : IRawFileAnalyser(12) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileHLPAnalyser : public IRawFileAnalyser {
 public:
  FileHLPAnalyser() : IRawFileAnalyser(30) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};
