// The name pattern and pattern-list compilers, the search filter's parts, and the quick search.

#include <gtest/gtest.h>

#include "filesel/model/SearchFilter.h"
#include "tests/filesel/BrowserFixture.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

// What a star becomes: a run, possibly empty, of characters other than / * ? : " < > and |.
const std::string R = "[^/\\x2A\\x3F:\"<>|]*";
// What a question mark between letters becomes: exactly one character of the same set.
const std::string C = "[^/\\x2A\\x3F:\"<>|]{1}";

TEST(NamePattern, WorkedExamplesCompileToTheirExpressions) {
  struct Case {
    const char* text;
    std::string expression;
    std::vector<std::string> hits, misses;
  } cases[] = {
      {"abc", R + "abc" + R, {"xabcx", "ABC", "abc"}, {"ab", "acb"}},
      {"a?c", R + "a" + C + "c" + R, {"abc", "xaZcx", "aéc"}, {"ac", "abbc"}},
      {"*.txt", R + "\\x2etxt" + R, {"a.txt", "a.TXT.bak"}, {"atxt"}},
      {"abc?", R + "abc" + R, {"abc", "abcd"}, {"ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text gets a star at each end, and marks next to a star melt into it. So *.txt becomes
    // **.txt*, with one run in front, and abc? becomes *abc?*, whose question mark asks for
    // nothing: both abc and abcd match.
    CSearchNamePattern p(std::string("*") + c.text + "*", false, false, 2);
    EXPECT_EQ(p.GetExpression(), c.expression);
    for (const auto& n : c.hits) EXPECT_TRUE(p.Matches(n)) << n;
    for (const auto& n : c.misses) EXPECT_FALSE(p.Matches(n)) << n;
  }
}

TEST(NamePattern, CollapsingTrailingMarksAndLiterals) {
  struct Case {
    const char* pattern;
    int mode;
    std::vector<std::string> hits, misses;
  } cases[] = {
      {"*?*", 2, {"", "x", "anything at all"}, {}},
      {"??", 0, {"ab", "éü"}, {"a", "abc"}},
      {"?", 0, {"é", "😀"}, {"ab", ""}},
      {"name?", 2, {"name", "names", "name.txt"}, {"nam"}},
      {"a.b?", 2, {"a.bc"}, {"a.b", "a.bcd"}},
      {"[x](y)+$-^{z}|", 0, {"[x](y)+$-^{z}|"}, {"x", "[x](y)"}},
      {"plain", 1, {"a plain name"}, {"plan"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    CSearchNamePattern p(c.pattern, false, false, c.mode);
    for (const auto& n : c.hits) EXPECT_TRUE(p.Matches(n)) << n;
    for (const auto& n : c.misses) EXPECT_FALSE(p.Matches(n)) << n;
  }
}

TEST(NamePattern, CaseFoldingCoversEveryScriptUnlessMatchCase) {
  CSearchNamePattern folded("*ünï*", false, false, 2);
  EXPECT_TRUE(folded.Matches("del_ÜNÏ_😀.txt"));
  // The second argument is match case: the same pattern now refuses the capital letters.
  CSearchNamePattern exact("*ünï*", true, false, 2);
  EXPECT_FALSE(exact.Matches("del_ÜNÏ_😀.txt"));
  EXPECT_TRUE(exact.Matches("del_ünï_😀.txt"));
}

// Plain "*text*" patterns skip the expression; every answer must be the expression's own, in
// every script, for both case rules, and for names the stars refuse.
TEST(NamePattern, PlainTextAnswersAsTheExpressionDoes) {
  // Picked where folding is not a plain pair of letters: signs that fold to ordinary letters,
  // sharp s against ss, the dotted and dotless i, the three sigmas, and letters above U+FFFF. The
  // empty text and broken UTF-8 are here too. The test asks for agreement, whichever answer that
  // is.
  const std::vector<std::string> texts = {
      "doc", "DOC", "Doc.", "k", "K", "\u212A" /* Kelvin sign */, "\u00DF", "ss", "SS", "\u1E9E" /* capital sharp s */,
      "i", "I", "\u0131" /* dotless i */, "\u0130" /* dotted capital I */, "\u03C3", "\u03A3", "\u03C2",
      "\u0434", "\u0414", "\u00E9", "\u00C9", "\u00FF", "\u0178", "\u212B" /* angstrom sign */, "\u00E5",
      "\U00010400", "\U00010428", "a b", "[x]", "(1)+$^", ".txt", "\xFF", "\xED\xA0\x80", "", "x.y-z{2}"};
  // Besides counterparts for the texts, these hold characters that a star refuses, control
  // characters and broken UTF-8. The last literal is split in two because the d of doc would
  // otherwise be read as part of the hex escape.
  std::vector<std::string> names = {
      "",          "doc",       "My DOC.txt", "DocX",      "K\u212Aelvin",  "k",           "\u212A",
      "Stra\u00DFe", "STRASSE",  "\u1E9E",     "\u0130stanbul", "istanbul", "ISTANBUL",    "\u0131rmak",
      "\u03A3\u03C3\u03C2",     "\u0414\u043E\u043C", "\u00C9t\u00E9", "\u0178\u00FF", "\u212B\u00C5\u00E5",
      "\U00010400\U00010428",   "a b [x] (1)+$^.txt", "x.y-z{2}", "bad\xFF\xFEname", "\xED\xA0\x80surrogate",
      "a/doc",     "doc:1",     "doc?",       "do*c",      "<doc>",        "doc|x",       "\"doc\"",
      "line\ndoc", "tab\tdoc",  "\x01" "doc"};
  names.push_back(std::string(1100, 'a') + "doc");  // past the plain buffer: the expression answers
  for (const std::string& text : texts) {
    for (const bool matchCase : {false, true}) {
      for (const std::string& pattern : {"*" + text + "*", "**" + text + "**"}) {
        CSearchNamePattern p(pattern, matchCase, false, 2);
        SCOPED_TRACE(pattern + (matchCase ? " (match case)" : ""));
        // Without this the comparison below could pass by setting the expression against itself.
        EXPECT_TRUE(p.MatchesAsPlainText());
        for (const std::string& name : names) EXPECT_EQ(p.Matches(name), p.MatchesByExpression(name)) << name;
      }
    }
  }
  // Wildcards inside, escapes and characters the stars leave out keep the expression.
  for (const char* pattern : {"*a?c*", "*a*c*", "*a\\dc*", "*a:c*", "doc*", "*doc", "?doc*"}) {
    SCOPED_TRACE(pattern);
    // A star at one end is not enough either: doc* and *doc keep the expression.
    EXPECT_FALSE(CSearchNamePattern(pattern, false, false, 2).MatchesAsPlainText());
  }
}

TEST(PatternList, EntriesEndNamesAndEmptyOnesMatchAll) {
  // An entry has to end the name: jpg takes a.jpg and jpg itself, but not jpg.txt. A leading or
  // trailing separator adds no entry, while an empty entry between two others accepts any name. A
  // question mark makes the letter before it optional here, so jp?g takes x.jg and x.jpg but not
  // x.jpeg.
  struct Case {
    const char* list;
    bool all;
    std::vector<std::string> hits, misses;
  } cases[] = {
      {"jpg;png", false, {"a.JPG", "b.png", "jpg"}, {"a.gif", "jpg.txt"}},
      {";jpg", false, {"x.jpg"}, {"x.png"}},
      {"jpg;;png", false, {"anything"}, {}},
      {";", true, {"anything"}, {}},
      {";;", true, {"anything"}, {}},
      {"", false, {"anything"}, {}},
      {"jp?g", false, {"x.jg", "x.jpg"}, {"x.jpeg"}},
      {"doc;", false, {"a.doc"}, {"a.docx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    CSearchPatternList l(c.list);
    // True for lists made of separators alone. False does not mean that names are refused: the
    // empty list and jpg;;png accept anything and still answer false.
    EXPECT_EQ(l.MatchesEverything(), c.all);
    for (const auto& n : c.hits) EXPECT_TRUE(l.Matches(n)) << n;
    for (const auto& n : c.misses) EXPECT_FALSE(l.Matches(n)) << n;
  }
}

TEST(SearchFilter, PartsTestOnlyWhatTheirFlagsAsk) {
  TestProps file("Report.TXT", 0x20, 500, FileTimeOf(2020, 5, 5));
  TestProps hidden("secret.txt", 0x60, 0, FileTimeOf(2020, 5, 5));
  TestProps nameless("x.txt", 0x20, 1, 0);
  // 0x7E leaves bit 0 clear, and the filter then treats the name as not valid. The text x.txt
  // would fit both patterns below, so the mask alone causes the refusal.
  nameless.mask = 0x7E;
  auto pass = [](FileSearchCriteria c, TestProps& p) { return CFileSearchFilter(c).TestProperties(&p); };
  FileSearchCriteria everything;
  for (const char* text : {"***", "**.**"}) {
    everything.NamePattern = text;
    EXPECT_TRUE(pass(everything, file));
    EXPECT_FALSE(pass(everything, nameless));  // a file without a valid name is never found
  }
  FileSearchCriteria date;
  date.NamePattern = "***";
  date.Flags = SEARCH_FLAG_DATE_RANGE;
  date.DateRange = {SEARCH_DATE_MODIFIED, FileTimeOf(2020, 5, 5), FileTimeOf(2020, 1, 1)};  // backwards
  EXPECT_TRUE(pass(date, file));  // equal to an end and given backwards
  // Only the kind changes, so the range that has just passed now refuses the file: an unknown kind
  // lets nothing through by default.
  date.DateRange.Kind = 3;
  EXPECT_FALSE(pass(date, file));
  FileSearchCriteria size;
  size.NamePattern = "***";
  size.Flags = SEARCH_FLAG_SIZE_RANGE;
  // 0 is a real bound and does not mean "no limit": the file of 500 bytes fails and the one of 0
  // bytes passes.
  size.SizeRange = {SEARCH_SIZE_AT_MOST, 0};
  EXPECT_FALSE(pass(size, file));
  EXPECT_TRUE(pass(size, hidden));
  size.SizeRange = {SEARCH_SIZE_AT_LEAST, 0};
  EXPECT_TRUE(pass(size, file));
  FileSearchCriteria attr;
  attr.NamePattern = "*secret*";
  attr.Flags = SEARCH_FLAG_ATTRIBUTE;
  EXPECT_FALSE(pass(attr, hidden));  // bit 0x40 is left out whatever the name
  attr.AttributeSelector = 1;
  EXPECT_TRUE(pass(attr, hidden));
  FileSearchCriteria list;
  list.NamePattern = "***";
  list.Flags = SEARCH_FLAG_PATTERN_LIST;
  list.PatternList = "doc;txt";
  EXPECT_TRUE(pass(list, file));
  // The name pattern still accepts the file, so the list alone refuses it: both parts have to
  // pass.
  list.PatternList = "doc";
  EXPECT_FALSE(pass(list, file));
}

// ---------------------------------------------------------------------------------------------

class QuickSearch : public BrowserTest {
 protected:
  // Each row from GetItem must be released, after its name has been copied. Sorting makes the
  // answer independent of walk order; it goes by bytes, so expected lists put capitals first, as
  // in MyDoc.pdf before doc.txt.
  std::vector<std::string> Found() {
    std::vector<std::string> out;
    for (int i = 0; i < M().SearchList().GetCount(); ++i) {
      FileList_Item* row = M().SearchList().GetItem(i);
      out.push_back(row->Name);
      row->Release();
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(QuickSearch, FindsAcceptedFilesByFoldedNamesAndRefusesPathCharacters) {
  CFileSystemNode* root = engine_.Root("vol");
  // The folder's own name fits the text Doc as well, but the results list files and not folders.
  CFileNode* docs = engine_.Folder(root, "Docs");
  engine_.File(docs, "del_ünï_😀.txt");
  engine_.File(docs, "MyDoc.pdf");
  engine_.File(root, "doc.txt");
  engine_.File(root, "other.bin");
  M().AddFileSystemNode(root, nullptr, nullptr, false);
  struct Case {
    std::string text;
    bool searched;
    std::vector<std::string> found;
  } cases[] = {
      {"Doc", true, {"MyDoc.pdf", "doc.txt"}},
      {"ÜNÏ", true, {"del_ünï_😀.txt"}},
      {"a/b", false, {}},
      {":", false, {}},
      {"/", false, {}},
      {"*", true, {"MyDoc.pdf", "del_ünï_😀.txt", "doc.txt", "other.bin"}},
      {std::string(258, 'a'), false, {}},
      {std::string(257, 'a'), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(M().QuickSearch(c.text), c.searched);
    // A refused text still switches to the search list and empties it: a/b comes right after a
    // search that found a file, and nothing of that is left.
    EXPECT_TRUE(M().SearchListActive());
    EXPECT_EQ(Found(), c.found);
  }
}

TEST_F(QuickSearch, ListsEveryHitOnceInWalkOrderWithItsCheckWeight) {
  // Hits on three levels, more than are listed at a time, between files that miss, a few
  // unchecked; sibling folders of very different sizes, so that the walk finishes short folders
  // before the ones ahead of them.
  CFileSystemNode* root = engine_.Root("vol");
  const int topHits[] = {300, 1, 0, 40, 7, 301};
  const int subHits[] = {2, 260, 5, 0, 1, 3};
  CFileNode* top[6];
  CFileNode* sub[6];
  for (int i = 0; i < 6; ++i) {
    top[i] = engine_.Folder(root, "d" + std::to_string(i));
    sub[i] = engine_.Folder(top[i], "s" + std::to_string(i));
  }
  // The walk's order: breadth first, a folder's newest child first.
  std::vector<std::pair<CFileNode*, int>> levels{{root, 100}};
  // The folders were made from 0 to 5, so newest first means counting down.
  for (int i = 5; i >= 0; --i) levels.emplace_back(top[i], topHits[i]);
  for (int i = 5; i >= 0; --i) levels.emplace_back(sub[i], subHits[i]);
  std::vector<CFileNode*> expected;
  int checked = 0;
  for (const auto& [folder, hits] : levels) {
    std::vector<CFileNode*> made;
    for (int i = 0; i < hits; ++i) {
      engine_.File(folder, "miss_" + std::to_string(i) + ".bin");
      CFileNode* f = engine_.File(folder, "Doc_" + std::to_string(i) + ".txt");
      // Hits 0, 50, 100 and so on of a folder are unchecked: 6 of 300, 7 of 301, and the single
      // hit of a folder that has one. Over all levels that is 28 of 1020 hits, which leaves 992
      // checked.
      if (i % 50 == 0) f->SetCheckState(0);
      checked += i % 50 == 0 ? 0 : 1;
      made.push_back(f);
    }
    // Files follow the same rule as folders, so the hits of a folder go in reversed.
    expected.insert(expected.end(), made.rbegin(), made.rend());
  }
  M().AddFileSystemNode(root, nullptr, nullptr, false);
  // The second round shows that a new search replaces the old hits; appended ones would list every
  // file twice.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(M().QuickSearch("doc"));
    std::vector<CFileNode*> listed;
    for (int i = 0; i < M().SearchList().GetCount(); ++i) {
      FileList_Item* row = M().SearchList().GetItem(i);
      listed.push_back(row->FileNode);
      row->Release();
    }
    EXPECT_EQ(listed, expected);
    // A checked file weighs 2 and an unchecked one 0, so 992 checked hits give 1984.
    EXPECT_EQ(M().SearchList().GetWeight(), 2 * checked);
    EXPECT_EQ(M().SearchList().GetListCheckState(), FILE_CHECK_PARTLY);
  }
}

// Hits from several folders and partitions: each row names where it lies as the path tree
// shows it, and the list sorts by it.
TEST_F(QuickSearch, EachHitSaysWhereItLiesAsThePathTreeShows) {
  struct Case {
    const char* name;
    bool walked;  // partition folders (several volumes) rather than one registered root
    // Folder and name of each row, in sorted order. A registered root shows as a slash, a walked
    // one under its partition folder's label.
    std::vector<std::string> where;
  } cases[] = {
      {"one registered root", false, {"/ doc-top.txt", "/Docs doc-a.txt", "/Docs/2024 doc-b.txt"}},
      {"partition folders", true, {"Losted Partition-1 (NTFS) doc-top.txt", "Losted Partition-1 (NTFS)/Docs doc-a.txt",
                                   "Losted Partition-1 (NTFS)/Docs/2024 doc-b.txt", "Losted Partition-2 (NTFS) doc-w.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build();
    CFileSystemNode* root = engine_.Root("vol");
    CFileNode* docs = engine_.Folder(root, "Docs");
    engine_.File(root, "doc-top.txt");
    engine_.File(docs, "doc-a.txt");
    engine_.File(engine_.Folder(docs, "2024"), "doc-b.txt");
    M().AddFileSystemNode(root, nullptr, nullptr, c.walked);
    if (c.walked) {
      CFileSystemNode* second = engine_.Root("wol");
      engine_.File(second, "doc-w.txt");
      M().AddFileSystemNode(second, nullptr, nullptr, true);
    }
    ASSERT_TRUE(M().QuickSearch("doc"));
    // No folder here holds more than one hit, so the expected order does not depend on how the
    // sort treats equal folders.
    M().SearchList().Sort(true, SORT_FOLDER);
    std::vector<std::string> where;
    for (int i = 0; i < M().SearchList().GetCount(); ++i) {
      FileList_Item* row = M().SearchList().GetItem(i);
      where.push_back(row->Folder + " " + row->Name);
      row->Release();
    }
    EXPECT_EQ(where, c.where);
  }
}

TEST_F(QuickSearch, HonoursTheLocationsAndSearchesPartitionFoldersWithoutRegisteredRoots) {
  CFileSystemNode* root = engine_.Root("vol");
  CFileNode* keep = engine_.Folder(root, "keep");
  engine_.File(keep, "a-doc.txt");
  engine_.File(root, "b-doc.txt");
  M().AddFileSystemNode(root, nullptr, nullptr, true);
  // The location starts below the root and does not name the partition folder. It is added after
  // the root was filed and still narrows the search: b-doc.txt fits the text but lies outside it.
  M().AddLocation("/keep");
  EXPECT_TRUE(M().QuickSearch("doc"));
  EXPECT_EQ(Found(), std::vector<std::string>{"a-doc.txt"});
}

}  // namespace
}  // namespace browsertest
