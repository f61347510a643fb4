#include "model/JournalNotes.h"

void CJournalNotes::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.clear();
  list_ = {};
}

void CJournalNotes::Add(const void* volume, uint64_t where, JournalNote note) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (seen_.count({volume, where})) return;
  if (seen_.size() < kMostRemembered) seen_.insert({volume, where});
  ++list_.count;
  if (list_.notes.size() < kMostListed) list_.notes.push_back(std::move(note));
}

JournalNoteList CJournalNotes::List() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return list_;
}

CJournalNotes& GetJournalNotes() {
  static CJournalNotes notes;
  return notes;
}
