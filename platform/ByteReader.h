#pragma once
// Bounds-checked little-endian cursor over bytes read from a disk or a file.
//
// Every read checks the remaining length first; a read that would pass the end fails (returns
// false, or an empty optional) and leaves the position unchanged. Every parser of disk or file
// data reads through this, never by casting host integers over the bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

class ByteReader {
 public:
  ByteReader(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}
  explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

  size_t size() const { return size_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool seek(size_t pos) {
    if (pos > size_) return false;
    pos_ = pos;
    return true;
  }
  bool skip(size_t n) {
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }

  bool u8(uint8_t& v) { return readLe(v); }
  bool u16le(uint16_t& v) { return readLe(v); }
  bool u32le(uint32_t& v) { return readLe(v); }
  bool u64le(uint64_t& v) { return readLe(v); }
  bool i64le(int64_t& v) {
    uint64_t u;
    if (!readLe(u)) return false;
    v = static_cast<int64_t>(u);
    return true;
  }
  // Big-endian fields (LDM database headers and records).
  bool u16be(uint16_t& v) { return readBe(v); }
  bool u32be(uint32_t& v) { return readBe(v); }
  bool u64be(uint64_t& v) { return readBe(v); }

  // Pointer to the next n bytes (valid while the underlying buffer is), advancing past them.
  const uint8_t* bytes(size_t n) {
    if (n > remaining()) return nullptr;
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  bool copy(void* out, size_t n) {
    const uint8_t* p = bytes(n);
    if (!p) return false;
    if (n) std::memcpy(out, p, n);
    return true;
  }

  std::optional<uint8_t> u8() { return get<uint8_t>(); }
  std::optional<uint16_t> u16le() { return get<uint16_t>(); }
  std::optional<uint32_t> u32le() { return get<uint32_t>(); }
  std::optional<uint64_t> u64le() { return get<uint64_t>(); }
  std::optional<int64_t> i64le() {
    int64_t v;
    if (!i64le(v)) return std::nullopt;
    return v;
  }

  // Reads at an absolute offset without moving the cursor.
  template <typename T>
  static bool PeekLe(const void* data, size_t size, size_t offset, T& v) {
    ByteReader r(data, size);
    return r.seek(offset) && r.readLe(v);
  }
  template <typename T>
  static bool PeekBe(const void* data, size_t size, size_t offset, T& v) {
    ByteReader r(data, size);
    return r.seek(offset) && r.readBe(v);
  }

 private:
  template <typename T>
  std::optional<T> get() {
    T v;
    if (!readLe(v)) return std::nullopt;
    return v;
  }
  template <typename T>
  bool readLe(T& v) {
    if (sizeof(T) > remaining()) return false;
    T r = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // One load instead of a shift per byte: the sector scans read fields of every sector.
      std::memcpy(&r, data_ + pos_, sizeof(T));
    } else {
      for (size_t i = 0; i < sizeof(T); ++i) r |= static_cast<T>(static_cast<T>(data_[pos_ + i]) << (8 * i));
    }
    v = r;
    pos_ += sizeof(T);
    return true;
  }

  template <typename T>
  bool readBe(T& v) {
    if (sizeof(T) > remaining()) return false;
    T r = 0;
    for (size_t i = 0; i < sizeof(T); ++i) r = static_cast<T>((r << 8) | data_[pos_ + i]);
    v = r;
    pos_ += sizeof(T);
    return true;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};
