#pragma once
// Serialises recoveries of one found file across the recovery, preview and thumbnail threads;
// recoveries of different files run in parallel. A process-wide registry of mutexes keyed by
// the name "File<node address in lower-case hex>", each kept while somebody uses it.

#include <string>

class CFileNode;

class FileRecoveryMutex {
 public:
  // Waits without time-out until this thread holds the node's mutex.
  explicit FileRecoveryMutex(const CFileNode* node);
  ~FileRecoveryMutex();
  FileRecoveryMutex(const FileRecoveryMutex&) = delete;
  FileRecoveryMutex& operator=(const FileRecoveryMutex&) = delete;

  static std::string NameOf(const CFileNode* node);
  // Mutexes in the registry (tests: none is left behind).
  static size_t RegistrySize();

  struct Entry;

 private:
  std::string name_;
  Entry* entry_;
};
