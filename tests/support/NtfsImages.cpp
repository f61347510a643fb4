/*
 * Gives tests the decompressed NTFS images and their truth data, and finds single records in an
 * image. NtfsImage and NtfsTruth keep what they load in static maps, so later calls with the same
 * name return the same object. RecordBytes works from the cached image alone: boot sector, then
 * record 0, then the runs it lists.
 */
#include "tests/support/NtfsImages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "fs/ntfs/MftDataRuns.h"
#include "fs/ntfs/MftRecord.h"
#include "fs/ntfs/NTFSRunList.h"
#include "fs/ntfs/NTFSBootSector.h"
#include "tests/support/Files.h"

const std::vector<uint8_t>& NtfsImage(const std::string& name) {
  static std::map<std::string, std::vector<uint8_t>> images;
  auto it = images.find(name);
  if (it != images.end()) return it->second;
  std::vector<uint8_t> bytes = testsupport::ReadXzFile(NTFS_FIXTURE_DIR "/" + name + ".img.xz");
  // References into a std::map stay valid when other names are added, so callers may hold them.
  return images.emplace(name, std::move(bytes)).first->second;
}

const JsonValue& NtfsTruth(const std::string& name) {
  static std::map<std::string, JsonValue> truths;
  auto it = truths.find(name);
  if (it != truths.end()) return it->second;
  return truths.emplace(name, ReadJsonFile(NTFS_FIXTURE_DIR "/" + name + ".truth.json")).first->second;
}

bool FoundDeleted(const JsonValue& entry) {
  return entry["deleted"].boolean && (entry["survived"].boolean || entry["kind"].text == "fragmented");
}

const JsonValue& TruthEntry(const std::string& image, const std::string& path) {
  for (const JsonValue& e : NtfsTruth(image)["entries"].items)
    if (e["path"].text == path) return e;
  throw std::runtime_error("no truth entry " + path);
}

std::vector<uint8_t> RecordBytes(const std::string& image, int64_t recordNumber, int64_t* sector) {
  const std::vector<uint8_t>& img = NtfsImage(image);
  CNTFSDBR boot;
  if (!boot.SetData(img.data())) throw std::runtime_error("no boot sector");
  const int64_t bps = boot.GetBytesPerSector();
  const int64_t cluster = bps * boot.GetSectorsPerCluster();
  const int64_t recordSize = boot.GetFileRecordSize();
  // Record 0 describes $MFT itself, and the boot sector gives its place, so it can be read before
  // any runs are known.
  std::vector<uint8_t> rec0(img.begin() + boot.GetMftCluster() * cluster,
                            img.begin() + boot.GetMftCluster() * cluster + recordSize);
  CNTFSRunList runs;
  if (!CollectDataRunsOfRecord(rec0.data(), rec0.size(), runs, false, nullptr)) throw std::runtime_error("no $MFT runs");
  const int64_t byte = recordNumber * recordSize;
  // With 4096-byte clusters and 1024-byte records, record 13 is at byte 13312: VCN 3, offset 1024
  // in that cluster.
  const int64_t lcn = runs.VcnToLcn(byte / cluster);
  if (lcn < 0) throw std::runtime_error("record outside $MFT");
  const int64_t at = lcn * cluster + byte % cluster;
  if (sector) *sector = at / bps;
  return std::vector<uint8_t>(img.begin() + at, img.begin() + at + recordSize);
}
