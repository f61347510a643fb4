#pragma once
// What the FAT32 first-cluster repair asks before it moves a deleted file: does the named
// cluster begin like a file of a known format? The format recognisers of carving install
// themselves here; until they do the list is empty and only executables are recognised.

#include <cstddef>
#include <cstdint>
#include <vector>

class IFileStartMatcher {
 public:
  virtual ~IFileStartMatcher() = default;
  // Nonzero when the sector (size bytes, the last one a spare 0) begins a known format.
  virtual int MatchFileHeader(const uint8_t* sector, size_t size) = 0;
};

// The matchers are borrowed: they live as long as the program. Not to be changed during a scan.
void SetFileStartMatchers(std::vector<IFileStartMatcher*> matchers);
std::vector<IFileStartMatcher*> GetFileStartMatchers();
