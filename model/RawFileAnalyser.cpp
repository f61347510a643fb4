#include "model/RawFileAnalyser.h"

#include <utility>

namespace {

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

CRawFileAnalyserList* GetRawFileAnalyserList() {
  static CRawFileAnalyserList* registry = [] {
    static CRawFileAnalyserList list;
    if (Factory().createAll) Factory().createAll(list.GetList());
    return &list;
  }();
  return registry;
}

void SetRawFileAnalysers(RawFileAnalysers list) { GetRawFileAnalyserList()->Replace(std::move(list)); }

IRawFileAnalyser* FindRawFileAnalyser(const RawFileAnalysers& list, int analyserType) {
  if (analyserType == -1) return nullptr;
  const uint16_t wanted = static_cast<uint16_t>(analyserType);
  for (IRawFileAnalyser* analyser : list) {
    if (analyser && static_cast<uint16_t>(analyser->GetTypeId()) == wanted) return analyser;
  }
  return nullptr;
}
