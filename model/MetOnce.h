#pragma once
// What a scan tells the user of the things it met (folders it could not read, volumes read
// through their journal) counts each once, however often a search meets it again: a retry, a
// later chunk, the tree of the same volume built anew. A thing is told apart by the device the
// search reads and a number there; the keys remembered are bounded, past that a thing met twice
// counts twice.

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>

class CMetOnce {
 public:
  explicit CMetOnce(size_t mostRemembered) : mostRemembered_(mostRemembered) {}

  // True the first time `volume` and `where` are met.
  bool First(const void* volume, uint64_t where) {
    if (seen_.count({volume, where})) return false;
    if (seen_.size() < mostRemembered_) seen_.insert({volume, where});
    return true;
  }
  void Clear() { seen_.clear(); }

 private:
  size_t mostRemembered_;
  std::set<std::pair<const void*, uint64_t>> seen_;
};
