/*
 * Counts the noted volumes and lists the first few, with one lock over the repeat check, the count
 * and the list, so that a copy taken meanwhile is consistent.
 */
#include "model/JournalNotes.h"

#include <utility>

void CJournalNotes::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.Clear();
  list_ = {};
}

void CJournalNotes::Add(const void* volume, uint64_t where, JournalNote note) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!seen_.First(volume, where)) return;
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
