#pragma once
// Recovering one found file into a file the user names: the save dialog (the found name
// offered, its type's filter and "All Files"), the target check, the progress dialog and the
// summary. Used by the scan page, the list's menu and the preview's Recovery button; a paused
// scan and the scan tip are the caller's business.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ExportFolder.h"

class CFileNode;
class QWidget;

namespace UiDialogs {

struct RecoverFileContext {
  // The areas being scanned, refused as a destination.
  std::vector<ScannedDisk> scannedDisks;
};

// The save dialog of one found file (its name offered, its type's filter and "All Files") and
// the target check: 0 with the path chosen, -5 the node has no properties, -7 cancelled or the
// target was refused (the user was told).
// The folder of the path, opened and judged as opened, goes to folder: the file is made there.
int ChooseFoundFileTarget(QWidget* owner, CFileNode* node, const RecoverFileContext& context, std::string& path,
                          DirHandle* folder);

// The summary's answer when the file came back; -5 the node has no properties; -7 the user
// cancelled the save dialog or the target was refused (they were told); -8 the recovery failed
// (the failure summary was shown) or was cancelled (nothing shown).
int RecoverFoundFile(QWidget* owner, CFileNode* node, const RecoverFileContext& context);

// The check of a single file's target: 0 when it passes or does not apply (no node, an empty
// path, no properties), -4 when it fails after the user was told: no room for the file (its size
// must be below the free space; both sizes are said), a folder that cannot be written, or the
// scanned area (also where that cannot be told, or where it lies on the scanned disk beside the
// scanned area, and the user answered No). The folder is opened once and that open folder is
// judged; when it passes it goes to folder (when given).
int CheckExportTarget(CFileNode* node, const std::string& path, const RecoverFileContext& context,
                      DirHandle* folder = nullptr);

// The description of files with this extension (".jpg" -> "JPEG image"); "JPG File" when the
// system knows none.
std::string TypeNameOfExtension(const std::string& extension);

}  // namespace UiDialogs
