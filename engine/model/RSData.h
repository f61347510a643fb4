#pragma once
// The stream of a saved scan-result file, as the found-file model sees it.
//
// Properties, nodes, run lists and partition records save and load themselves through IRSData;
// the file format behind it (sections, compressed blocks) lives in engine/. Every failure inside
// section work is thrown as CRSException and caught by the save or load thread.

#include <cstdint>

struct GUID;
struct RSFileHeader;

enum RSErrorCode : int {
  RS_CANCELLED = 0,          // saving or loading trees cancelled through the position report
  RS_LOAD_CANCELLED = 1,     // loading trees cancelled through the cancel query
  RS_BAD_HEADER = 2,         // version 5 or more, or a description length above 100
  RS_WRONG_MODE = 3,         // a writing operation on a reader or the reverse
  RS_SHORT_READ = 5,         // fewer bytes than asked, a block past its section, corrupt data
  RS_WRITE_FAILED = 6,
  RS_NO_SECTION_FOUND = 7,
  RS_NO_SECTION_OPEN = 8,
};

class IRSException {
 public:
  virtual int GetErrorCode() const = 0;

 protected:
  ~IRSException() = default;
};

class CRSException : public IRSException {
 public:
  explicit CRSException(int code) : code_(code) {}
  int GetErrorCode() const override { return code_; }

 private:
  int code_;
};

class IRSData {
 public:
  virtual ~IRSData() = default;
  virtual bool IsValidFile() = 0;
  virtual bool Open(const char* path, int create) = 0;
  virtual int Close() = 0;
  virtual bool WriteHeader(const RSFileHeader* header) = 0;
  virtual bool ReadHeader(RSFileHeader* header) = 0;
  virtual int GetVersion() = 0;
  virtual bool SetVersion(int version) = 0;
  virtual bool SetDescription(const char* text) = 0;
  virtual bool GetDescription(char* buffer, int size) = 0;
  virtual bool OpenSection(const GUID* id) = 0;
  virtual int CloseSection() = 0;
  virtual uint32_t GetSectionLength() = 0;
  // Both throw CRSException on failure; the result is nonzero on success.
  virtual int Read(void* buffer, unsigned length) = 0;
  virtual int Write(const void* data, unsigned length) = 0;
};
