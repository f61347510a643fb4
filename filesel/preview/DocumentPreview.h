#pragma once
// Two of the ways the preview shows a recovered file: Rich Text in the RTF window, Word and
// Excel documents in the desktop user's own viewer (platform/Viewer: a private copy of the
// user's, the viewer run as the user, never a shell). Each answers whether it showed the file;
// when neither did, the preview dialog does.

#include <QString>

#include <string>

class QWidget;

namespace FileSelCtrl {

// The RTF window, modal, when the file is Rich Text.
bool TryRtfPreview(const std::string& path, const QString& displayName);

// A compound file with a Word or Excel stream, or a name ending in .docx or .xlsx: the viewer,
// true. A .doc or .xls name whose file is neither: the NotSupportOffice warning (owner's box),
// false. Anything else: false. Extensions are the display name's last dot on, without case.
bool TryOfficePreview(const std::string& path, const std::string& displayName, QWidget* owner);

// Copies the file for the user and runs the viewer on the copy, waiting at most 10 s with
// mainWindow disabled (GUI served meanwhile). Unless skipCheck, a file that is no compound file
// shows nothing.
void LaunchDocumentViewer(const std::string& path, const std::string& displayName, bool skipCheck,
                          QWidget* mainWindow);

// The extension of the display name from its last dot ("" without one), upper-cased ASCII.
std::string DisplayExtension(const std::string& displayName);

}  // namespace FileSelCtrl
