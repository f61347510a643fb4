#pragma once
// The names and small rules of recovering and of saving a scan result, without Qt: when a
// recovery counts as a success, where its files go, the default name of a result file, the
// ".rsf" rule and the file-dialog filters.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace UiCtrl {

// A run that ended normally counts as a success when at least one file and at least half of the
// files (integer half) came back. 0 of 1 is a failure, 1 of 3 a success.
bool RecoverySucceeded(int64_t recovered, int64_t total);

// "Recovered data MM-DD-YYYY at hh_mm_ss" in English; in the chosen language its words
// ("RecoveredDataName", "DatedName") and its date order, safe as a name on any file system.
std::string RecoveredDataFolderName(const LocalTime& time);
// The folder a tree recovery writes into: the chosen folder, one '/', the dated folder name.
std::string RecoveryDestination(const std::string& chosenFolder, const LocalTime& time);
// The folder of a file path: cut after its last '/' (kept); a path without '/' stays.
std::string FolderOfFilePath(const std::string& path);

// "<target>_MM-DD-YYYY at hh_mm_ss" (the date as the folder's above), made safe as one name (a
// label from disk may hold '/').
std::string DefaultResultFileName(const std::string& targetCaption, const LocalTime& time);
// The folder results are saved in by default: "SaveScan" in the user's home.
std::string ResultFolder(const std::string& home);
// The path a result is written to: the path as chosen (case kept), with ".rsf" appended unless
// its last four characters are ".rsf" in any case.
std::string WithRsfExtension(const std::string& path);
// True when the last path component of a chosen result path is ".rsf" in any case (a load
// accepts nothing else).
bool HasRsfExtension(const std::string& path);

// The extension of a found file's name: from its last dot on (".jpg"); "" without a dot after
// the first character.
std::string NameExtension(const std::string& name);
// A single file's chosen path: when its last component has no dot after its first character,
// the found file's extension is appended ("copy" -> "copy.jpg", ".hidden" -> ".hidden.jpg").
std::string WithFoundExtension(const std::string& chosen, const std::string& foundName);
// The type description of an extension when the system knows none: "JPG File".
std::string GenericTypeName(const std::string& extension);
// The save dialog's filters for a found file: "<type> (*<ext>)" and "All Files (*)"; only the
// second without an extension.
std::vector<std::string> FoundFileFilters(const std::string& typeName, const std::string& extension);
// "desc|*.a;*.b|desc2|*.c||" -> {"desc (*.a *.b)", "desc2 (*.c)"}; a description that already
// ends with patterns in parentheses gets them in Qt's form.
std::vector<std::string> ConvertFilterText(const std::string& text);

}  // namespace UiCtrl
