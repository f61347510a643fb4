// Fuzz entry point of the saved-result reader: the header operations, then every known section
// read in uneven pieces. Any outcome but a crash, a sanitizer report or a hang is fine.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "engine/RSDataEx.h"
#include "tests/engine/RSDataExFuzzIds.h"

namespace {

int InputFile() {
  static int fd = memfd_create("rsf-fuzz", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = InputFile();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  CRSDataEx r(0);
  if (!r.Open(path.c_str(), 0)) return 0;
  r.IsValidFile();
  RSFileHeader h;
  r.ReadHeader(&h);
  try {
    r.GetVersion();
  } catch (const IRSException&) {
  }
  char text[64];
  try {
    r.GetDescription(text, sizeof text);
  } catch (const IRSException&) {
  }
  std::vector<uint8_t> out(70000);
  static const unsigned kPieces[] = {1, 4, 3, 4096, 4097, 65536, 7};
  for (const GUID& id : kFuzzSectionIds) {
    try {
      r.OpenSection(&id);
      size_t total = 0;
      for (unsigned i = 0; total < (16u << 20); ++i) {
        unsigned n = kPieces[i % std::size(kPieces)];
        r.Read(out.data(), n);
        total += n;
      }
    } catch (const IRSException&) {
    }
  }
  r.Close();
  return 0;
}
