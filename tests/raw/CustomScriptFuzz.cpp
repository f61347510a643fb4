// The script reader over any text of up to 2048 bytes: whatever it accepts must name a type of
// 1 to 16 bytes and give signatures that stay inside a 512-byte sector.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "raw/CustomScript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) size = 2048;
  CScriptProcess script;
  script.OpenBytes(data, size, size);
  const int valid = script.Validate();
  std::string name;
  if (script.GetFileInfo(&name) && (name.empty() || name.size() > kCustomTypeNameMaxBytes)) __builtin_trap();
  // Exactly one sector on the heap, so that a compare past it is a sanitizer report.
  std::unique_ptr<uint8_t[]> sector(new uint8_t[512]);
  for (size_t i = 0; i < 512; ++i) sector[i] = size ? data[i % size] : 0;
  CustomSignature signature;
  for (int line = 0; script.GetNextSignature(&line, &signature);) {
    if (signature.offset > kCustomSignatureMaxOffset || signature.length > kCustomSignatureMaxLength) __builtin_trap();
    volatile int same = std::memcmp(sector.get() + signature.offset, signature.value, signature.length);
    (void)same;
  }
  (void)valid;
  return 0;
}
