/*
 * Reads and writes whole files for tests, unpacks xz fixtures and fingerprints data with SHA-256.
 * The plain readers give an empty result when a file cannot be opened, while ReadXzFile throws, so
 * a test that must tell a missing file from an empty one has to ask FileExists. Both hash
 * functions create a fresh Sha256, feed it through update and finish with hex, which pads the
 * state and so ends that object's use.
 */
#include "tests/support/Files.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  // For an empty file the insertion copies nothing and sets failbit on s, yet str() still gives
  // "".
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> ReadXzFile(const std::string& path) {
  const std::string command = "xz -dc '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 1 << 16> chunk;
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
  // pclose is evaluated first, so the pipe is closed whether or not bytes came; it waits for the
  // command and returns its exit status.
  if (pclose(pipe) != 0 || bytes.empty()) throw std::runtime_error("failed: " + command);
  return bytes;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  // Opening at the end makes tellg give the size below, and the seek back to 0 is then needed
  // before reading.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  // One read of the whole file: byte by byte, a few recovered megabytes cost seconds in the
  // sanitized build.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Keeps what was really read, in case the file shrank after its size was taken.
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
  return bytes;
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = ReadFileText(path);
  size_t start = 0;
  // "a\r\nb" gives "a" and "b"; "a\n" stops with start 2 equal to the size, so no empty line
  // follows.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {

// Compact SHA-256 (FIPS 180-4), enough to fingerprint test images.
struct Sha256 {
  std::array<uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block[64];
  size_t used = 0;
  uint64_t total = 0;

  static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

  void compress() {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
             uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value, and e needs d before d
      // is overwritten.
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }

  // Leftover bytes stay in block between calls, so how the input is cut into pieces does not
  // change the digest.
  void update(const uint8_t* p, size_t n) {
    total += n;
    while (n--) {
      block[used++] = *p++;
      if (used == 64) { compress(); used = 0; }
    }
  }

  std::string hex() {
    // Taken before padding, since update also adds the padding bytes to total.
    uint64_t bits = total * 8;
    uint8_t pad = 0x80;
    update(&pad, 1);
    // Zeros run until 8 bytes are left in a block. A 3-byte message stands at 4 after the marker
    // and needs 52; a 60-byte one stands at 61, fills its block with 3 and takes 56 more in the
    // next.
    uint8_t zero = 0;
    while (used != 56) update(&zero, 1);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
    // These 8 bytes bring used from 56 to 64, which runs the last compress.
    update(len, 8);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint32_t v : h)
      for (int i = 28; i >= 0; i -= 4) out += digits[(v >> i) & 15];
    return out;
  }
};

}  // namespace

std::string Sha256OfFile(const std::string& path) {
  Sha256 s;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  // A short last read sets failbit, but gcount still tells how many bytes arrived, so they are
  // hashed before the loop ends. A file that does not open gives the digest of empty input.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    s.update(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(in.gcount()));
  }
  return s.hex();
}

std::string Sha256OfBytes(const void* data, size_t size) {
  Sha256 s;
  s.update(static_cast<const uint8_t*>(data), size);
  return s.hex();
}

}  // namespace testsupport
