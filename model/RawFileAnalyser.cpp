/*
 * Holds the process-wide analyser list and the factory that fills it. GetRawFileAnalyserList
 * builds the list through createAll on first use, and later calls only test a flag. The list owns
 * its analysers, so a reset or replacement deletes the old ones first.
 */
#include "model/RawFileAnalyser.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace {

// Made on the first call, so a factory can be installed even from another file's static
// initialiser.
RawFileAnalyserFactory& Factory() {
  static RawFileAnalyserFactory factory;
  return factory;
}

}  // namespace

int IRawFileAnalyser::DetectLength(CRawFileInfo*, IStorageDevice*) { return 1; }
std::string IRawFileAnalyser::GetTitle() { return {}; }
std::string IRawFileAnalyser::GetDateText() { return {}; }

void DeleteRawFileAnalysers(RawFileAnalysers& list) {
  for (IRawFileAnalyser* analyser : list) delete analyser;
  list.clear();
}

void SetRawFileAnalyserFactory(const RawFileAnalyserFactory& factory) { Factory() = factory; }

CRawFileAnalyserList::~CRawFileAnalyserList() { DeleteRawFileAnalysers(list_); }

void CRawFileAnalyserList::ResetByTypeIds(const std::vector<int>* ids) {
  DeleteRawFileAnalysers(list_);
  if (!ids || !Factory().createForType) return;
  for (int id : *ids) Factory().createForType(id, list_);
}

void CRawFileAnalyserList::Replace(RawFileAnalysers list) {
  DeleteRawFileAnalysers(list_);
  list_ = std::move(list);
}

namespace {

struct Registry {
  CRawFileAnalyserList list;
  // The first list has been made since the factory arrived. Searches of several volumes may
  // ask for the list at once; only that first build is guarded, resets belong to one thread.
  std::atomic<bool> built{false};
  std::mutex buildMutex;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

CRawFileAnalyserList* GetRawFileAnalyserList() {
  Registry& r = TheRegistry();
  // The acquire pairs with the release store below: a thread that sees true also sees the filled
  // list.
  if (!r.built.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(r.buildMutex);
    // Tested again because another thread may have built the list during the wait; without
    // createAll the flag stays false and a later call tries again.
    if (!r.built.load(std::memory_order_relaxed) && Factory().createAll) {
      RawFileAnalysers all;
      Factory().createAll(all);
      r.list.Replace(std::move(all));
      r.built.store(true, std::memory_order_release);
    }
  }
  return &r.list;
}

void RebuildRawFileAnalyserList() {
  // If the flag stayed true, the last call here would return the list just emptied.
  TheRegistry().built.store(false);
  TheRegistry().list.Replace({});
  GetRawFileAnalyserList();
}

// With a factory installed, this call builds the first list and sets the flag; otherwise a later
// first build would overwrite the given analysers.
void SetRawFileAnalysers(RawFileAnalysers list) { GetRawFileAnalyserList()->Replace(std::move(list)); }

IRawFileAnalyser* FindRawFileAnalyser(const RawFileAnalysers& list, int analyserType) {
  if (analyserType == -1) return nullptr;
  // Only the low 16 bits count: 65569 finds the same analyser as 33.
  const uint16_t wanted = static_cast<uint16_t>(analyserType);
  for (IRawFileAnalyser* analyser : list) {
    if (analyser && static_cast<uint16_t>(analyser->GetTypeId()) == wanted) return analyser;
  }
  return nullptr;
}
