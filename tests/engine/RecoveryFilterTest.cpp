// The file-type filter over category-file fixtures and over the shipped FileFilter.xml.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/RecoveryFilter.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

// Names single file nodes by hand and asks a CRecoveryFilter, given a category file by path, which
// categories their extensions fall into and whether the chosen type mask wants them. File builds a
// node, CategoryOf reduces the filter's answer to its first category, and the tests compare either
// with what the fixture lists. The mask stays in the filter until the next SetFileTypes, so the
// order of the statements within a test matters. Load failures show up as return codes and an
// entry count of zero. The last two tests leave the fixtures for the shipped category file and for
// the path the default constructor picks.
std::string Fixture(const std::string& name) { return std::string(FILEFILTER_FIXTURES) + "/" + name; }

// Nodes from CreateFileNode are given back through DeleteFileNode, so a plain unique_ptr with its
// default delete would not do.
struct NodeDeleter {
  void operator()(CFileNode* n) const { DeleteFileNode(n); }
};
using Node = std::unique_ptr<CFileNode, NodeDeleter>;

// The default attribute makes an ordinary file; pass FILE_ATTRIBUTE_FOLDER for a folder, which the
// filter treats differently.
Node File(const char* name, uint16_t attributes = FILE_ATTRIBUTE_FILE) {
  Node n(CreateFileNode());
  CRAWFileProperties* p = CreateRawFileProperties();
  p->SetRawFileName(name);
  p->SetAttributes(attributes);
  n->SetProperties(p);
  return n;
}

// The temporary node lives until the end of the full expression, so the raw pointer stays valid
// during the call. front() needs a non-empty list, which holds because a name that matches nothing
// still yields FILE_CATEGORY_OTHER.
int CategoryOf(CRecoveryFilter& f, const char* name) { return f.GetCategories(File(name).get()).front(); }

TEST(RecoveryFilterTest, ExtensionsAreMatchedWithoutRegardToCase) {
  CRecoveryFilter f(Fixture("root-XML.xml"));
  EXPECT_EQ(CategoryOf(f, "a.JPG"), FILE_CATEGORY_PHOTOS);
  f.SetFileTypes(FILE_TYPE_MASK_PHOTOS);
  EXPECT_EQ(f.IsFileWanted(File("a.JPG").get()), 1);
  EXPECT_EQ(f.GetFileTypeMask(File("a.JPG").get()), FILE_TYPE_MASK_PHOTOS);
}

TEST(RecoveryFilterTest, NamesWithoutAUsableExtensionAreOther) {
  CRecoveryFilter f(Fixture("root-XML.xml"));
  // Covers no dot, nothing after the dot, a byte outside ASCII, a control character, a last dot
  // behind a slash, and an unknown last extension after a known one. The escape \x01 ends before
  // the g, which is no hex digit, so that extension is j, byte 1, g.
  for (const char* name : {"readme", "a.", "photo.jp\xE9", "x.j\x01g", "dir.jpg/.", ".jpg.unknown"})
    EXPECT_EQ(f.GetCategories(File(name).get()), std::vector<int>{FILE_CATEGORY_OTHER}) << name;
  EXPECT_EQ(f.GetCategories(nullptr), std::vector<int>{FILE_CATEGORY_OTHER});
  Node bare(CreateFileNode());
  EXPECT_EQ(f.GetCategories(bare.get()), std::vector<int>{FILE_CATEGORY_OTHER});
  EXPECT_EQ(CategoryOf(f, "archive.tar.jpg"), FILE_CATEGORY_PHOTOS);  // the last dot counts
}

TEST(RecoveryFilterTest, WhatAMaskWants) {
  CRecoveryFilter f(Fixture("root-XML.xml"));
  Node folder = File("Pictures.old", FILE_ATTRIBUTE_FOLDER);
  Node bare(CreateFileNode());
  Node jpg = File("a.jpg");
  Node unknown = File("a.xyz");

  f.SetFileTypes(FILE_TYPE_MASK_PHOTOS);
  // The name ends in .old, which is no photo extension: a folder passes whatever its name, under a
  // mask that turns away a.xyz.
  EXPECT_EQ(f.IsFileWanted(folder.get()), 1);
  // A node without properties counts as other, yet passes a photos-only mask; only the null
  // pointer below is refused outright.
  EXPECT_EQ(f.IsFileWanted(bare.get()), 1);
  EXPECT_EQ(f.IsFileWanted(jpg.get()), 1);
  EXPECT_EQ(f.IsFileWanted(unknown.get()), 0);
  EXPECT_EQ(f.IsFileWanted(nullptr), 0);

  f.SetFileTypes(FILE_TYPE_MASK_OTHER);
  EXPECT_EQ(f.IsFileWanted(unknown.get()), 1);
  EXPECT_EQ(f.IsFileWanted(jpg.get()), 0);

  // The full mask and 0 both lift the restriction. Photos is set first in each pass, so the second
  // pass cannot succeed merely on what the first one left behind. int{} gives both list elements
  // one type, which the braced list needs.
  for (int everything : {int{FILE_TYPE_MASK_ALL}, 0}) {
    f.SetFileTypes(FILE_TYPE_MASK_PHOTOS);
    f.SetFileTypes(everything);
    EXPECT_EQ(f.IsFileWanted(unknown.get()), 1) << everything;
    EXPECT_EQ(f.IsFileWanted(jpg.get()), 1) << everything;
  }
  // The page's six choices (0x7E) select categories 3-8: every file with properties.
  f.SetFileTypes(0x7E);
  // Bit n stands for category n + 2: 0x7E has bits 1 to 6 set, giving 3 to 8, while 0x01 has only
  // bit 0, giving 2.
  EXPECT_EQ(f.IsFileWanted(unknown.get()), 1);
  // 0x01 selects category 2, which no extension has.
  f.SetFileTypes(FILE_TYPE_MASK_UNUSED);
  EXPECT_EQ(f.IsFileWanted(jpg.get()), 0);
  EXPECT_EQ(f.IsFileWanted(unknown.get()), 0);
}

TEST(RecoveryFilterTest, OneExtensionInTwoCategories) {
  CRecoveryFilter f(Fixture("two-categories.xml"));
  Node dat = File("x.dat");
  EXPECT_EQ(f.GetCategories(dat.get()), (std::vector<int>{FILE_CATEGORY_PHOTOS, FILE_CATEGORY_OTHER}));
  // The mask names a single type even for an extension in two categories, whereas IsFileWanted
  // below accepts the file if either category is chosen.
  EXPECT_EQ(f.GetFileTypeMask(dat.get()), FILE_TYPE_MASK_PHOTOS);  // photos are loaded first
  f.SetFileTypes(FILE_TYPE_MASK_PHOTOS);
  EXPECT_EQ(f.IsFileWanted(dat.get()), 1);
  f.SetFileTypes(FILE_TYPE_MASK_OTHER);
  EXPECT_EQ(f.IsFileWanted(dat.get()), 1);
  f.SetFileTypes(FILE_TYPE_MASK_MUSIC);
  EXPECT_EQ(f.IsFileWanted(dat.get()), 0);
  EXPECT_EQ(CategoryOf(f, "a.jpg"), FILE_CATEGORY_PHOTOS);
  EXPECT_EQ(CategoryOf(f, "a.ignored-second-photos"), FILE_CATEGORY_OTHER);  // second photos category
}

TEST(RecoveryFilterTest, RootNameDecides) {
  CRecoveryFilter accepted(Fixture("root-XML.xml"));
  EXPECT_EQ(accepted.LoadCategoryExtensions(FILE_CATEGORY_PHOTOS), 0);
  EXPECT_GT(accepted.GetExtensionEntryCount(), 0u);

  CRecoveryFilter refused(Fixture("root-root.xml"));
  // -2 marks a refused root name, apart from the -1 for a missing or broken file.
  EXPECT_EQ(refused.LoadCategoryExtensions(FILE_CATEGORY_PHOTOS), -2);
  EXPECT_EQ(refused.GetExtensionEntryCount(), 0u);
  EXPECT_EQ(CategoryOf(refused, "a.jpg"), FILE_CATEGORY_OTHER);
}

TEST(RecoveryFilterTest, MissingOrBrokenFileLeavesEveryFileOther) {
  for (const char* name : {"does-not-exist.xml", "broken.xml"}) {
    CRecoveryFilter f(Fixture(name));
    EXPECT_EQ(f.LoadCategoryExtensions(FILE_CATEGORY_PHOTOS), -1) << name;
    EXPECT_EQ(f.GetExtensionEntryCount(), 0u) << name;
    EXPECT_EQ(CategoryOf(f, "a.jpg"), FILE_CATEGORY_OTHER) << name;
    f.SetFileTypes(FILE_TYPE_MASK_PHOTOS | FILE_TYPE_MASK_MUSIC);
    EXPECT_EQ(f.IsFileWanted(File("a.jpg").get()), 0) << name;  // a choice without other files
  }
}

TEST(RecoveryFilterTest, CategoryAndExtensionSiblings) {
  CRecoveryFilter f(Fixture("siblings.xml"));
  EXPECT_EQ(CategoryOf(f, "a.doc"), FILE_CATEGORY_OFFICE);
  EXPECT_EQ(CategoryOf(f, "a.pdf"), FILE_CATEGORY_OFFICE);  // "EXTENTION" counts
  EXPECT_EQ(CategoryOf(f, "a.xls"), FILE_CATEGORY_OFFICE);  // a later sibling of FileType
  EXPECT_EQ(CategoryOf(f, "a.png"), FILE_CATEGORY_PHOTOS);  // a later sibling of FileCategory
  for (const char* other : {"a.before", "a.skip", "a.skip2", "a.misspelt-the-other-way"})
    EXPECT_EQ(CategoryOf(f, other), FILE_CATEGORY_OTHER) << other;
}

TEST(RecoveryFilterTest, MissingIconIndexTakesThePreviousOne) {
  CRecoveryFilter f(Fixture("no-iconindex.xml"));
  EXPECT_EQ(CategoryOf(f, "a.mp3"), FILE_CATEGORY_MUSIC);
  // The category without an index inherits music from the one before it, and only the first
  // category of a kind is read, so .wav is never loaded.
  EXPECT_EQ(CategoryOf(f, "a.wav"), FILE_CATEGORY_OTHER);  // music again, not photos: never read
  CRecoveryFilter first(Fixture("first-without-index.xml"));
  // With no earlier category to inherit from, the index is 0, which IconIndexToCategory turns into
  // 3, photos.
  EXPECT_EQ(CategoryOf(first, "a.jpg"), FILE_CATEGORY_PHOTOS);  // 0 before the first category
}

TEST(RecoveryFilterTest, EmptyTextsAreSkippedOrAddEmptyExtensions) {
  CRecoveryFilter f(Fixture("empty-text.xml"));
  EXPECT_EQ(CategoryOf(f, "a.gif"), FILE_CATEGORY_PHOTOS);
  // The empty extensions counted below must not match a name that ends in a dot.
  EXPECT_EQ(CategoryOf(f, "a."), FILE_CATEGORY_OTHER);
  // ".", ".gif" and the empty part after the last ";".
  EXPECT_EQ(f.GetExtensionEntryCount(), 3u);
}

TEST(RecoveryFilterTest, IconIndexMapping) {
  // The position is the icon index: 2 gives 6, for example. The out-of-range -1 gives 9, the same
  // as index 6.
  const int expected[] = {3, 7, 6, 4, 5, 8, 9};
  for (int i = 0; i <= 6; ++i) EXPECT_EQ(CRecoveryFilter::IconIndexToCategory(i), expected[i]);
  EXPECT_EQ(CRecoveryFilter::IconIndexToCategory(-1), 9);
}

TEST(RecoveryFilterTest, ScanParametersStartEmpty) {
  CRecoveryFilter f(Fixture("root-XML.xml"));
  EXPECT_EQ(f.IsEnabled(), 0);
  f.SetEnabled(5);
  // Any non-zero value is not kept as given: 5 reads back as 1.
  EXPECT_EQ(f.IsEnabled(), 1);
  EXPECT_EQ(f.Mode, RECOVERY_MODE_QUICK);
  EXPECT_EQ(f.Progress, nullptr);
  EXPECT_EQ(f.ResultTree, nullptr);
  EXPECT_EQ(f.HostWindow, nullptr);
  EXPECT_EQ(f.Controller, nullptr);
}

TEST(RecoveryFilterTest, ShippedFileSortsTheCommonTypes) {
  // The copy the build put beside the programs.
  CRecoveryFilter f(SHIPPED_FILEFILTER);
  // Stops here when nothing was loaded, instead of failing once for nearly every extension below.
  ASSERT_GT(f.GetExtensionEntryCount(), 0u);
  const struct {
    int category;
    std::vector<const char*> extensions;
  } expected[] = {
      {FILE_CATEGORY_PHOTOS, {"jpg", "nef", "png", "heic", "dng"}},
      {FILE_CATEGORY_MUSIC, {"mp3", "wav", "flac", "ogg"}},
      {FILE_CATEGORY_VIDEOS, {"avi", "mp4", "mov", "mpg", "mkv", "webm"}},
      {FILE_CATEGORY_EMAIL, {"pst", "dbx", "eml", "msg"}},
      {FILE_CATEGORY_OFFICE, {"doc", "docx", "xls", "pdf", "odt", "txt"}},
      {FILE_CATEGORY_OTHER, {"zip", "exe", "unknownext"}},
  };
  for (const auto& e : expected)
    for (const char* ext : e.extensions) {
      const std::string name = std::string("file.") + ext;
      // Comparing the whole list, not just its front, also catches an extension listed in two
      // categories.
      EXPECT_EQ(f.GetCategories(File(name.c_str()).get()), std::vector<int>{e.category}) << ext;
    }
}

TEST(RecoveryFilterTest, DefaultConstructorReadsTheProgramFolder) {
  // Must come before the filters, whose default constructor takes its path from the program
  // folder.
  testsupport::ProgramDirOverride dir;
  {
    CRecoveryFilter none;
    EXPECT_EQ(none.GetCategoryFilePath(), dir.file("FileFilter.xml"));
    EXPECT_EQ(none.GetExtensionEntryCount(), 0u);
  }
  int warnings = 0;  // one for the missing file, not one per category
  for (const std::string& line : testsupport::ReadLines(dir.file("Kestrix.log")))
    warnings += line.find("FileFilter.xml") != std::string::npos;
  EXPECT_EQ(warnings, 1);
  std::FILE* out = std::fopen(dir.file("FileFilter.xml").c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs("<xml><FileCategory iconIndex=\"2\"><FileType><Extention>.eml</Extention></FileType></FileCategory></xml>",
             out);
  // Closing writes out the buffered text; the filter below would otherwise find the file still
  // empty.
  std::fclose(out);
  CRecoveryFilter f;
  // Icon index 2 maps to category 6, email, and .eml matches EML because case is ignored.
  EXPECT_EQ(CategoryOf(f, "m.EML"), FILE_CATEGORY_EMAIL);
}

}  // namespace
