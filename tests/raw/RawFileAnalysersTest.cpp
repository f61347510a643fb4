// The analyser set: the trying order, what each file-type id selects, and the registry built
// from the installed factory.
#include "raw/RawFileAnalysers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/RawFileAnalyser.h"
#include "model/RawFileInfo.h"

namespace {

// Checks the table of analyser classes, the lookup from a type id to classes, and the shared list
// of analyser objects built through the installed factory. The first two are compared by class
// name, which the helper here extracts, turning a null entry into "?" so that it shows up as a
// mismatch instead of a crash. The list is compared by the type ids its objects report, and its
// test changes process-wide state, so the order of its steps matters.
std::vector<std::string> Names(const std::vector<const RawAnalyserClass*>& classes) {
  std::vector<std::string> out;
  for (const RawAnalyserClass* c : classes) out.push_back(c ? std::string(c->name) : "?");
  return out;
}

TEST(RawAnalyserClasses, TryingOrderAndTypeIds) {
  const std::vector<std::string> order = {
      "File3DSAnalyser", "File3GPAnalyser", "FileASFAnalyser", "FileAUAnalyser", "FileBMPAnalyser",
      "FileCABAnalyser", "FileCHMAnalyser", "FileCPTAnalyser", "FileCRWAnalyser", "FileDBXAnalyser",
      "FileDWGAnalyser", "FileDXFAnalyser", "FileEMFAnalyser", "FileEPSAnalyser", "FileFH11Analyser",
      "FileGIFAnalyser", "FileGZAnalyser", "FileHLPAnalyser", "FileHTMAnalyser", "FileICOAnalyser",
      "FileJPGAnalyser", "FileLowDocAnalyser", "FileLZHAnalyser", "FileMDBAnalyser", "FileMIDAnalyser",
      "FileMNYAnalyser", "FileMOVAnalyser", "FileMP3Analyser", "FileMP4Analyser", "FileOLEAnalyser",
      "FileONEAnalyser", "FilePDFAnalyser", "FilePNGAnalyser", "FilePSDAnalyser", "FilePSPAnalyser",
      "FilePSTAnalyser", "FileRARAnalyser", "FileRIFFAnalyser", "FileRTFAnalyser", "FileSWFAnalyser",
      "FileTARAnalyser", "FileTIFAnalyser", "FileTTFAnalyser", "FileUnicodeHTMAnalyser", "FileWMFAnalyser",
      "FileWPDAnalyser", "FileZIPAnalyser", "CustomFileAnalyser"};
  std::vector<std::string> got;
  std::map<std::string, int> ids;
  for (const RawAnalyserClass& c : RawAnalyserClasses()) {
    got.emplace_back(c.name);
    ids[std::string(c.name)] = c.typeId;
    if (c.make) {  // an object made says the same type id as the table
      IRawFileAnalyser* a = c.make();
      // A non-fatal check, so the delete below still runs when the ids differ; the caller owns
      // what make returns.
      EXPECT_EQ(a->GetTypeId(), c.typeId) << c.name;
      delete a;
    }
  }
  EXPECT_EQ(got, order);
  // A name absent from the table would read as 0 here, which matches none of the four expected
  // ids.
  EXPECT_EQ(ids["FileLowDocAnalyser"], 21);
  EXPECT_EQ(ids["FileUnicodeHTMAnalyser"], 31);
  EXPECT_EQ(ids["FileWPDAnalyser"], 64);
  EXPECT_EQ(ids["CustomFileAnalyser"], -1);
}

TEST(RawAnalyserClasses, WhatEachTypeIdSelects) {
  // The id asked for need not be the one the class reports: 3 selects FileONEAnalyser, whose own
  // id is 45. Where two classes share an id, their order counts too. Ids 20 and 26 select nothing,
  // while -1, 0 and those from 74 up fall to the custom class.
  const std::map<int, std::vector<std::string>> expected = {
      {-1, {"CustomFileAnalyser"}},
      {0, {"CustomFileAnalyser"}},
      {3, {"FileONEAnalyser"}},
      {8, {"FileRIFFAnalyser"}},
      {18, {"FileICOAnalyser"}},
      {20, {}},
      {21, {"FileOLEAnalyser", "FileLowDocAnalyser"}},
      {26, {}},
      {31, {"FileHTMAnalyser", "FileUnicodeHTMAnalyser"}},
      {57, {"FileOLEAnalyser", "FileWPDAnalyser"}},
      {72, {"FileMDBAnalyser"}},
      {73, {"FileTIFAnalyser"}},
      {74, {"CustomFileAnalyser"}},
      {75, {"CustomFileAnalyser"}},
      {1000, {"CustomFileAnalyser"}},
  };
  for (const auto& [id, names] : expected) EXPECT_EQ(Names(RawAnalyserClassesForType(id)), names) << id;

  // The default selection, ids 1-73, gives 76 analysers with these repeats and no custom one.
  std::map<std::string, int> count;
  size_t total = 0;
  for (int id = 1; id <= 73; ++id) {
    for (const std::string& n : Names(RawAnalyserClassesForType(id))) {
      ++count[n];
      ++total;
    }
  }
  // The numbers tie together: the nine repeated classes below account for 8 + 13 + 4 + 3 + 5 * 2 =
  // 38 entries, and the other 38 classes appear once each, giving 76.
  EXPECT_EQ(total, 76u);
  EXPECT_EQ(count["FileRIFFAnalyser"], 8);
  EXPECT_EQ(count["FileOLEAnalyser"], 13);
  EXPECT_EQ(count["FileZIPAnalyser"], 4);
  EXPECT_EQ(count["FileWPDAnalyser"], 3);
  for (const char* twice : {"FileONEAnalyser", "FilePDFAnalyser", "FileICOAnalyser", "FileMDBAnalyser", "FileTIFAnalyser"})
    EXPECT_EQ(count[twice], 2) << twice;
  // Uses count() because indexing with [] would insert the name and throw off the size compared
  // next.
  EXPECT_EQ(count.count("CustomFileAnalyser"), 0u);
  // Every class but the custom one stands in the default selection.
  EXPECT_EQ(count.size(), RawAnalyserClasses().size() - 1);
}

TEST(RawFileAnalyserRegistry, EmptyUntilInstalledThenBuiltFromTheFactory) {
  // The list outlives a single test, so the factory is cleared and the list rebuilt to start from
  // empty whatever ran before.
  SetRawFileAnalyserFactory({});
  RebuildRawFileAnalyserList();
  EXPECT_TRUE(GetRawFileAnalyserList()->GetList().empty());

  InstallRawFileAnalysers();
  std::vector<int> first;
  for (IRawFileAnalyser* a : GetRawFileAnalyserList()->GetList()) first.push_back(a->GetTypeId());
  // Every class once, in trying order: the built-in ones, then the user-defined types.
  EXPECT_EQ(first, (std::vector<int>{1,  2,  6,  7,  9,  10, 12, 15, 16, 19, 22, 23, 24, 25, 27, 28,
                                     29, 30, 31, 32, 33, 21, 34, 37, 36, 38, 40, 41, 42, 44, 45, 46,
                                     47, 50, 51, 52, 54, 55, 56, 58, 59, 60, 61, 31, 66, 64, 68, -1}));

  // The default selection: one object per id's class, 76 in all, in id order.
  std::vector<int> builtIn;
  for (int id = 1; id <= 73; ++id) builtIn.push_back(id);
  // Replaces the whole list, so the objects from the install are gone and pointers to them must
  // not be kept.
  GetRawFileAnalyserList()->ResetByTypeIds(&builtIn);
  EXPECT_EQ(GetRawFileAnalyserList()->GetList().size(), 76u);
  for (IRawFileAnalyser* a : GetRawFileAnalyserList()->GetList()) EXPECT_NE(a->GetTypeId(), -1);

  const std::vector<int> ids{9, 33, 33, 60, 73, 18, 32, 20, 26};
  GetRawFileAnalyserList()->ResetByTypeIds(&ids);
  std::vector<int> got;
  for (IRawFileAnalyser* a : GetRawFileAnalyserList()->GetList()) got.push_back(a->GetTypeId());
  // Objects report their class's own id, not the one requested: 73 gives a second 60 and 18 a
  // first 32. Ids 20 and 26 add nothing, so nine requests leave seven objects.
  EXPECT_EQ(got, (std::vector<int>{9, 33, 33, 60, 60, 32, 32}));
  // Each id gives its own object.
  EXPECT_NE(GetRawFileAnalyserList()->GetList()[1], GetRawFileAnalyserList()->GetList()[2]);

  // An empty selection means no analysers, not a return to the full set.
  const std::vector<int> none;
  GetRawFileAnalyserList()->ResetByTypeIds(&none);
  EXPECT_TRUE(GetRawFileAnalyserList()->GetList().empty());

  // The factory is still installed, so a rebuild brings back all 48 objects after the narrower
  // selections.
  RebuildRawFileAnalyserList();
  EXPECT_EQ(GetRawFileAnalyserList()->GetList().size(), first.size());
}

}  // namespace
