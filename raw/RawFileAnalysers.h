#pragma once
// The carving analysers as a set: which classes exist, in the order the RAW search tries them,
// which of them each file-type id selects, and the factory that hands them to the registry in
// model/RawFileAnalyser.h.

#include <string_view>
#include <vector>

#include "model/RawFileAnalyser.h"

struct RawAnalyserClass {
  std::string_view name;
  int typeId;
  IRawFileAnalyser* (*make)();  // null for a class this build does not hold yet
};

// Every analyser class, in trying order (48).
const std::vector<RawAnalyserClass>& RawAnalyserClasses();
// The classes one file-type id selects, in order.
std::vector<const RawAnalyserClass*> RawAnalyserClassesForType(int typeId);

// One analyser of every class that exists, in trying order.
void CreateAllRawFileAnalysers(RawFileAnalysers& list);
// The analysers of one file-type id (of the classes that exist).
void CreateRawFileAnalysersForType(int typeId, RawFileAnalysers& list);

// Hands the two factories to the registry. Call once at program start, after the file systems
// are installed.
void InstallRawFileAnalysers();
