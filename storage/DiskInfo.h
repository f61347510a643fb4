#pragma once
// The identity of one physical disk. It is stored byte for byte in saved scan results, so its
// layout is a file layout:
//
//   offset  size  field
//        0     4  bus type (int, little-endian)
//        4   260  vendor text
//      264   260  product text
//      524   260  product revision text
//      784   260  serial number text
//     1044   260  bus-type name
//
// Every text is NUL-terminated and zero-padded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kDiskInfoTextSize = 260;

struct CDiskInfo {
  int32_t BusType;
  char Vendor[kDiskInfoTextSize];
  char Product[kDiskInfoTextSize];
  char ProductRevision[kDiskInfoTextSize];
  char SerialNumber[kDiskInfoTextSize];
  char BusTypeName[kDiskInfoTextSize];
};
static_assert(sizeof(CDiskInfo) == 1304, "CDiskInfo is a 1304-byte stored record");
static_assert(offsetof(CDiskInfo, Vendor) == 4);
static_assert(offsetof(CDiskInfo, Product) == 264);
static_assert(offsetof(CDiskInfo, ProductRevision) == 524);
static_assert(offsetof(CDiskInfo, SerialNumber) == 784);
static_assert(offsetof(CDiskInfo, BusTypeName) == 1044);

// Copies the name of a bus type (1..8) into text, at most size bytes, without a terminator;
// any other type copies nothing. The caller's buffer is already zeroed.
void GetBusTypeName(int busType, char* text, size_t size);

// A descriptor text as the disk stores it: leading spaces skipped, then cut at its first pair
// of consecutive spaces, keeping the first space of the pair ("ATA     " -> "ATA ").
std::string TrimDescriptorText(std::string_view text);

// Copies text into a 260-byte field, keeping at most 259 bytes and the terminator.
void CopyDiskInfoText(char (&field)[kDiskInfoTextSize], std::string_view text);
