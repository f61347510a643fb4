/*
 * Connects the exFAT properties record to the small-block pools and the properties kinds table,
 * and converts exFAT timestamps to UTC file times.
 */
#include "fs/exfat/ExFatFileProperties.h"

#include <cstring>
#include <memory>

#include "fs/exfat/ExFatDataRunList.h"
#include "model/PackedDataRuns.h"
#include "model/RSData.h"
#include "model/SmallBlocks.h"
#include "model/StreamIO.h"
#include "platform/DosTime.h"
#include "platform/Text.h"

// One record per found file, from a pool of its exact size: 80 bytes cost what 72 did from the
// heap, whose chunk held 80.
static_assert(sizeof(CExFatFileProperties) <= 80, "one record per found file: keep it small");

void* CExFatFileProperties::operator new(size_t size) { return AllocateSmallBlock(size); }
void CExFatFileProperties::operator delete(void* block, size_t size) { FreeSmallBlock(block, size); }

IDataRunList* CExFatFileProperties::NewRunList() const { return new CExFatDataRunList(); }

CExFatFileProperties* CreateExFatFileProperties() { return new CExFatFileProperties(); }

void SetExFatFolderProperties(CExFatFileProperties* properties, const char* name) {
  if (!properties) return;
  properties->SetName(name);
  properties->SetAttributes(FILE_ATTRIBUTE_FOLDER);
}

void RegisterExFatPropertiesKind() {
  PropertiesKindOf<CExFatFileProperties, PROPERTIES_EXFAT, &CreateExFatFileProperties, &SetExFatFolderProperties>::Register();
}

uint64_t ExFatTimeToFileTime(uint32_t stamp, uint8_t tenMs, uint8_t utcOffset) {
  const uint16_t date = static_cast<uint16_t>(stamp >> 16), time = static_cast<uint16_t>(stamp);
  uint64_t ft;
  if (utcOffset & 0x80) {
    int quarters = utcOffset & 0x7F;
    // Bit 6 is the sign of the seven-bit offset. 0x84 gives 4 quarters, or +60 minutes; 0xEC gives
    // 108 - 128 = -20 quarters, or -300 minutes.
    if (quarters & 0x40) quarters -= 0x80;
    ft = DosDateTimeToFileTimeAtOffset(date, time, quarters * 15);
  } else {
    ft = DosDateTimeToFileTimeUtc(date, time);
  }
  // Zero marks an impossible date, so the 10 ms part must not be added to it.
  if (ft == 0) return 0;
  // File times count 100 ns units: a tenMs of 150 adds 15,000,000, or 1.5 seconds. A value of 200
  // or more adds nothing.
  return ft + static_cast<uint64_t>(tenMs < 200 ? tenMs : 0) * 100000;
}
