#pragma once
// The check a recovery makes of a carved file it has written: whether the file's own structure
// holds where that takes more than a scan can spend on it (decoding a photo, inflating the
// members of an archive). The carving tier installs the checks at program start; until then
// every file is left unchecked. The engine asks through this hook so that it names no format.

#include <cstddef>
#include <cstdint>

enum class CarvedCheck {
  Whole,      // every part the format checks holds
  Damaged,    // some part does not: a checksum fails, data breaks off, a piece is not in place
  Unchecked,  // no check for the type, or it could not finish (too large, too slow, unreadable)
};

// The bytes of the written file.
class ICarvedBytes {
 public:
  virtual uint64_t Size() const = 0;
  // Fills out with n bytes from offset; false when they cannot all be read.
  virtual bool Read(uint64_t offset, uint8_t* out, size_t n) = 0;

 protected:
  ~ICarvedBytes() = default;
};

// The check of a file by its name (the type goes by the name's extension, as the carved file
// was named); runs on the recovery's worker thread and must bound its own time and memory.
using CarvedFileCheck = CarvedCheck (*)(const char* name, ICarvedBytes& bytes);

// Installs the check (null: none).
void SetCarvedFileCheck(CarvedFileCheck check);
// The installed check's answer; Unchecked when none is installed.
CarvedCheck CheckCarvedFile(const char* name, ICarvedBytes& bytes);
