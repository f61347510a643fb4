#pragma once
// What the analyser-family tests share: committed fixtures, the listing beside them, and one
// carve of a file put at sector 7 of a memory device with seeded noise after it, tried by the
// analysers of the default selection (ids 1 to 73) in order, as the RAW search does, and sized by
// the one that claims it.

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/RawFileAnalysers.h"
#include "storage/ScanSettings.h"
#include "tests/support/CarveImage.h"
#include "tests/support/MemDevice.h"

namespace carvetest {

constexpr uint64_t kAt = 7;

inline std::vector<uint8_t> Fixture(const std::string& name) {
  const std::string command = "xz -dc '" SELVO_FIXTURES_DIR "/raw/" + name + ".xz'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return bytes;
}

struct ListedFile {
  std::string name;
  int type = 0;
  uint64_t length = 0;  // the largest carved size for "max"
  std::string title;
  std::string date;
};

inline std::vector<ListedFile> Listing(const std::string& listingName) {
  std::ifstream in(std::string(SELVO_FIXTURES_DIR "/raw/") + listingName);
  std::vector<ListedFile> out;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string name, type, length, title, date;
    std::getline(ss, name, '\t');
    std::getline(ss, type, '\t');
    std::getline(ss, length, '\t');
    std::getline(ss, title, '\t');
    std::getline(ss, date, '\t');
    ListedFile f;
    f.name = name;
    f.type = std::stoi(type);
    f.length = length == "max" ? static_cast<uint64_t>(GetScanSettings().i64MaxRawFileSize) : std::stoull(length);
    f.title = title == "-" ? "" : title;
    f.date = date == "-" ? "" : date;
    out.push_back(f);
  }
  return out;
}

struct Outcome {
  IRawFileAnalyser* analyser = nullptr;  // the first in trying order that claimed the sector
  int matchType = 0;
  uint64_t matchLength = 0;
  int detected = -1;  // DetectLength's result; -1 when nothing matched
  int type = 0;
  uint64_t length = 0;
  bool incomplete = false;  // the file goes on past its length
  bool damaged = false;     // its own structure fails its checks
  std::string title, date;
};

inline const RawFileAnalysers& AllAnalysers() {
  static CRawFileAnalyserList owner;
  if (owner.GetList().empty()) {
    RawFileAnalysers list;
    for (int id = 1; id <= kBuiltInRawFileTypes; ++id) CreateRawFileAnalysersForType(id, list);
    owner.Replace(list);
  }
  return owner.GetList();
}

// Carves `file` from a device of `sectorSize`-byte sectors where it starts at sector kAt.
inline Outcome CarveOn(IStorageDevice& device, const std::vector<uint8_t>& firstSector, uint64_t at = kAt) {
  Outcome o;
  for (IRawFileAnalyser* a : AllAnalysers()) {
    CRawFileInfo record;
    record.SetStartSector(static_cast<int64_t>(at));
    if (!a->MatchFileHeader(firstSector.data(), &record)) continue;
    o.analyser = a;
    o.matchType = record.GetFileTypeId();
    o.matchLength = record.GetLength();
    record.SetAnalyser(a);
    o.detected = a->DetectLength(&record, &device);
    o.type = record.GetFileTypeId();
    o.length = record.GetLength();
    o.incomplete = record.IsIncomplete();
    o.damaged = record.IsDamaged();
    o.title = record.GetTitle();
    o.date = record.GetDateText();
    break;
  }
  return o;
}

inline Outcome Carve(const std::vector<uint8_t>& file, uint32_t noiseSeed = 99, int sectorSize = 512) {
  const uint64_t ss = static_cast<uint64_t>(sectorSize);
  // About 150 KiB of noise after the file, whatever the sector size.
  testsupport::CarveImage image(kAt + (file.size() + ss - 1) / ss + std::max<uint64_t>(4, 153600 / ss), sectorSize);
  image.Noise(noiseSeed).Put(kAt, file);
  testsupport::MemDevice device(image.Bytes(), sectorSize);
  const auto from = image.Bytes().begin() + static_cast<std::ptrdiff_t>(kAt * ss);
  std::vector<uint8_t> sector(from, from + static_cast<std::ptrdiff_t>(std::max<uint64_t>(ss, 512)));
  return CarveOn(device, sector);
}

// The listed fixtures of one family: each claimed with its type and sized to its listed length.
inline void ExpectListedFixtures(const std::string& listingName, const std::vector<std::string>& names) {
  for (const ListedFile& f : Listing(listingName)) {
    bool wanted = false;
    for (const std::string& n : names) wanted = wanted || f.name == n;
    if (!wanted) continue;
    const Outcome o = Carve(Fixture(f.name));
    ASSERT_NE(o.analyser, nullptr) << f.name;
    EXPECT_EQ(o.type, f.type) << f.name;
    EXPECT_EQ(o.length, f.length) << f.name;
    EXPECT_FALSE(o.incomplete) << f.name;
    EXPECT_FALSE(o.damaged) << f.name;
    EXPECT_EQ(o.title, f.title) << f.name;
    EXPECT_EQ(o.date, f.date) << f.name;
  }
}

}  // namespace carvetest
