#pragma once
// Engine folder -> its display folder, for the path tree's filing: one look-up per filed node.
// Open addressing with linear probing over (key, value) pairs, so a look-up costs one cache miss
// where a node-based map costs two, and an entry 16 bytes plus the free slots. Erasing shifts the
// following entries of the run back, so no tombstones build up.

#include <cstddef>
#include <cstdint>
#include <vector>

class CFileNode;

namespace FileSelCtrl {

class CDirectoryNode;

class FolderIndexMap {
 public:
  CDirectoryNode* Find(const CFileNode* key) const {
    if (!key || slots_.empty()) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].value;
      if (!slots_[i].key) return nullptr;
    }
  }
  // Keeps an entry already there, as emplace does.
  void Insert(CFileNode* key, CDirectoryNode* value) {
    if (!key) return;
    if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
    size_t i = Home(key);
    for (; slots_[i].key; i = (i + 1) & mask_)
      if (slots_[i].key == key) return;
    slots_[i] = {key, value};
    ++size_;
  }
  void Erase(const CFileNode* key) {
    if (!key || slots_.empty()) return;
    size_t i = Home(key);
    for (; slots_[i].key != key; i = (i + 1) & mask_)
      if (!slots_[i].key) return;
    // Close the gap: move back each later entry of the run whose home lies not after the gap.
    for (size_t j = (i + 1) & mask_; slots_[j].key; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].key);
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = {};
    --size_;
  }
  void Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = 0;
    mask_ = 0;
  }
  size_t Size() const { return size_; }

 private:
  struct Slot {
    CFileNode* key = nullptr;
    CDirectoryNode* value = nullptr;
  };
  size_t Home(const CFileNode* key) const {
    // Engine nodes are pooled blocks: the low bits say little, a multiply spreads the rest.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (const Slot& s : old)
      if (s.key) Insert(s.key, s.value);
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace FileSelCtrl
