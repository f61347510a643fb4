/*
 * Builds the name and the text of a recovery report as strings; nothing is written to disk here.
 * Each issue becomes one line in either the partial or the lost group, a group without lines gets
 * no heading, and a count of unlisted files closes the text. Names and causes are worded by the
 * helpers declared with the summary dialog, so both speak alike.
 */
#include "ui/dialogs/RecoveryReportText.h"

#include <algorithm>

#include "engine/FileRecoverer.h"
#include "platform/Language.h"
#include "platform/SafeName.h"
#include "ui/dialogs/ExportResult.h"
#include "uikit/core/TextFormat.h"

namespace UiDialogs {

namespace {

std::string LangOr(const char* key, const char* fallback) {
  std::string text = GetLangString(key);
  return text.empty() ? fallback : text;
}

}  // namespace

std::string RecoveryReportName() {
  // A translation may hold characters unfit for a file name; if cleaning leaves nothing, the
  // English name is used.
  std::string name = PortableNameComponent(LangOr("RecoveryReportName", "Recovery report"));
  if (name.empty()) name = "Recovery report";
  return FitNameComponent(name, ".txt");
}

std::string RecoveryReportText(const std::vector<UiCtrl::ExportFileIssue>& issues, int64_t notListed,
                               const std::string& folder) {
  if (issues.empty() && notListed <= 0) return {};
  // The closing slash keeps siblings apart: for folder "/a/out", "/a/out/x" is listed as "x" but
  // "/a/out2/x" stays whole.
  const std::string inside = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  const auto line = [&inside](const UiCtrl::ExportFileIssue& issue) {
    std::string path = issue.path;
    if (!inside.empty() && path.rfind(inside, 0) == 0) path.erase(0, inside.size());
    return "  " + VisibleName(path) + ": " + RecoverCauseText(issue.cause, issue.error) + "\n";
  };
  std::string partial, lost;
  // Any result other than RECOVER_PARTIAL lands in the lost group.
  for (const UiCtrl::ExportFileIssue& issue : issues)
    (issue.result == RECOVER_PARTIAL ? partial : lost) += line(issue);
  std::string text = LangOr("RecoveryReportTitle", "Recovery report") + "\n\n" +
                     LangOr("RecoveryReportIntro",
                            "Some files in this folder did not come back whole. Check them before you rely on them "
                            "or delete other copies.") +
                     "\n";
  if (!partial.empty())
    text += "\n" + LangOr("RecoveryReportPartial", "Written, but not whole:") + "\n" + partial;
  if (!lost.empty()) text += "\n" + LangOr("RecoveryReportFailed", "Not recovered:") + "\n" + lost;
  // The text argument takes an int, so a larger count is held at INT32_MAX instead of wrapping.
  if (notListed > 0)
    text += "\n" + UiCtrl::FormatLangText("MoreNotListed", {UiCtrl::TextArg::Int(static_cast<int>(
                                                                 std::min<int64_t>(notListed, INT32_MAX)))}) +
            "\n";
  return text;
}

}  // namespace UiDialogs
