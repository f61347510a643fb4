#pragma once
// The name search: a wildcard name pattern and a list of name endings compiled into regular
// expressions over UTF-32 (so "?" is one character and case folding covers every script),
// plus optional date, size and attribute conditions.

#include <boost/regex.hpp>

#include <cstdint>
#include <string>
#include <vector>

class CFileNode;
class IFileProperties;

namespace FileSelCtrl {

enum SearchFlags : uint32_t {
  SEARCH_FLAG_PATTERN_LIST = 1,
  SEARCH_FLAG_DATE_RANGE = 2,
  SEARCH_FLAG_SIZE_RANGE = 4,
  SEARCH_FLAG_ATTRIBUTE = 8,
};
enum SearchDateKind : int { SEARCH_DATE_MODIFIED = 1, SEARCH_DATE_CREATED = 2, SEARCH_DATE_ACCESSED = 4 };
enum SearchSizeKind : int { SEARCH_SIZE_AT_MOST = 1, SEARCH_SIZE_AT_LEAST = 2 };

struct SearchDateRange {
  int Kind = 0;
  uint64_t From = 0;  // FILETIME
  uint64_t To = 0;
};

struct SearchSizeRange {
  int Kind = 0;
  uint64_t Limit = 0;
};

struct FileSearchCriteria {
  std::string NamePattern;  // UTF-8, "*" any run, "?" one character
  uint32_t Flags = 0;
  std::string PatternList;  // name endings separated by ';'
  SearchDateRange DateRange;
  SearchSizeRange SizeRange;
  int MatchCase = 0;
  int AttributeSelector = 0;  // 0: with SEARCH_FLAG_ATTRIBUTE, files with bit 0x40 are left out
};

class IFileFilter {
 public:
  virtual ~IFileFilter() = default;
  virtual bool Test(IFileProperties* properties) = 0;
};

class CFileAttributeFilter : public IFileFilter {
 public:
  explicit CFileAttributeFilter(int mask) : Mask(mask) {}
  bool Test(IFileProperties* properties) override;

 private:
  int Mask;
};

// A pattern that comes down to "*text*" with no other wildcard (what the quick search asks) is
// matched without the expression: the name is decoded and folded into a buffer on the stack,
// character by character with the same lower-casing the expression's case folding uses, and
// searched for the folded text. Any other pattern, and a name too long for the buffer, goes
// through the expression.
class CSearchNamePattern {
 public:
  CSearchNamePattern(const std::string& pattern, bool matchCase, bool exact, int mode);
  bool Matches(const std::string& name) const { return Matches(name.data(), name.size()); }
  bool Matches(const char* name, size_t size) const;
  const std::string& GetPattern() const { return Pattern; }
  // The expression text as compiled (UTF-8), for tests.
  const std::string& GetExpression() const { return Expression; }
  bool MatchesEverything() const { return MatchAll; }
  // For tests: whether plain text matching serves this pattern, and the expression's answer.
  bool MatchesAsPlainText() const { return Plain; }
  bool MatchesByExpression(const std::string& name) const;

 private:
  bool MatchPlain(const char* name, size_t size, bool* decided) const;

  std::string Pattern;
  bool MatchCase;
  std::string Expression;
  boost::wregex Wide;
  bool MatchAll = false;
  bool Plain = false;
  std::vector<wchar_t> Needle;  // the text between the stars, folded unless MatchCase
};

class CSearchPatternList {
 public:
  explicit CSearchPatternList(const std::string& list);
  bool Matches(const std::string& name) const;
  const std::string& GetExpression() const { return Expression; }
  bool MatchesEverything() const { return MatchAll; }

 private:
  std::string Pattern;
  std::string Expression;
  boost::wregex Wide;
  bool MatchAll = false;
};

class CFileSearchFilter {
 public:
  explicit CFileSearchFilter(const FileSearchCriteria& criteria);
  bool Test(CFileNode* node);
  bool TestProperties(IFileProperties* properties);

 private:
  bool TestName(IFileProperties* p);
  bool TestDate(IFileProperties* p);
  bool TestSize(IFileProperties* p);

  FileSearchCriteria Criteria;
  CSearchNamePattern NamePart;
  bool AnyName = false;  // the name pattern is one that takes every name
  CSearchPatternList ListPart;
  CFileAttributeFilter AttributePart;
};

}  // namespace FileSelCtrl
