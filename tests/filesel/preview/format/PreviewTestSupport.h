#pragma once
// Shared by the preview-format tests: files in a temporary folder, and the seeding of the fuzz
// corpora. With SELVO_PREVIEW_CORPUS_DIR set, every hostile input a test builds is also written
// to <dir>/<corpus>/<case>, which is how the committed corpora were seeded.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace previewtest {

inline std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void SeedCorpus(const char* corpus, const std::string& name, const std::vector<uint8_t>& bytes) {
  const char* dir = std::getenv("SELVO_PREVIEW_CORPUS_DIR");
  if (!dir || bytes.size() > 65536) return;
  std::filesystem::path folder = std::filesystem::path(dir) / corpus;
  std::filesystem::create_directories(folder);
  std::string file;
  for (char c : name) file += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  WriteFile((folder / file).string(), bytes);
}

}  // namespace previewtest
