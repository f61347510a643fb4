/*
 * Prepares the texts of a disk identity record: descriptor text is trimmed, then copied into a
 * fixed-size field; bus-type names come from a table.
 */
#include "storage/DiskInfo.h"

#include <cstring>

void GetBusTypeName(int busType, char* text, size_t size) {
  static const char* const kNames[] = {
      nullptr,           "SCSI Disk Device",  "ATAPI Bus",       "ATA Bus",         "1394 Disk Device",
      "SSA Disk Device", "FIBER Disk Device", "USB Device",      "RAID Disk Device",
  };
  // Slot 0 of the table is null and must not reach strlen, so type 0 is refused too.
  if (!text || busType < 1 || busType > 8) return;
  const char* name = kNames[busType];
  size_t n = std::strlen(name);
  std::memcpy(text, name, n < size ? n : size);
}

std::string TrimDescriptorText(std::string_view text) {
  // Leading spaces go first: serial numbers are often right-justified, and cutting first would
  // leave nothing of them.
  size_t start = text.find_first_not_of(' ');
  // Empty or all spaces: npos must not reach remove_prefix.
  if (start == std::string_view::npos) return std::string();
  text.remove_prefix(start);
  size_t pair = text.find("  ");
  if (pair != std::string_view::npos) text = text.substr(0, pair + 1);
  return std::string(text);
}

void CopyDiskInfoText(char (&field)[kDiskInfoTextSize], std::string_view text) {
  size_t n = text.size() < kDiskInfoTextSize - 1 ? text.size() : kDiskInfoTextSize - 1;
  // Clears leftovers too; n is at most 259, so the last byte stays zero.
  std::memset(field, 0, kDiskInfoTextSize);
  std::memcpy(field, text.data(), n);
}
