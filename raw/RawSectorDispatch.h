#pragma once
// Which analysers a sector's bytes allow. Each analyser class states its anchors: bytes at
// fixed offsets that every sector it claims holds. A table over a sector's first two bytes and a
// few probes at other offsets give the candidates, in list order, with each class only at its
// first position: a later object of the same class would answer the same. Analysers of a class
// without anchors (user-defined types, test fakes) are always candidates, each object apart.
//
// Offering a sector to the candidates in order gives the same claiming analyser as offering it
// to the whole list, since no analyser outside the candidates can claim it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/RawFileAnalyser.h"

struct RawAnchor {
  uint32_t offset;
  uint8_t bytes[8];
  uint8_t length;  // 1 to 8
  bool ignoreCase;  // ASCII letters match in either case
};

// The anchors of an analyser class by its name; an empty list for a class without any (then its
// analysers are always offered).
std::vector<RawAnchor> RawAnchorsOfClass(const char* className);

class CRawSectorDispatch {
 public:
  void Build(const RawFileAnalysers& list);

  // Whether the sector has any candidate: false exactly when ForEachCandidate would call fn for
  // none. Reads only the table's bits and the probes, so any thread may ask.
  bool MayClaim(const uint8_t* sector) const {
    if (all_ || !always_.empty()) return true;
    if (FirstSet(KeyOf(sector))) return true;
    for (const Probe& p : probes_)
      if (Holds(sector, p)) return true;
    return false;
  }

  // Calls fn(list index) for each candidate of the sector, in list order, until fn answers true.
  template <typename F>
  void ForEachCandidate(const uint8_t* sector, F&& fn) const {
    if (all_) {
      for (size_t i = 0; i < listSize_; ++i)
        if (fn(i)) return;
      return;
    }
    const unsigned key = KeyOf(sector);
    // Most sectors meet no probe: their candidates are the table's entry as it stands, and for
    // most first two bytes that entry is empty.
    bool probed = false;
    for (const Probe& p : probes_) probed = probed || Holds(sector, p);
    if (!probed && always_.empty()) {
      if (!FirstSet(key)) return;
      for (uint16_t i : table_[key])
        if (fn(static_cast<size_t>(i))) return;
      return;
    }
    const std::vector<uint16_t>& first = table_[key];
    uint16_t merged[kMaxMerged];
    const size_t n = Gather(sector, first, merged);
    for (size_t k = 0; k < n; ++k)
      if (fn(static_cast<size_t>(merged[k]))) return;
  }

 private:
  static constexpr size_t kMaxMerged = 1024;
  // An anchor away from the first two bytes. Within a 512-byte sector it is tested as one
  // 8-byte word: the sector's bytes there, letters of a case-blind anchor folded to lower case,
  // masked to the anchor's length, equal `value`.
  struct Probe {
    RawAnchor anchor;
    std::vector<uint16_t> indexes;
    bool word = false;
    uint64_t mask = 0;
    uint64_t fold = 0;
    uint64_t value = 0;
  };
  size_t Gather(const uint8_t* sector, const std::vector<uint16_t>& first, uint16_t* out) const;
  static bool Holds(const uint8_t* sector, const RawAnchor& anchor);
  static bool Holds(const uint8_t* sector, const Probe& probe) {
    if (!probe.word) return Holds(sector, probe.anchor);
    uint64_t w;
    std::memcpy(&w, sector + probe.anchor.offset, sizeof w);
    return ((w | probe.fold) & probe.mask) == probe.value;
  }
  static Probe MakeProbe(const RawAnchor& anchor, uint16_t index);
  // The table entry of a sector's first two bytes, and whether it holds a candidate.
  static unsigned KeyOf(const uint8_t* sector) { return static_cast<unsigned>(sector[0] | (sector[1] << 8)); }
  bool FirstSet(unsigned key) const { return ((firstSet_[key >> 6] >> (key & 63)) & 1) != 0; }

  std::vector<std::vector<uint16_t>> table_ = std::vector<std::vector<uint16_t>>(65536);
  // One bit per table entry: set when it holds a candidate. 8 KiB where the table is 1.5 MiB.
  std::vector<uint64_t> firstSet_ = std::vector<uint64_t>(65536 / 64);
  std::vector<Probe> probes_;
  std::vector<uint16_t> always_;
  bool all_ = false;  // a list too long for the table: every analyser is offered
  size_t listSize_ = 0;
};
