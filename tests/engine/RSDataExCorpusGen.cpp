// Writes the fuzz corpus of the saved-result reader into the folder given: small valid files
// and damaged copies of them. Deterministic: fixed seeds, no clock.
//
//   build/bin/rsf_corpus_gen tests/engine/corpus/rsf

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/RSDataEx.h"
#include "tests/engine/RSDataExFuzzIds.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives empty bytes, the same as an empty file; main tests for that.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The int of each pair is an index into kFuzzSectionIds. The header goes out before the
// description, which needs one to change. Close comes before ReadAll so that buffered data is in
// the file.
Bytes MakeFile(const std::string& tmp, const std::vector<std::pair<int, Bytes>>& sections,
               const char* description) {
  CRSDataEx w(1);
  if (!w.Open(tmp.c_str(), 1)) return {};
  RSFileHeader h;
  w.WriteHeader(&h);
  if (description) w.SetDescription(description);
  for (const auto& [id, data] : sections) {
    w.OpenSection(&kFuzzSectionIds[id]);
    w.Write(data.data(), static_cast<unsigned>(data.size()));
    w.CloseSection();
  }
  w.Close();
  return ReadAll(tmp);
}

Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The 15-byte phrase repeats, so it deflates well: 9000 bytes make compressed blocks of 4096, 4096
// and 808 bytes of data.
Bytes Text(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("node name 0123 "[i % 15]);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string tmp = dir + "/.tmp.rsf";
  const Bytes text = MakeFile(tmp, {{0, Text(9000)}, {1, Noise(5000, 1)}, {2, Bytes{}}}, "scan");
  const Bytes small = MakeFile(tmp, {{0, Bytes{1, 2, 3, 4}}, {0, Bytes{5}}}, nullptr);
  // Removed before the corpus is written, so the scratch file does not stay behind as an input.
  std::remove(tmp.c_str());
  if (text.empty() || small.empty()) return 1;

  // Takes b by value: damage changes a copy, and text and small stay whole for the next call.
  auto put = [&](const char* name, Bytes b, const std::function<void(Bytes&)>& damage) {
    if (damage) damage(b);
    WriteAll(dir + "/" + name, b);
  };
  put("valid-three-sections.rsf", text, nullptr);
  put("valid-duplicate-ids.rsf", small, nullptr);
  put("header-only.rsf", Bytes(text.begin(), text.begin() + 132), nullptr);
  put("truncated-header.rsf", text, [](Bytes& b) { b.resize(60); });
  put("truncated-block.rsf", text, [](Bytes& b) { b.resize(400); });
  // Byte 166 is bits 16 to 23 of the first section's length, so 0xFF claims over 16 million bytes.
  put("section-length-past-end.rsf", text, [](Bytes& b) { b[166] = 0xFF; });
  // The section claims 9 bytes, while its block header 0x8FFF announces a compressed payload of
  // 0xFFF + 1 = 4096.
  put("block-past-section.rsf", text, [](Bytes& b) { b[164] = 9, b[165] = b[166] = b[167] = 0; b[168] = 0xFF, b[169] = 0x8F; });
  // The payload starts at 170; its two-byte zlib header is left intact, so the damage is met while
  // inflating.
  put("garbage-compressed-block.rsf", text, [](Bytes& b) { for (size_t i = 172; i < 200; ++i) b[i] ^= 0x5A; });
  put("stored-flag-flipped.rsf", text, [](Bytes& b) { b[169] ^= 0x80; });
  put("version-5.rsf", text, [](Bytes& b) { b[24] = 5; });
  put("description-length-200.rsf", text, [](Bytes& b) { b[28] = 200; });
  put("zero-length-sections.rsf", small, [](Bytes& b) { b[164] = 0; });
  return 0;
}
