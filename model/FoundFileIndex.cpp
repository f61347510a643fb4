#include "model/FoundFileIndex.h"

CFoundFileIndex::~CFoundFileIndex() {
  for (CRawFileInfo* record : Files) delete record;
  Files.clear();
}

void CFoundFileIndex::Insert(CRawFileInfo* record) {
  if (!record) return;
  const uint64_t sector = static_cast<uint64_t>(record->GetStartSector());
  CRawFileInfo*& slot = Buckets[BucketOf(sector)][sector];
  // The list owns what it holds: the same record twice would be deleted twice.
  if (slot == record) return;
  slot = record;
  Files.push_back(record);
}

CRawFileInfo* CFoundFileIndex::Find(uint64_t sector) const {
  const auto& bucket = Buckets[BucketOf(sector)];
  const auto it = bucket.find(sector);
  return it == bucket.end() ? nullptr : it->second;
}
