#pragma once
// The words of the report a tree recovery leaves beside its files (engine/RecoveryReport.h), in
// the chosen language: which files came back partial and why, which not at all.

#include <cstdint>
#include <string>
#include <vector>

#include "uikit/core/IPrompts.h"

namespace UiDialogs {

// The report's file name in the chosen language, made safe as one name on any file system.
std::string RecoveryReportName();
// The report of a run whose files in issues (paths as written, below folder) did not come back
// whole, notListed more besides; "" when there is nothing to report.
std::string RecoveryReportText(const std::vector<UiCtrl::ExportFileIssue>& issues, int64_t notListed,
                               const std::string& folder);

}  // namespace UiDialogs
