#pragma once
// What carving knows about one file format: whether a file of it starts in a sector, and how
// long that file is once the device can be read. The registry keeps the process-wide list of
// analysers in the order the RAW search tries them; the carved-file tree looks analysers up in
// it again after the scan, and the FAT searches copy it to test a found file's first sector.
//
// The analyser classes live in raw/, above this layer: raw/ installs its factory with
// SetRawFileAnalyserFactory, and until then the registry builds empty lists.

#include <cstdint>
#include <string>
#include <vector>

class CRawFileInfo;
class IStorageDevice;

class IRawFileAnalyser {
 public:
  virtual ~IRawFileAnalyser() = default;
  // Sets the record's length in bytes (and may change its file type id). Callers ignore the
  // result and read the length afterwards. Formats whose header states the size keep this.
  virtual int DetectLength(CRawFileInfo* record, IStorageDevice* device);
  // Nonzero when a file of this format starts in `sector` (at least 512 bytes); then the
  // record's file type id (and, where the header says it, its length) is set. Reads no device.
  virtual int MatchFileHeader(const uint8_t* sector, CRawFileInfo* record) = 0;
  // Texts the last DetectLength found (a song's title, a photo's date), else "".
  virtual std::string GetTitle();
  virtual std::string GetDateText();
  // True when DetectLength keeps nothing between calls (no texts, no buffers, no memory of the
  // record before), so that records may be sized on several threads at once and in any order.
  virtual bool SizesSideBySide() const { return false; }

  int GetTypeId() const { return typeId_; }

 protected:
  IRawFileAnalyser() = default;
  explicit IRawFileAnalyser(int typeId) : typeId_(typeId) {}
  int typeId_ = -1;  // -1: a user-defined type
};

using RawFileAnalysers = std::vector<IRawFileAnalyser*>;

// Deletes every non-null analyser of the list and clears it.
void DeleteRawFileAnalysers(RawFileAnalysers& list);

// How raw/ makes analysers: every class once (the first build of the registry), or the
// analysers of one file-type id (none for some ids).
struct RawFileAnalyserFactory {
  void (*createAll)(RawFileAnalysers& out) = nullptr;
  void (*createForType)(int typeId, RawFileAnalysers& out) = nullptr;
};
void SetRawFileAnalyserFactory(const RawFileAnalyserFactory& factory);

class CRawFileAnalyserList {
 public:
  CRawFileAnalyserList() = default;
  CRawFileAnalyserList(const CRawFileAnalyserList&) = delete;
  CRawFileAnalyserList& operator=(const CRawFileAnalyserList&) = delete;
  ~CRawFileAnalyserList();

  // A copy holds the same analyser objects: valid until the next reset or process exit.
  RawFileAnalysers& GetList() { return list_; }
  // Deletes the current analysers, then appends the analysers of each id in order. A null or
  // empty vector leaves the list empty.
  void ResetByTypeIds(const std::vector<int>* ids);
  // Deletes the current analysers and takes ownership of `list` (raw/'s tests and fakes).
  void Replace(RawFileAnalysers list);

 private:
  RawFileAnalysers list_;
};

// The registry. The first call once a factory is installed fills it with one analyser of every
// class the factory knows; before that it stays empty. Only the scan thread uses it.
CRawFileAnalyserList* GetRawFileAnalyserList();
// Deletes the registry's analysers and builds the first list again (tests).
void RebuildRawFileAnalyserList();

// Replaces the registry's analysers (it takes ownership); for tests and fakes.
void SetRawFileAnalysers(RawFileAnalysers list);

// The first analyser in list order whose type id, read as 16 bits, equals `analyserType`;
// null for -1 (user-defined types are never looked up) or when none matches.
IRawFileAnalyser* FindRawFileAnalyser(const RawFileAnalysers& list, int analyserType);
