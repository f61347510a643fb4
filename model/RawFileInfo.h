#pragma once
// The record of one carved file: where it starts on the scanned device, its length once known,
// its file type and the analyser that recognised it. Millions exist in one scan, so empty texts
// allocate nothing.

#include <cstdint>
#include <string>

class IRawFileAnalyser;

inline constexpr int kRawAnalyserTypeUnset = 0xFFFF;

class CRawFileInfo {
 public:
  CRawFileInfo() = default;
  CRawFileInfo(const CRawFileInfo& other);
  CRawFileInfo& operator=(const CRawFileInfo& other);
  ~CRawFileInfo();

  int64_t GetStartSector() const { return startSector_; }
  void SetStartSector(int64_t sector) { startSector_ = sector; }
  // Bytes; 0 means not known yet.
  uint64_t GetLength() const { return length_; }
  void SetLength(uint64_t length) { length_ = length; }
  // The file goes on past its length: its end was not found within the largest carved size, its
  // data broke off, or the device ended. Recovering it gives its beginning, never all of it.
  bool IsIncomplete() const { return incomplete_; }
  void SetIncomplete(bool incomplete) { incomplete_ = incomplete; }
  // The file's own structure says its bytes are not all its own: a checksum fails, a piece is
  // not where its directory says, or its data breaks off. It is carved all the same (what is
  // there may still serve), but never counts as recovered whole.
  bool IsDamaged() const { return damaged_; }
  void SetDamaged(bool damaged) { damaged_ = damaged; }
  int GetFileTypeId() const { return fileTypeId_; }
  void SetFileTypeId(int id) { fileTypeId_ = id; }
  // 0xFFFF until an analyser matched; -1 for the user-defined types.
  int GetAnalyserType() const { return analyserType_; }
  void SetAnalyserType(int type) { analyserType_ = type; }
  IRawFileAnalyser* GetAnalyser() const { return analyser_; }
  void SetAnalyser(IRawFileAnalyser* analyser) { analyser_ = analyser; }
  std::string GetTitle() const { return title_ ? std::string(title_) : std::string(); }
  void SetTitle(std::string title);
  std::string GetDateText() const { return dateText_ ? std::string(dateText_) : std::string(); }
  void SetDateText(std::string text);

 private:
  int64_t startSector_ = 0;
  uint64_t length_ = 0;
  int fileTypeId_ = 0;
  int analyserType_ = kRawAnalyserTypeUnset;
  char* title_ = nullptr;     // null when empty
  char* dateText_ = nullptr;  // null when empty
  IRawFileAnalyser* analyser_ = nullptr;
  bool incomplete_ = false;
  bool damaged_ = false;
};
