/*
 * Holds the process-wide table of file-system families and answers lookups by type or properties
 * kind. Registration and removal take the lock exclusively, lookups share it. The pointers handed
 * out outlive that lock, so an entry must not be replaced or removed while someone still uses it.
 */
#include "model/FileSystemRegistry.h"

#include <algorithm>
#include <cstring>
#include <list>
#include <shared_mutex>

namespace {

// A list keeps every entry at its address while others come and go: lookups hand out pointers.
struct Registry {
  std::shared_mutex mutex;
  std::list<FileSystemEntry> entries;
};

Registry& TheRegistry() {
  // Created on first call, so registration also works from another file's static initialisers.
  static Registry registry;
  return registry;
}

bool SameName(const FileSystemEntry& e, const char* name) {
  return name && e.name && std::strcmp(e.name, name) == 0;
}

}  // namespace

void RegisterFileSystem(const FileSystemEntry& entry) {
  Registry& r = TheRegistry();
  {
    std::unique_lock lock(r.mutex);
    auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const FileSystemEntry& e) { return SameName(e, entry.name); });
    if (it != r.entries.end()) *it = entry;
    else r.entries.push_back(entry);
  }
  // Runs after the lock is released: the mutex is not recursive, so a callback that queried the
  // registry would otherwise deadlock.
  if (entry.registerModel) entry.registerModel();
}

void UnregisterFileSystem(const char* name) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mutex);
  r.entries.remove_if([&](const FileSystemEntry& e) { return SameName(e, name); });
}

const FileSystemEntry* FindFileSystemOfType(int type) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  for (const FileSystemEntry& e : r.entries)
    if (std::find(e.types.begin(), e.types.end(), type) != e.types.end()) return &e;
  return nullptr;
}

const FileSystemEntry* FindFileSystemOfPropertiesKind(int kind) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  // The sign test keeps a kind of -1 from matching entries that left theirs unset.
  for (const FileSystemEntry& e : r.entries)
    if (e.propertiesKind >= 0 && e.propertiesKind == kind) return &e;
  return nullptr;
}

std::vector<const FileSystemEntry*> RegisteredFileSystems() {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mutex);
  std::vector<const FileSystemEntry*> out;
  for (const FileSystemEntry& e : r.entries) out.push_back(&e);
  return out;
}
