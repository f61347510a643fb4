// FAT copies: every kind over the input bytes, validated and read at every index.
#include <cstddef>
#include <cstdint>

#include "fs/fat/FATTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFAT12Table t12(data, size);
  CFAT16Table t16(data, size);
  CFAT32Table t32(data, size);
  IRealFATTable* tables[] = {&t12, &t16, &t32};
  for (IRealFATTable* t : tables) {
    (void)t->Validate();
    for (uint32_t i = 0; i < t->GetEntryCount() + 4 && i < 70000; ++i) (void)t->GetEntry(i);
  }
  EFileSystemType kind = FS_UNKNOWN;
  if (size >= 8) (void)DetectFATTypeFromTable(data, size, &kind);
  return 0;
}
