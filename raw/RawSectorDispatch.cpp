/*
 * Narrows the analysers worth asking about a sector to those whose opening bytes could match.
 * Build sorts the list three ways: by the first two bytes into table_, by bytes elsewhere into
 * probes_, and into always_ when no anchor is known. Gather merges the three for one sector and
 * puts them back in list order. The results are positions in the list given to Build, so Build
 * must run again whenever that list changes. An anchor that is too wide costs time, while one that
 * is too narrow loses files.
 */
#include "raw/RawSectorDispatch.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <typeindex>

#include "raw/RawFileAnalysers.h"

namespace {

// Bytes beyond the anchor's room are dropped, which makes it match more sectors, never fewer.
RawAnchor A(uint32_t offset, std::initializer_list<uint8_t> bytes, bool ignoreCase = false) {
  RawAnchor a{};
  a.offset = offset;
  a.length = static_cast<uint8_t>(std::min<size_t>(bytes.size(), sizeof a.bytes));
  std::copy_n(bytes.begin(), a.length, a.bytes);
  a.ignoreCase = ignoreCase;
  return a;
}
// The same for text; the closing zero is not part of the anchor.
RawAnchor T(uint32_t offset, const char* text, bool ignoreCase = false) {
  RawAnchor a{};
  a.offset = offset;
  a.length = static_cast<uint8_t>(std::min<size_t>(std::strlen(text), sizeof a.bytes));
  std::memcpy(a.bytes, text, a.length);
  a.ignoreCase = ignoreCase;
  return a;
}

// Any one anchor of a class must hold for a sector it claims. They may allow more than the
// class claims (the analyser still decides) but never less.
const std::map<std::string, std::vector<RawAnchor>>& Anchors() {
  // Keys are the names of the class table. A class without a row, as CustomFileAnalyser is, is
  // offered every sector, so forgetting one here costs speed but no files. Anchors may overlap:
  // "MM" is 4D 4D, so such a sector goes to both File3DSAnalyser and FileTIFAnalyser.
  static const std::map<std::string, std::vector<RawAnchor>> anchors = {
      {"File3DSAnalyser", {A(0, {0x4D, 0x4D})}},
      {"File3GPAnalyser", {T(4, "ftyp", true)}},
      {"FileASFAnalyser", {A(0, {0x30, 0x26, 0xB2, 0x75})}},
      {"FileAUAnalyser", {T(0, ".snd")}},
      {"FileBMPAnalyser", {T(0, "BM")}},
      {"FileCABAnalyser", {T(0, "MSCF")}},
      {"FileCHMAnalyser", {T(0, "ITSF")}},
      {"FileCPTAnalyser", {T(0, "CPT")}},
      {"FileCRWAnalyser", {A(0, {0x49, 0x49, 0x1A, 0x00})}},
      {"FileDBXAnalyser", {A(0, {0xCF, 0xAD, 0x12, 0xFE}), A(0, {0x4A, 0x4D, 0x46, 0x36})}},
      {"FileDWGAnalyser", {T(0, "AC10")}},
      {"FileDXFAnalyser", {T(0, "  0\r\nSEC")}},
      {"FileEMFAnalyser", {A(40, {0x20, 0x45, 0x4D, 0x46})}},
      {"FileEPSAnalyser", {A(0, {0xC5, 0xD0, 0xD3, 0xC6})}},
      {"FileFH11Analyser", {A(0, {0x1C, 0x01, 0x00, 0x00})}},
      {"FileGIFAnalyser", {T(0, "GIF8")}},
      {"FileGZAnalyser", {A(0, {0x1F, 0x8B, 0x08})}},
      {"FileHLPAnalyser", {A(0, {0x3F, 0x5F, 0x03, 0x00})}},
      {"FileHTMAnalyser", {T(0, "<H", true), T(0, "<!")}},
      {"FileICOAnalyser", {A(0, {0x00, 0x00, 0x01, 0x00}), A(0, {0x00, 0x00, 0x02, 0x00})}},
      {"FileJPGAnalyser", {A(0, {0xFF, 0xD8, 0xFF})}},
      {"FileLowDocAnalyser",
       {A(0, {0xDB, 0xA5, 0x2D, 0x00}), A(0, {0x94, 0xA6, 0x2E, 0x00}), A(0, {0xD0, 0xCF, 0x11, 0xE0})}},
      {"FileLZHAnalyser", {T(2, "-lh")}},
      {"FileMDBAnalyser", {A(0, {0x00, 0x01, 0x00, 0x00})}},
      {"FileMIDAnalyser", {T(0, "MThd")}},
      {"FileMNYAnalyser", {T(4, "MSISAM D")}},
      {"FileMOVAnalyser", {T(4, "ftyp")}},
      // A tag, or the sync bits of a first frame: FF, then a byte with its top three bits set.
      {"FileMP3Analyser",
       [] {
         std::vector<RawAnchor> a{T(0, "ID3")};
         // Adds 32 anchors, because an anchor compares whole bytes and cannot ask for three bits.
         // FF D8, a JPEG's start, stays out, while FF FE is in, though FileUnicodeHTMAnalyser
         // wants it too. The counter is an int, since a uint8_t would wrap at 0xFF and never end
         // the loop.
         for (int b = 0xE0; b <= 0xFF; ++b) a.push_back(A(0, {0xFF, static_cast<uint8_t>(b)}));
         return a;
       }()},
      {"FileMP4Analyser", {T(4, "ftyp", true)}},
      {"FileOLEAnalyser", {A(0, {0xD0, 0xCF, 0x11, 0xE0})}},
      {"FileONEAnalyser", {A(0, {0xE4, 0x52, 0x5C, 0x7B})}},
      {"FilePDFAnalyser", {T(0, "%PDF-")}},
      {"FilePNGAnalyser", {A(0, {0x89, 0x50, 0x4E, 0x47})}},
      {"FilePSDAnalyser", {T(0, "8BPS")}},
      {"FilePSPAnalyser", {T(0, "Paint Sh")}},
      {"FilePSTAnalyser", {T(0, "!BDN")}},
      {"FileRARAnalyser", {T(0, "Rar!")}},
      {"FileRIFFAnalyser", {T(0, "RIFF")}},
      {"FileRTFAnalyser", {T(0, "{\\rtf")}},
      {"FileSWFAnalyser", {T(0, "FWS"), T(0, "CWS")}},
      {"FileTARAnalyser", {T(257, "ustar")}},
      {"FileTIFAnalyser", {T(0, "II"), T(0, "MM")}},
      {"FileTTFAnalyser", {A(0, {0x00, 0x01, 0x00, 0x00})}},
      {"FileUnicodeHTMAnalyser", {A(0, {0xFF, 0xFE, 0x3C, 0x00})}},
      {"FileWMFAnalyser", {A(0, {0x01, 0x00, 0x09, 0x00}), A(0, {0xD7, 0xCD, 0xC6, 0x9A})}},
      {"FileWPDAnalyser", {A(0, {0xFF, 0x57, 0x50, 0x43})}},
      {"FileZIPAnalyser", {A(0, {0x50, 0x4B, 0x03, 0x04})}},
  };
  return anchors;
}

// The class name of each built-in analyser's dynamic type, from one object of every class.
const std::map<std::type_index, std::string>& ClassNames() {
  // The type is known only from an object, so one of each class is made, asked and deleted, once
  // per program run.
  static const std::map<std::type_index, std::string> names = [] {
    std::map<std::type_index, std::string> m;
    for (const RawAnalyserClass& c : RawAnalyserClasses()) {
      if (!c.make) continue;
      IRawFileAnalyser* a = c.make();
      m.emplace(std::type_index(typeid(*a)), std::string(c.name));
      delete a;
    }
    return m;
  }();
  return names;
}

// ASCII letters only; bytes from 0x80 up pass unchanged, whatever the locale.
uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

}  // namespace

// Reads a.length bytes at a.offset without a bound of its own, so the sector must reach that far;
// the farthest anchor above, "ustar" at 257, ends at 262.
bool CRawSectorDispatch::Holds(const uint8_t* sector, const RawAnchor& a) {
  const uint8_t* p = sector + a.offset;
  if (!a.ignoreCase) return std::memcmp(p, a.bytes, a.length) == 0;
  for (uint8_t k = 0; k < a.length; ++k)
    if (Lower(p[k]) != Lower(a.bytes[k])) return false;
  return true;
}

// Prepares the anchor for a test of eight bytes at once: it holds exactly when (word | fold) &
// mask equals value. For "ftyp" in any case, mask is FF four times and then zeros, fold is 20 four
// times, and an 'F' (46) becomes 'f' (66) before it is compared. An offset above 504 returns
// before this is filled in.
CRawSectorDispatch::Probe CRawSectorDispatch::MakeProbe(const RawAnchor& anchor, uint16_t index) {
  Probe probe{anchor, {index}};
  // Every sector is at least 512 bytes long; a word read past an anchor must stay inside.
  if (anchor.offset + sizeof(uint64_t) > 512) return probe;
  uint8_t mask[8] = {}, fold[8] = {}, value[8] = {};
  // The arrays hold eight bytes, so an anchor must not be longer than that.
  for (uint8_t k = 0; k < anchor.length; ++k) {
    mask[k] = 0xFF;
    value[k] = anchor.bytes[k];
    if (anchor.ignoreCase && Lower(anchor.bytes[k]) >= 'a' && Lower(anchor.bytes[k]) <= 'z') {
      // A byte ORed with 0x20 equals a lower-case letter only when it is that letter in
      // either case.
      fold[k] = 0x20;
      value[k] = Lower(anchor.bytes[k]);
    }
  }
  // Copied in memory order, so a sector word loaded the same way lines up on a host of either byte
  // order.
  std::memcpy(&probe.mask, mask, sizeof mask);
  std::memcpy(&probe.fold, fold, sizeof fold);
  std::memcpy(&probe.value, value, sizeof value);
  probe.word = true;
  return probe;
}

// Returns a copy. A name without a row gives an empty vector, which Build takes to mean that the
// class must be offered every sector.
std::vector<RawAnchor> RawAnchorsOfClass(const char* className) {
  const auto it = Anchors().find(className ? className : "");
  return it == Anchors().end() ? std::vector<RawAnchor>{} : it->second;
}

void CRawSectorDispatch::Build(const RawFileAnalysers& list) {
  // Everything from an earlier list is dropped first, since its indexes would point at the wrong
  // analysers.
  for (auto& entry : table_) entry.clear();
  std::fill(firstSet_.begin(), firstSet_.end(), 0);
  probes_.clear();
  always_.clear();
  listSize_ = list.size();
  all_ = list.size() > kMaxMerged;
  // With more analysers than kMaxMerged, Gather could not return them all, so the tables stay
  // empty and all_ is set.
  if (all_) return;
  std::map<std::string, bool> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    const uint16_t index = static_cast<uint16_t>(i);
    // A null entry is skipped but keeps its position, so the indexes still match the list.
    if (!list[i]) continue;
    const auto name = ClassNames().find(std::type_index(typeid(*list[i])));
    // An analyser whose type is not among the built-in classes has no name here and gets no
    // anchors, so it lands in always_.
    const std::vector<RawAnchor> anchors =
        name == ClassNames().end() ? std::vector<RawAnchor>{} : RawAnchorsOfClass(name->second.c_str());
    if (anchors.empty()) {
      always_.push_back(index);
      continue;
    }
    if (seen[name->second]) continue;  // the same class earlier in the list answers alike
    seen[name->second] = true;
    for (const RawAnchor& a : anchors) {
      // The table looks at two bytes and leaves the rest to the analyser. "GIF8" has the key
      // 0x4947 ('G' low, 'I' high), which sets bit 7 of firstSet_[293].
      if (a.offset == 0 && a.length >= 2) {
        // Every case variant of the first two bytes leads to the class.
        for (int v = 0; v < 4; ++v) {
          uint8_t b0 = a.bytes[0], b1 = a.bytes[1];
          if (a.ignoreCase) {
            // Bit 0 of v flips the case of the first byte and bit 1 that of the second. For "<H"
            // the '<' has no case, so the four rounds give "<H" twice and "<h" twice.
            if (v & 1) b0 = (b0 >= 'a' && b0 <= 'z') ? static_cast<uint8_t>(b0 - 32) : Lower(b0);
            if (v & 2) b1 = (b1 >= 'a' && b1 <= 'z') ? static_cast<uint8_t>(b1 - 32) : Lower(b1);
          } else if (v) {
            // An anchor that minds case has one variant, done at v = 0.
            break;
          }
          const unsigned key = static_cast<unsigned>(b0 | (b1 << 8));
          std::vector<uint16_t>& entry = table_[key];
          // Looking at the last element is enough to catch such repeats, as indexes are added in
          // rising order.
          if (entry.empty() || entry.back() != index) entry.push_back(index);
          firstSet_[key >> 6] |= uint64_t{1} << (key & 63);
        }
      } else {
        Probe probe = MakeProbe(a, index);
        bool merged = false;
        // Equal anchors share one probe, so the sector is tested once for them: File3GPAnalyser
        // and FileMP4Analyser both want "ftyp" at 4 in any case. FileMOVAnalyser minds case there
        // and gets a probe of its own.
        for (Probe& p : probes_) {
          if (p.anchor.offset == a.offset && p.anchor.length == a.length && p.anchor.ignoreCase == a.ignoreCase &&
              std::memcmp(p.anchor.bytes, a.bytes, a.length) == 0) {
            p.indexes.push_back(index);
            merged = true;
          }
        }
        if (!merged) probes_.push_back(probe);
      }
    }
  }
}

// Writes the candidates to out in list order, each once, and returns how many. The caller provides
// room for kMaxMerged entries; the check in add keeps writes within that.
size_t CRawSectorDispatch::Gather(const uint8_t* sector, const std::vector<uint16_t>& first, uint16_t* out) const {
  size_t n = 0;
  auto add = [&](const std::vector<uint16_t>& from) {
    for (uint16_t i : from)
      if (n < kMaxMerged) out[n++] = i;
  };
  add(first);
  add(always_);
  for (const Probe& p : probes_)
    if (Holds(sector, p)) add(p.indexes);
  // The three sources arrive one after another, so sorting restores the trying order. For the full
  // list, a sector with 00 00 at its start and "ftyp" at 4 gathers 19, 47, 1, 28, 26 and ends as
  // 1, 19, 26, 28, 47.
  std::sort(out, out + n);
  // Removes an index that came from more than one source, which works because equal values are now
  // neighbours.
  return static_cast<size_t>(std::unique(out, out + n) - out);
}
