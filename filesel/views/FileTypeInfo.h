#pragma once
// Type names and icons of files and folders on Qt: the MIME database describes a made-up name
// "1.<ext>", the file icon provider folders and drives. Descriptions may be asked from any
// thread (the filing thread asks under NodeManagerLock); icons are QIcons, made and cached on
// the GUI thread only.

#include <QIcon>
#include <QString>

#include <map>
#include <string>

#include "filesel/model/IconManager.h"

namespace FileSelCtrl {

class CImageStrip;

// Icon names for folders and the drive that every platform has, independent of a theme.
inline constexpr const char* kFolderIconName = "folder";
inline constexpr const char* kDriveIconName = "drive-harddisk";

class CQtFileTypeInfo : public IFileTypeInfo {
 public:
  // Files: the MIME type's comment in each UI language (MimeComments) and its icon name, by the
  // name's extension alone (nothing on disk is read). Folders: "Drive" and kDriveIconName for
  // "/", else "Folder" and kFolderIconName. Always true.
  bool Describe(const std::string& name, bool folder, TypeNames& typeNames, std::string& iconName) override;
};

// A MIME type's comment in each UI language, from the shared MIME database's own file of the
// type ("<data dir>/mime/image/jpeg.xml"), which holds every translation: QMimeType::comment()
// answers only in the process's default locale, C under pkexec. A language the file does not
// translate reads the English comment. Any thread; cached by type.
TypeNames MimeComments(const QString& mimeName, const QString& fallback);

// The process's describer, for CFileSelIconManager::SetTypeInfo.
CQtFileTypeInfo& QtFileTypeInfo();

// Sets an installed icon theme with file-type icons when Qt chose none (no desktop session).
void UseInstalledIconTheme();

// GUI thread only.
class BrowserIcons {
 public:
  static BrowserIcons& Instance();
  // The icon of a name: the theme's (an installed full theme when Qt found none), else the
  // type's generic icon, else a plain document; the file icon provider's for folders and
  // drives without a theme. Null only for an empty name.
  QIcon ByName(const std::string& iconName);
  // A record's icon, else the fallback (a strip frame) when the name gives none.
  QIcon ForRecord(const IconRecord* record, const QIcon& fallback);
  // One frame of a strip as an icon; null outside the strip.
  QIcon StripFrame(const CImageStrip& strip, int index);
  // Drops every cached icon; before QApplication ends.
  void Clear();

 private:
  BrowserIcons();
  std::map<std::string, QIcon> byName_;
  std::map<std::pair<qint64, int>, QIcon> frames_;
};

}  // namespace FileSelCtrl
