/*
 * Each lock goes through two levels: the registry mutex guards the map and the user counts for a
 * moment, while an entry's own mutex is held for as long as its FileRecoveryMutex object lives.
 */
#include "engine/FileRecoveryMutex.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>

struct FileRecoveryMutex::Entry {
  std::mutex mutex;
  size_t users = 0;
};

namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, FileRecoveryMutex::Entry*>& RegistryMap() {
  static std::map<std::string, FileRecoveryMutex::Entry*> registry;
  return registry;
}

}  // namespace

std::string FileRecoveryMutex::NameOf(const CFileNode* node) {
  char name[32];
  std::snprintf(name, sizeof name, "File%" PRIxPTR, reinterpret_cast<uintptr_t>(node));
  return name;
}

FileRecoveryMutex::FileRecoveryMutex(const CFileNode* node) : name_(NameOf(node)) {
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Entry*& e = RegistryMap()[name_];
    if (!e) e = new Entry;
    // Counted before the wait below, so the holder's destructor sees a waiting user and leaves the
    // entry alive.
    ++e->users;
    entry_ = e;
  }
  // Waiting with the registry locked would deadlock, since the holder's destructor needs it too.
  entry_->mutex.lock();
}

FileRecoveryMutex::~FileRecoveryMutex() {
  entry_->mutex.unlock();
  std::lock_guard<std::mutex> lock(RegistryMutex());
  if (--entry_->users == 0) {
    RegistryMap().erase(name_);
    delete entry_;
  }
}

size_t FileRecoveryMutex::RegistrySize() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return RegistryMap().size();
}
