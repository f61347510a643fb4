#pragma once
// The contents every NTFS 3.1 volume writes into two of its system files, which the deep search
// recognises sector by sector wherever they lie: the 2560-byte $AttrDef file and the 128 KiB
// $UpCase table (65,536 little-endian upper-case values).

#include <cstddef>
#include <cstdint>

inline constexpr size_t kAttrDefImageBytes = 2560;
inline constexpr size_t kUpCaseImageBytes = 131072;

// Built once, on first use.
const uint8_t* AttrDefImage();
const uint8_t* UpCaseImage();
// The upper case of a UTF-16 unit by the same table.
uint16_t UpCaseOf(uint16_t unit);
