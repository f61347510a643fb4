/*
 * Builds the names and paths that a recovery and a saved scan result use, and turns file type
 * filters into lines for the file dialogs. DateText supplies the timestamp for both the recovery
 * folder and the default result name, so the two follow the same language order. Texts from the
 * language table are optional: when one is empty or cannot be filled in, English wording takes its
 * place. Paths are treated as plain text with '/' as separator, and no function here keeps state
 * between calls.
 */
#include "uikit/core/RecoveryNames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/Language.h"
#include "platform/SafeName.h"
#include "uikit/core/TextFormat.h"
#include "uikit/core/IPrompts.h"

namespace UiCtrl {

namespace {

// The date and time in the chosen language's order and words, with nothing a file system may
// refuse (no '/', ':' or '\\'): "MM-DD-YYYY at hh_mm_ss" in English, "DD.MM.YYYY um hh_mm_ss" in
// German, "YYYY-MM-DD hh_mm_ss" in Japanese.
std::string DateText(const LocalTime& t) {
  char date[32], time[16];
  // For 5 March 2024, id 1 gives 2024-03-05, id 2 gives 05.03.2024, ids 3 to 5 give 05-03-2024,
  // and every other id gives 03-05-2024.
  switch (CurrentLanguageId()) {
    case 1: std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.year, t.month, t.day); break;
    case 2: std::snprintf(date, sizeof date, "%02d.%02d.%04d", t.day, t.month, t.year); break;
    case 3:
    case 4:
    case 5: std::snprintf(date, sizeof date, "%02d-%02d-%04d", t.day, t.month, t.year); break;
    default: std::snprintf(date, sizeof date, "%02d-%02d-%04d", t.month, t.day, t.year); break;
  }
  std::snprintf(time, sizeof time, "%02d_%02d_%02d", t.hour, t.minute, t.second);
  // Starts false and stays so when the format is empty, so a missing text and a failed fill-in
  // share the fallback below.
  bool ok = false;
  const std::string format = GetLangString("DatedName");
  std::string text = format.empty() ? std::string() : FormatTypedText(format, {TextArg::String(date), TextArg::String(time)}, &ok);
  if (!ok) text = std::string(date) + " at " + time;
  return PortableNameComponent(text);
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The tail must be given in lower case, because only the characters of the text are lowered. The
// length test comes first, since the index below would wrap on a shorter text.
bool EndsWithNoCase(const std::string& text, const char* tail, size_t n) {
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

bool RecoverySucceeded(int64_t recovered, int64_t total) {
  // The first test matters for a total of 0 or 1, where half is 0 and nothing recovered would
  // otherwise pass.
  return recovered >= 1 && recovered >= total / 2;
}

ExportSummary SummaryOf(const ExportRun& run, bool success) {
  ExportSummary s;
  s.folder = run.targetPath;
  s.success = success;
  s.stopped = run.cancelled;
  s.recovered = run.filesDone;
  s.partial = run.filesPartial;
  // Capped so that the summary never counts more unchecked files than recovered ones.
  s.notChecked = std::min(run.filesNotChecked, run.filesDone);
  s.failed = run.FilesFailed();
  s.notCopied = run.FilesNotCopied();
  s.unreadSectors = run.unreadSectors;
  s.issues = run.issues;
  s.issuesNotListed = run.issuesNotListed;
  s.cause = run.cause;
  s.error = run.error;
  s.renamed = run.renamed;
  s.renamedNotListed = run.renamedNotListed;
  s.reportName = run.reportName;
  return s;
}

std::string RecoveredDataFolderName(const LocalTime& time) {
  bool ok = false;
  const std::string format = GetLangString("RecoveredDataName");
  std::string name = format.empty() ? std::string() : FormatTypedText(format, {TextArg::String(DateText(time))}, &ok);
  if (!ok) name = "Recovered data " + DateText(time);
  return PortableNameComponent(name);
}

std::string RecoveryDestination(const std::string& chosenFolder, const LocalTime& time) {
  std::string out = chosenFolder;
  // "/a" and "/a/" both lead to "/a/", and an empty choice becomes the root.
  if (out.empty() || out.back() != '/') out += '/';
  return out + RecoveredDataFolderName(time);
}

std::string FolderOfFilePath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string DefaultResultFileName(const std::string& targetCaption, const LocalTime& time) {
  // Room is kept for the ".rsf" the save appends, and the date survives a long label.
  const std::string dated = "_" + DateText(time);
  // Captions in other languages start with a space (they show the device alone); a file name
  // starting with one is easy to miss and awkward to type.
  const size_t first = targetCaption.find_first_not_of(' ');
  const size_t last = targetCaption.find_last_not_of(' ');
  // A caption of spaces alone has no first character and becomes empty; otherwise both ends exist
  // and the length is at least 1.
  const std::string caption = first == std::string::npos ? "" : targetCaption.substr(first, last - first + 1);
  std::string name = FitNameComponent(SanitizeNameComponent(caption), dated + ".rsf");
  // Takes ".rsf" off again, since WithRsfExtension adds it to the path. This relies on the fitted
  // name ending with the tail it was given.
  return name.substr(0, name.size() - 4);
}

std::string ResultFolder(const std::string& home) {
  // The "/" for an empty home also keeps back() below from being called on an empty string.
  std::string out = home.empty() ? "/" : home;
  if (out.back() != '/') out += '/';
  return out + "SaveScan";
}

std::string WithRsfExtension(const std::string& path) {
  return EndsWithNoCase(path, ".rsf", 4) ? path : path + ".rsf";
}

bool HasRsfExtension(const std::string& path) {
  const std::string last = LastComponent(path);
  return last.size() > 4 && EndsWithNoCase(last, ".rsf", 4);
}

std::string NameExtension(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  // A dot in first place marks a hidden name, not an extension: ".hidden" gives "", "a.tar.gz"
  // gives ".gz".
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

std::string WithFoundExtension(const std::string& chosen, const std::string& foundName) {
  const std::string last = LastComponent(chosen);
  // Any later dot counts as an extension the user typed, so "report.v2" stays as chosen.
  if (last.size() > 1 && last.find('.', 1) != std::string::npos) return chosen;
  const std::string ext = NameExtension(foundName);
  return ext.empty() ? chosen : chosen + ext;
}

std::string GenericTypeName(const std::string& extension) {
  std::string upper;
  // Every dot is dropped, not just the first: ".tar.gz" gives "TARGZ File".
  for (char c : extension)
    if (c != '.') upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.empty() ? "File" : upper + " File";
}

std::vector<std::string> FoundFileFilters(const std::string& typeName, const std::string& extension) {
  std::vector<std::string> out;
  if (!extension.empty()) out.push_back(typeName + " (*" + extension + ")");
  out.push_back("All Files (*)");
  return out;
}

std::vector<std::string> ConvertFilterText(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The "<=" lets a text that ends in a bar yield one last empty part: "a|*.a||" splits into "a",
  // "*.a", "" and "".
  while (start <= text.size()) {
    const size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<std::string> out;
  // Parts are read in pairs, so a last description without a partner is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const std::string desc = Trim(parts[i]);
    std::string patterns = Trim(parts[i + 1]);
    // An empty pair ends the list, whereas a description whose patterns alone are empty is skipped
    // further down and reading goes on.
    if (desc.empty() && patterns.empty()) break;
    for (char& c : patterns)
      if (c == ';') c = ' ';
    // Only a lone "*.*" becomes "*", which also matches names without a dot; within a longer list
    // it stays.
    if (patterns == "*.*") patterns = "*";
    if (patterns.empty()) continue;
    // A description that names its patterns already ("All Files (*.*)") gets Qt's form of them.
    std::string base = desc;
    // "All Files (*.*)" with the patterns "*.*" is cut to "All Files" and comes out as "All Files
    // (*)".
    if (!base.empty() && base.back() == ')') {
      const size_t open = base.find_last_of('(');
      if (open != std::string::npos) base = Trim(base.substr(0, open));
    }
    // Without a description the patterns stand in for it: "*.a (*.a)".
    out.push_back((base.empty() ? patterns : base) + " (" + patterns + ")");
  }
  return out;
}

}  // namespace UiCtrl
