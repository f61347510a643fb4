/*
 * Decides which found files a search keeps. Wildcard text is rewritten as a regular expression and
 * compiled once, in the constructors; each name is then decoded from UTF-8 and has to match as a
 * whole. A pattern that is plain text between stars searches a folded copy of the name instead, so
 * both routes must fold case and turn characters down alike. The combined filter keeps a file only
 * when the name test and the tests switched on by the flags agree, and a name, time or size not
 * marked valid fails its test.
 */
#include "filesel/model/SearchFilter.h"

#include <cstring>
#include <locale>
#include <string_view>

#include "filesel/model/IconManager.h"
#include "model/FileNode.h"
#include "model/FileProperties.h"

namespace FileSelCtrl {

namespace {

// What a wildcard (a star or a question mark) never stands for.
constexpr std::string_view kOutsideStar = "/*?:\"<>|";

// The expression's class of kOutsideStar's complement, "*" and "?" written as escapes (a "?"
// left in the expression would be taken for a wildcard by the replacement below).
std::string WildcardClass(const char* repeat) {
  std::string c = "[^";
  for (const char ch : kOutsideStar) c += ch == '*' ? "\\x2A" : ch == '?' ? "\\x3F" : std::string(1, ch);
  return c + "]" + repeat;
}

const std::string kStarClass = WildcardClass("*");
const std::string kQuestionClass = WildcardClass("{1}");

// The search resumes behind the inserted text, so a replacement that holds the sought text is not
// expanded again. The sought text must not be empty, or the loop would never end.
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

// The locale goes in before the text, because imbue discards what a Boost expression holds. Text
// that cannot be parsed gives false, which both pattern classes turn into MatchAll, so a malformed
// pattern accepts every name.
bool Compile(boost::wregex& re, const std::string& expression, bool icase) {
  try {
    re.imbue(RegexLocale());
    re.assign(ToWide(expression), icase ? boost::regex::perl | boost::regex::icase : boost::regex::perl);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// What the star's class leaves out: a name holding one of these never matches a pattern
// around stars unless the text itself holds it.
bool IsOutsideStar(char32_t c) { return c < 0x80 && kOutsideStar.find(static_cast<char>(c)) != std::string_view::npos; }

// Lower-casing as the expressions' case folding does it (their ctype facet's tolower), with
// ASCII from a table made by the same facet.
class Folder {
 public:
  Folder() : ctype_(std::use_facet<std::ctype<wchar_t>>(RegexLocale())) {
    for (wchar_t c = 0; c < 128; ++c) ascii_[c] = ctype_.tolower(c);
  }
  wchar_t operator()(wchar_t c) const { return c >= 0 && c < 128 ? ascii_[c] : ctype_.tolower(c); }
  static const Folder& Instance() {
    static const Folder folder;
    return folder;
  }

 private:
  // Points into the locale's own facet; RegexLocale's static object is finished before the Folder
  // and so is destroyed after it.
  const std::ctype<wchar_t>& ctype_;
  wchar_t ascii_[128];
};

// Names are at most 255 UTF-16 units on every file system we read; longer ones take the
// expression.
constexpr size_t kPlainNameChars = 1024;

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
  // Only mode 1 adds stars: "abc" becomes "*abc*", but "?bc" becomes "?bc*", as a leading question
  // mark keeps the start fixed. Empty text becomes "**", which the next step shortens.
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
  // In mode 2 "ab?" becomes "ab*", so the last question mark may stand for nothing or for several
  // characters; "a.tx?" has a dot and keeps its single character.
  if (!t.empty() && t.back() == '?') {
    if (mode == 1 || (mode == 2 && t.find('.') == std::string::npos)) t.back() = '*';
  }
  // "*text*" (or "*") whose text holds no wildcard, no backslash (an escape in the expression)
  // and nothing the stars leave out.
  if (!t.empty() && t.front() == '*' && t.back() == '*') {
    const std::string middle = t.size() == 1 ? std::string() : t.substr(1, t.size() - 2);
    // The length 2 keeps the NUL in the set; read as a C string, the literal would end before it.
    Plain = middle.find_first_of(kOutsideStar) == std::string::npos &&
            middle.find_first_of(std::string_view("\\\0", 2)) == std::string::npos;
    if (Plain) {
      const Folder& fold = Folder::Instance();
      size_t len = 1;
      for (size_t i = 0; i < middle.size(); i += len) {
        const wchar_t c = static_cast<wchar_t>(DecodeUtf8At(middle.data(), middle.size(), i, &len));
        Needle.push_back(MatchCase ? c : fold(c));
      }
    }
  }
  // These escapes go in before the wildcards are expanded, because the classes put in afterwards
  // contain brackets, a caret, a bar and braces that must stay syntax. "*a.b*" ends as the star's
  // class, a\x2eb, and the class again.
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

bool CSearchNamePattern::Matches(const char* name, size_t size) const {
  if (MatchAll) return true;
  // A false from the plain route counts only when it was decided; a name that outgrows the buffer
  // goes to the expression.
  if (Plain) {
    bool decided = false;
    const bool hit = MatchPlain(name, size, &decided);
    if (decided) return hit;
  }
  return FullMatch(Wide, std::string(name, size));
}

bool CSearchNamePattern::MatchesByExpression(const std::string& name) const {
  return MatchAll || FullMatch(Wide, name);
}

bool CSearchNamePattern::MatchPlain(const char* name, size_t size, bool* decided) const {
  wchar_t folded[kPlainNameChars];
  size_t count = 0;
  const Folder& fold = Folder::Instance();
  size_t len = 1;
  for (size_t i = 0; i < size; i += len) {
    if (count == kPlainNameChars) return false;  // undecided: too long for the buffer
    const char32_t c = DecodeUtf8At(name, size, i, &len);
    // A plain pattern's text holds none of these characters and the star's class excludes them, so
    // the expression could not match such a name either.
    if (IsOutsideStar(c)) {
      *decided = true;
      return false;
    }
    folded[count++] = MatchCase ? static_cast<wchar_t>(c) : fold(static_cast<wchar_t>(c));
  }
  *decided = true;
  if (Needle.empty()) return true;
  const std::wstring_view hay(folded, count);
  return hay.find(std::wstring_view(Needle.data(), Needle.size())) != std::wstring_view::npos;
}

CSearchPatternList::CSearchPatternList(const std::string& list) : Pattern(list.empty() ? "*" : list) {
  std::string t = Pattern;
  ReplaceAll(t, ".", "\\x2e");
  std::vector<std::string> entries;
  size_t start = 0;
  // Runs one step past the end so the last entry is cut off by the same code. Empty entries are
  // dropped at the front and at the very end but kept in between: ".a;;.b;" gives three, the
  // middle one empty.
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
  // Each entry becomes an alternative with a star in front: ".a;.b" joins to (*\x2ea$)|(*\x2eb$).
  // Added and typed stars are then expanded together.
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
  // TestDate wants From <= t <= To, which no time meets with the ends reversed; 20 to 10 becomes
  // 10 to 20.
  if (c.DateRange.From > c.DateRange.To) std::swap(c.DateRange.From, c.DateRange.To);
  return c;
}
}  // namespace

// The parts are built from the stored Criteria, not from the argument, so Criteria has to stay
// declared ahead of them in the class. The list is compiled even when its flag is off.
CFileSearchFilter::CFileSearchFilter(const FileSearchCriteria& criteria)
    : Criteria(Ordered(criteria)),
      NamePart(Criteria.NamePattern, Criteria.MatchCase != 0, false, 2),
      ListPart(Criteria.PatternList),
      AttributePart(Criteria.AttributeSelector == 0 ? 0x40 : -1) {
  // Compares the pattern as typed, before its runs were shortened. As an expression "**.**" would
  // demand a dot; this shortcut also lets names without one through.
  AnyName = NamePart.GetPattern() == "**.**" || NamePart.GetPattern() == "***";
}

bool CFileSearchFilter::Test(CFileNode* node) { return node && TestProperties(node->GetProperties()); }

bool CFileSearchFilter::TestProperties(IFileProperties* p) {
  if (!p) return false;
  // Here a true answer leaves the file out, unlike in the tests below. A file without valid
  // attributes gets false and stays in.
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
  return AnyName || NamePart.Matches(name, std::strlen(name));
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
