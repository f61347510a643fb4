#pragma once
// The interface of a saved scan-result file (".rsf") and the errors it throws.
//
// The found-file model and the file-system searches save and load their records through
// IRSData; the container that implements it (CRSDataEx) lives in engine/. Every failure inside
// section work is thrown as a CRSException and caught as IRSException.

#include <cstdint>

#include "platform/Guid.h"

enum RSErrorCode {
  RS_ERROR_CANCELLED = 0,          // a save or load of found-file trees was cancelled
  RS_ERROR_LOAD_CANCELLED = 1,     // loading found-file trees was cancelled by the cancel query
  RS_ERROR_BAD_HEADER = 2,         // a version of 5 or more, or a description length above 100
  RS_ERROR_WRONG_MODE = 3,         // a writing operation on a reader or the reverse
  RS_ERROR_SHORT_READ = 5,         // a short read, a block that runs past its section or inflates past 4096 bytes
  RS_ERROR_WRITE_FAILED = 6,       // a write or a flush failed
  RS_ERROR_NO_SUCH_SECTION = 7,    // the reader found no section with the asked id
  RS_ERROR_NO_SECTION_OPEN = 8,    // no section is open
};

class IRSException {
 public:
  virtual RSErrorCode GetErrorCode() const = 0;

 protected:
  ~IRSException() = default;
};

class CRSException final : public IRSException {
 public:
  explicit CRSException(RSErrorCode code) : code_(code) {}
  RSErrorCode GetErrorCode() const override { return code_; }

 private:
  RSErrorCode code_;
};

// {1BB3F4EA-4305-4AB6-B4B8-244A33D913BB}: opens the file header and every section header.
inline constexpr GUID RSFileMagic = {0x1BB3F4EA, 0x4305, 0x4AB6,
                                     {0xB4, 0xB8, 0x24, 0x4A, 0x33, 0xD9, 0x13, 0xBB}};

inline constexpr uint32_t kRSHeaderSignature = 8000;
inline constexpr uint32_t kRSMaxDescription = 100;
inline constexpr unsigned kRSFileHeaderBytes = 132;
inline constexpr unsigned kRSSectionHeaderBytes = 36;

// The 132-byte file header in memory. A default-constructed header is a fresh one: the magic,
// version 1 and no description.
struct RSFileHeader {
  GUID magic = RSFileMagic;
  uint32_t signature = kRSHeaderSignature;
  uint32_t checksum = 0;
  uint32_t version = 1;
  uint32_t descriptionLength = 0;  // bytes, the terminating 0 included, at most 100
  char description[kRSMaxDescription] = {};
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
  // Both answer the count of bytes moved; every failure is thrown.
  virtual unsigned Read(void* buffer, unsigned length) = 0;
  virtual unsigned Write(const void* data, unsigned length) = 0;
};
