#pragma once
// The carved files of one complete scan: the RAW search inserts every carved record, the other
// searches and the RAW result tree look them up by the sector where their data starts or walk
// them in insertion order. The index owns the records.

#include <cstdint>
#include <deque>
#include <map>

#include "model/RawFileInfo.h"

template <typename T>
class IIterator {
 public:
  virtual ~IIterator() = default;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool IsDone() = 0;
  // Not to be called when IsDone.
  virtual T CurrentItem() = 0;
};

// A list of records that owns nothing.
using RawFileInfoList = std::deque<CRawFileInfo*>;

template <typename T>
class ListIterator : public IIterator<T> {
 public:
  explicit ListIterator(const std::deque<T>& list) : list_(list) {}
  void First() override { pos_ = 0; }
  void Next() override {
    if (pos_ < list_.size()) ++pos_;
  }
  bool IsDone() override { return pos_ >= list_.size(); }
  T CurrentItem() override { return pos_ < list_.size() ? list_[pos_] : T{}; }

 private:
  const std::deque<T>& list_;
  size_t pos_ = 0;
};

class CFoundFileIndex {
 public:
  static constexpr unsigned kBucketCount = 4096;

  CFoundFileIndex() : Iterator(Files) {}
  CFoundFileIndex(const CFoundFileIndex&) = delete;
  CFoundFileIndex& operator=(const CFoundFileIndex&) = delete;
  // Deletes every record once.
  ~CFoundFileIndex();

  // Takes over the record. A later record with the same start sector replaces the earlier one
  // for Find; both stay in the list. Inserting again the record that Find answers for its sector
  // is ignored.
  void Insert(CRawFileInfo* record);
  // The record stored under exactly that start sector, or null.
  CRawFileInfo* Find(uint64_t sector) const;
  uint64_t GetCount() const { return Files.size(); }
  // The one embedded iterator over the records in insertion order (walks share its position).
  IIterator<CRawFileInfo*>* GetIterator() { return &Iterator; }

  // Bits 16-27 of the sector: one bucket per 65536 consecutive sectors, wrapping every 2^28.
  static unsigned BucketOf(uint64_t sector) { return static_cast<unsigned>((sector >> 16) % kBucketCount); }

 private:
  std::map<uint64_t, CRawFileInfo*> Buckets[kBucketCount];
  RawFileInfoList Files;
  ListIterator<CRawFileInfo*> Iterator;
};
