#include "filesel/views/FileTypeInfo.h"

#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QPixmap>

#include "filesel/views/BrowserBitmaps.h"

namespace FileSelCtrl {

bool CQtFileTypeInfo::Describe(const std::string& name, bool folder, std::string& typeName, std::string& iconName) {
  if (folder) {
    const bool drive = name == "/";
    typeName = drive ? "Drive" : "Folder";
    iconName = drive ? kDriveIconName : kFolderIconName;
    return true;
  }
  // By the name alone: the made-up name does not exist, and nothing on disk may be read.
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
  typeName = type.comment().toStdString();
  iconName = type.iconName().toStdString();
  return true;
}

CQtFileTypeInfo& QtFileTypeInfo() {
  static CQtFileTypeInfo info;
  return info;
}

BrowserIcons& BrowserIcons::Instance() {
  static BrowserIcons icons;
  return icons;
}

QIcon BrowserIcons::ByName(const std::string& iconName) {
  auto it = byName_.find(iconName);
  if (it != byName_.end()) return it->second;
  QIcon icon;
  if (iconName == kFolderIconName) {
    icon = QFileIconProvider().icon(QAbstractFileIconProvider::Folder);
  } else if (iconName == kDriveIconName) {
    icon = QFileIconProvider().icon(QAbstractFileIconProvider::Drive);
  } else if (!iconName.empty()) {
    icon = QIcon::fromTheme(QString::fromStdString(iconName));
  }
  byName_.emplace(iconName, icon);
  return icon;
}

QIcon BrowserIcons::ForRecord(const IconRecord* record, const QIcon& fallback) {
  if (!record) return fallback;
  QIcon icon = ByName(record->IconName);
  return icon.isNull() ? fallback : icon;
}

QIcon BrowserIcons::StripFrame(const CImageStrip& strip, int index) {
  const auto key = std::make_pair(strip.CacheKey(), index);
  auto it = frames_.find(key);
  if (it != frames_.end()) return it->second;
  const QImage frame = strip.Frame(index);
  QIcon icon = frame.isNull() ? QIcon() : QIcon(QPixmap::fromImage(frame));
  // An empty strip (not loaded yet) is not remembered: it may be loaded later.
  if (!frame.isNull()) frames_.emplace(key, icon);
  return icon;
}

void BrowserIcons::Clear() {
  byName_.clear();
  frames_.clear();
}

}  // namespace FileSelCtrl
