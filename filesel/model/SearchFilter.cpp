#include "filesel/model/SearchFilter.h"

#include <locale>

#include "filesel/model/IconManager.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace FileSelCtrl {

namespace {

const std::string kStarClass = "[^/\\x2A\\x3F:\"<>|]*";
const std::string kQuestionClass = "[^/\\x2A\\x3F:\"<>|]{1}";

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

std::wstring ToWide(const std::string& utf8) {
  const std::u32string u = Utf8ToUtf32(utf8);
  return std::wstring(u.begin(), u.end());
}

// Case folding of the expressions follows C.UTF-8 whatever the process's locale.
const std::locale& RegexLocale() {
  static const std::locale loc = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return loc;
}

bool Compile(boost::wregex& re, const std::string& expression, bool icase) {
  try {
    re.imbue(RegexLocale());
    re.assign(ToWide(expression), icase ? boost::regex::perl | boost::regex::icase : boost::regex::perl);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FullMatch(const boost::wregex& re, const std::string& name) {
  try {
    return boost::regex_match(ToWide(name), re);
  } catch (const std::exception&) {
    return false;  // a failure while matching is no match
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CSearchNamePattern::CSearchNamePattern(const std::string& pattern, bool matchCase, bool exact, int mode)
    : Pattern(pattern), MatchCase(matchCase) {
  std::string t = pattern;
  if (mode == 1 && t.find('*') == std::string::npos && !exact) {
    if (t.empty() || t[0] != '?') t.insert(t.begin(), '*');
    t += '*';
  }
  try {
    static const boost::regex kRuns("(\\*+\\?+)|(\\?+\\*+)|(\\*+)");
    t = boost::regex_replace(t, kRuns, "*", boost::regex_constants::format_literal);
  } catch (const std::exception&) {
    MatchAll = true;
    return;
  }
  if (!t.empty() && t.back() == '?') {
    if (mode == 1 || (mode == 2 && t.find('.') == std::string::npos)) t.back() = '*';
  }
  static const std::pair<const char*, const char*> kEscapes[] = {
      {"[", "\\x5B"}, {"]", "\\x5D"}, {"{", "\\x7B"}, {"}", "\\x7D"}, {"(", "\\x28"}, {")", "\\x29"},
      {"+", "\\x2B"}, {"|", "\\x7C"}, {"^", "\\x5E"}, {"$", "\\x24"}, {"-", "\\x2D"}, {".", "\\x2e"}};
  for (const auto& [what, with] : kEscapes) ReplaceAll(t, what, with);
  ReplaceAll(t, "*", kStarClass);
  // The star's class holds no "?" of its own (it is written \x3F), so this touches only wildcards.
  ReplaceAll(t, "?", kQuestionClass);
  Expression = t;
  if (!Compile(Wide, Expression, !MatchCase)) MatchAll = true;
}

bool CSearchNamePattern::Matches(const std::string& name) const {
  if (MatchAll) return true;
  return FullMatch(Wide, name);
}

CSearchPatternList::CSearchPatternList(const std::string& list) : Pattern(list.empty() ? "*" : list) {
  std::string t = Pattern;
  ReplaceAll(t, ".", "\\x2e");
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != ';') continue;
    std::string entry = t.substr(start, i - start);
    start = i + 1;
    if (i == t.size()) {
      if (!entry.empty()) entries.push_back(entry);
    } else if (!entry.empty() || !entries.empty()) {
      entries.push_back(entry);
    }
  }
  if (entries.empty()) {
    MatchAll = true;
    return;
  }
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) joined += (i ? "|(*" : "(*") + entries[i] + "$)";
  ReplaceAll(joined, "*", kStarClass);
  Expression = joined;
  if (!Compile(Wide, Expression, true)) MatchAll = true;
}

bool CSearchPatternList::Matches(const std::string& name) const {
  if (MatchAll) return true;
  return FullMatch(Wide, name);
}

// ---------------------------------------------------------------------------------------------

bool CFileAttributeFilter::Test(IFileProperties* p) {
  if (!p || !(p->GetValidFieldMask() & VALID_ATTRIBUTES)) return false;
  if (Mask == -1) return true;
  return (p->GetAttributes() & Mask & 0xC7F) != 0;
}

namespace {
FileSearchCriteria Ordered(FileSearchCriteria c) {
  if (c.DateRange.From > c.DateRange.To) std::swap(c.DateRange.From, c.DateRange.To);
  return c;
}
}  // namespace

CFileSearchFilter::CFileSearchFilter(const FileSearchCriteria& criteria)
    : Criteria(Ordered(criteria)),
      NamePart(Criteria.NamePattern, Criteria.MatchCase != 0, false, 2),
      ListPart(Criteria.PatternList),
      AttributePart(Criteria.AttributeSelector == 0 ? 0x40 : -1) {}

bool CFileSearchFilter::Test(CFileNode* node) { return node && TestProperties(node->GetProperties()); }

bool CFileSearchFilter::TestProperties(IFileProperties* p) {
  if (!p) return false;
  if ((Criteria.Flags & SEARCH_FLAG_ATTRIBUTE) && Criteria.AttributeSelector == 0 && AttributePart.Test(p))
    return false;
  if (!TestName(p)) return false;
  if (Criteria.Flags & SEARCH_FLAG_PATTERN_LIST) {
    const char* name = p->GetName();
    if (!(p->GetValidFieldMask() & VALID_NAME) || !name || !ListPart.Matches(name)) return false;
  }
  if ((Criteria.Flags & SEARCH_FLAG_DATE_RANGE) && !TestDate(p)) return false;
  if ((Criteria.Flags & SEARCH_FLAG_SIZE_RANGE) && !TestSize(p)) return false;
  return true;
}

bool CFileSearchFilter::TestName(IFileProperties* p) {
  const char* name = p->GetName();
  if (!(p->GetValidFieldMask() & VALID_NAME) || !name) return false;
  const std::string& text = NamePart.GetPattern();
  if (text == "**.**" || text == "***") return true;
  return NamePart.Matches(name);
}

bool CFileSearchFilter::TestDate(IFileProperties* p) {
  uint64_t t = 0;
  int bit = 0;
  switch (Criteria.DateRange.Kind) {
    case SEARCH_DATE_MODIFIED: p->GetModificationTime(&t); bit = VALID_MODIFICATION_TIME; break;
    case SEARCH_DATE_CREATED: p->GetCreationTime(&t); bit = VALID_CREATION_TIME; break;
    case SEARCH_DATE_ACCESSED: p->GetAccessTime(&t); bit = VALID_ACCESS_TIME; break;
    default: return false;
  }
  if (!(p->GetValidFieldMask() & bit)) return false;
  return Criteria.DateRange.From <= t && t <= Criteria.DateRange.To;
}

bool CFileSearchFilter::TestSize(IFileProperties* p) {
  if (!(p->GetValidFieldMask() & VALID_SIZE)) return false;
  const uint64_t size = static_cast<uint64_t>(p->GetFileSize());
  switch (Criteria.SizeRange.Kind) {
    case SEARCH_SIZE_AT_MOST: return size <= Criteria.SizeRange.Limit;
    case SEARCH_SIZE_AT_LEAST: return size >= Criteria.SizeRange.Limit;
    default: return false;
  }
}

}  // namespace FileSelCtrl
