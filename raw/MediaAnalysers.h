#pragma once
// Analysers of sound, video and animation: RIFF containers (WAVE, AVI, animated cursors and
// Corel formats), Flash, MP4 and 3GP, QuickTime, MP3, MIDI, ASF and AU.

#include <cstdint>
#include <string>

#include "model/RawFileAnalyser.h"

class CRawDataWindow;

// One MPEG audio frame header (MPEG-1, MPEG-2 and MPEG 2.5, Layers I to III).
class CMpegFrameHeader {
 public:
  // False for a reserved version or layer, a free-format or invalid bitrate, a reserved sample
  // rate or emphasis, and the MPEG-1 Layer II bitrate and channel-mode pairs the standard
  // forbids.
  bool Parse(const uint8_t* bytes);
  uint32_t GetFrameLength() const;

  uint8_t bMpeg2 = 0;
  uint8_t versionIndex = 0;  // 0 MPEG 2.5, 2 MPEG-2, 3 MPEG-1
  uint8_t layerIndex = 0;    // 0 Layer I, 1 Layer II, 2 Layer III
  uint8_t emphasis = 0;
  uint8_t channelMode = 0;
  uint32_t sampleRate = 0;
  uint32_t bitrate = 0;
  uint32_t padding = 0;
};

// The top-level atom walk MP4 and 3GP share.
class CAtomWalker {
 public:
  static int WalkTopLevelAtoms(CRawFileInfo* record, CRawDataWindow& window, uint64_t bound);
};

class FileRIFFAnalyser : public IRawFileAnalyser {
 public:
  FileRIFFAnalyser() : IRawFileAnalyser(55) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileSWFAnalyser : public IRawFileAnalyser {
 public:
  static constexpr uint32_t kPlausibleLength = 0x63FFFFF;
  FileSWFAnalyser() : IRawFileAnalyser(58) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};

class FileMP4Analyser : public IRawFileAnalyser {
 public:
  FileMP4Analyser() : IRawFileAnalyser(42) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class File3GPAnalyser : public IRawFileAnalyser {
 public:
  File3GPAnalyser() : IRawFileAnalyser(2) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileMOVAnalyser : public IRawFileAnalyser {
 public:
  FileMOVAnalyser() : IRawFileAnalyser(40) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileMP3Analyser : public IRawFileAnalyser {
 public:
  static constexpr size_t kTextBytes = 259;
  FileMP3Analyser() : IRawFileAnalyser(41) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
  std::string GetTitle() override { return title_; }
  std::string GetDateText() override { return year_; }

  // Four 7-bit bytes, most significant first; false when a byte has bit 7 set.
  static bool ReadSynchsafeSize(const uint8_t* bytes, uint32_t& size);
  // A text frame's bytes as UTF-8: encoding 0 read as ISO 8859-1, 1 as UTF-16 after FF FE, 3 as
  // UTF-8; ends at the first NUL; at most kTextBytes, cut on a character boundary.
  static std::string DecodeId3Text(const uint8_t* frame, size_t size);

  // A song without an ID3v2 tag must open with this many frames of one stream, back to back.
  static constexpr int kUntaggedChainFrames = 8;

 private:
  // The song that starts with its first audio frame; 0 when the record is none.
  int DetectUntaggedLength(CRawFileInfo* record, CRawDataWindow& window, IStorageDevice* device);
  // The end of the audio frames (and ID3v1 tag) walked from `from`; `unbroken` is where the
  // frames first went on only past a gap (the end when they never did).
  static uint64_t WalkAudio(CRawDataWindow& window, uint64_t from, std::string& title, std::string& year,
                            uint64_t& unbroken);
  void Measured(CRawFileInfo* record, uint64_t length, uint64_t unbroken, const std::string& title,
                const std::string& year, uint32_t sectorSize);

  std::string title_;
  std::string year_;
  // The song measured last, in sectors of the device, as far as its frames ran back to back:
  // records of frames there are not songs. (Past a gap the walk may have run on into another
  // song, which is then measured on its own.)
  uint64_t songStart_ = 0;
  uint64_t songSectors_ = 0;
};

class FileMIDAnalyser : public IRawFileAnalyser {
 public:
  FileMIDAnalyser() : IRawFileAnalyser(36) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileASFAnalyser : public IRawFileAnalyser {
 public:
  FileASFAnalyser() : IRawFileAnalyser(6) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
  int DetectLength(CRawFileInfo* record, IStorageDevice* device) override;
};

class FileAUAnalyser : public IRawFileAnalyser {
 public:
  FileAUAnalyser() : IRawFileAnalyser(7) {}
  int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) override;
};
