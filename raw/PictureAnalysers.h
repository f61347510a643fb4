#pragma once
// Analysers of pictures and camera files. Each says from a file's first sector whether a
// picture of its format starts there, and sizes it by walking its structure through a
// CRawDataWindow; no walk goes past the largest carved size of the scan settings.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/RawFileAnalyser.h"

class CRawDataWindow;

// A camera's name or a date read from a file, as a title: kept when valid UTF-8, else each byte
// read as ISO 8859-1; at most `maxBytes`, cut on a character boundary.
std::string TitleFromDiskText(std::string_view text, size_t maxBytes = 64);

class FileJPGAnalyser : public IRawFileAnalyser {
 public:
  FileJPGAnalyser() : IRawFileAnalyser(33) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
  std::string GetTitle() override { return title_; }
  std::string GetDateText() override { return dateText_; }

  int DetectExifJpegLength(CRawFileInfo* record, CRawDataWindow& window);
  int DetectJfifJpegLength(CRawFileInfo* record, CRawDataWindow& window);
  int DetectPlainJpegLength(CRawFileInfo* record, CRawDataWindow& window);

 private:
  enum class Variant { Exif, Jfif, Plain };
  int Walk(CRawFileInfo* record, CRawDataWindow& window, Variant variant);
  void ReadExif(CRawFileInfo* record, CRawDataWindow& window);

  std::string title_;
  std::string dateText_;
};

class FilePNGAnalyser : public IRawFileAnalyser {
 public:
  FilePNGAnalyser() : IRawFileAnalyser(47) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileGIFAnalyser : public IRawFileAnalyser {
 public:
  FileGIFAnalyser() : IRawFileAnalyser(28) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileBMPAnalyser : public IRawFileAnalyser {
 public:
  FileBMPAnalyser() : IRawFileAnalyser(9) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileICOAnalyser : public IRawFileAnalyser {
 public:
  FileICOAnalyser() : IRawFileAnalyser(32) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  static int IsValidIconEntry(const uint8_t* entry);
};

class FileTIFAnalyser : public IRawFileAnalyser {
 public:
  FileTIFAnalyser() : IRawFileAnalyser(60) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
  std::string GetTitle() override { return title_; }
  std::string GetDateText() override { return dateText_; }

  // The end of the last byte the file points to: the header, its directories, the values they
  // keep out of line, and its strips, tiles and thumbnail; 0 when the first directory cannot be
  // read.
  uint64_t WalkIfd(CRawFileInfo* record, IStorageDevice* device);
  static uint32_t GetTiffTypeSize(uint16_t type);
  static uint16_t SwapBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
  static uint32_t SwapBytes32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
  }

 private:
  struct Walk;
  // Reads the directory at `offset` into the walk; false when no directory is there. Fields of
  // types no TIFF writer uses are taken as empty in the first directory and refuse any other.
  bool ReadDirectory(Walk& walk, uint64_t offset, bool first);

  bool bigEndian_ = false;
  uint64_t lengthFound_ = 0;
  std::string title_;
  std::string dateText_;
};

class FilePSDAnalyser : public IRawFileAnalyser {
 public:
  FilePSDAnalyser() : IRawFileAnalyser(50) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FilePSPAnalyser : public IRawFileAnalyser {
 public:
  FilePSPAnalyser() : IRawFileAnalyser(51) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileCPTAnalyser : public IRawFileAnalyser {
 public:
  FileCPTAnalyser() : IRawFileAnalyser(15) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileCRWAnalyser : public IRawFileAnalyser {
 public:
  FileCRWAnalyser() : IRawFileAnalyser(16) {}
  ~FileCRWAnalyser() override;
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
  // At least 144 bytes at device byte `position`, from the one or two sectors that hold them;
  // null when they pass the device end or cannot be read.
  const uint8_t* ReadAt(uint64_t position, IStorageDevice* device);

 private:
  uint8_t* buffer_ = nullptr;
  uint32_t bufferSectorSize_ = 0;
  IStorageDevice* heldDevice_ = nullptr;
  uint64_t heldSector_ = UINT64_MAX;
  uint32_t heldSectors_ = 0;
};
