#pragma once
// The committed NTFS test images (tests/fixtures/ntfs), decompressed once per test program, and
// their truth listings.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TruthJson.h"

// "ntfs512" or "ntfs4k".
const std::vector<uint8_t>& NtfsImage(const std::string& name);
const JsonValue& NtfsTruth(const std::string& name);
// Whether the scans bring back the truth's deleted entry: its record still holds its name
// ("survived"), or it is the file an attribute list spread over extension records
// ("fragmented"), whose name went with the unlink and comes from what its folder's index kept.
// That file is named only once the MFT walk has ended.
bool FoundDeleted(const JsonValue& entry);
// The truth entry with the path; fails the test when there is none.
const JsonValue& TruthEntry(const std::string& image, const std::string& path);
// The record's bytes straight from the image (no fixups), located through the truth's geometry
// and the runs of $MFT as the image holds them.
std::vector<uint8_t> RecordBytes(const std::string& image, int64_t recordNumber, int64_t* sector = nullptr);
