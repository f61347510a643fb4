#include "filesel/views/FileTypeInfo.h"

#include <QFileIconProvider>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPixmap>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <mutex>
#include <vector>

#include "filesel/views/BrowserBitmaps.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace FileSelCtrl {

namespace {

// The database's language of each UI language, most exact first; English is its default.
const std::vector<QString>& MimeLanguages(int language) {
  static const std::vector<QString> table[UiCtrl::kLanguageCount] = {
      {}, {QStringLiteral("ja")}, {QStringLiteral("de")}, {QStringLiteral("fr")}, {QStringLiteral("es")},
      {QStringLiteral("pt_BR"), QStringLiteral("pt")}};
  return table[language];
}

// lang ("" for the untranslated one) -> comment, of the type's file; empty when unreadable.
std::map<QString, QString> ReadComments(const QString& mimeName) {
  std::map<QString, QString> out;
  const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                              QStringLiteral("mime/") + mimeName + QStringLiteral(".xml"));
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return out;
  QXmlStreamReader xml(&file);
  while (xml.readNextStartElement()) {
    if (xml.name() != QLatin1String("mime-type")) {
      xml.skipCurrentElement();
      continue;
    }
    while (xml.readNextStartElement()) {
      if (xml.name() == QLatin1String("comment")) {
        const QString lang = xml.attributes().value(QStringLiteral("xml:lang")).toString();
        const QString text = xml.readElementText().trimmed();
        if (!text.isEmpty() && !out.count(lang)) out.emplace(lang, text);
      } else {
        xml.skipCurrentElement();
      }
    }
  }
  return out;
}

// What each language file calls a drive (English where one says nothing).
TypeNames DriveNames() {
  TypeNames names;
  for (int language = 0; language < UiCtrl::kLanguageCount; ++language) {
    const std::string word =
        IniFile::ReadString(GetModuleDir() + UiCtrl::LanguageFileName(language), "string", "Drive", "");
    names[static_cast<size_t>(language)] = word.empty() ? "Drive" : word;
  }
  return names;
}

}  // namespace

TypeNames MimeComments(const QString& mimeName, const QString& fallback) {
  static std::mutex mutex;
  static std::map<QString, TypeNames> cache;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto it = cache.find(mimeName); it != cache.end()) return it->second;
  }
  const std::map<QString, QString> comments = ReadComments(mimeName);
  const auto english = comments.find(QString());
  const QString base = english != comments.end() ? english->second : fallback;
  TypeNames names;
  for (int language = 0; language < UiCtrl::kLanguageCount; ++language) {
    QString name = base;
    for (const QString& code : MimeLanguages(language))
      if (auto it = comments.find(code); it != comments.end()) {
        name = it->second;
        break;
      }
    names[static_cast<size_t>(language)] = name.toStdString();
  }
  std::lock_guard<std::mutex> lock(mutex);
  return cache.emplace(mimeName, names).first->second;
}

bool CQtFileTypeInfo::Describe(const std::string& name, bool folder, TypeNames& typeNames, std::string& iconName) {
  if (folder) {
    const bool drive = name == "/";
    typeNames = drive ? DriveNames() : MimeComments(QStringLiteral("inode/directory"), QStringLiteral("Folder"));
    // English as the list always called them.
    typeNames[0] = drive ? "Drive" : "Folder";
    iconName = drive ? kDriveIconName : kFolderIconName;
    return true;
  }
  // By the name alone: the made-up name does not exist, and nothing on disk may be read.
  static const QMimeDatabase db;
  const QMimeType type = db.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
  typeNames = MimeComments(type.name(), type.comment());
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

void UseInstalledIconTheme() {
  // Without a desktop session Qt asks no theme and may search no system folder (offscreen: only
  // its resources), which holds no file-type icons: the system's icon folders and a full theme
  // that is installed there.
  QStringList paths = QIcon::themeSearchPaths();
  QString dataDirs = QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS"));
  if (dataDirs.isEmpty()) dataDirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    const QString icons = dir + QStringLiteral("/icons");
    if (!paths.contains(icons) && QFileInfo(icons).isDir()) paths << icons;
  }
  QIcon::setThemeSearchPaths(paths);
  const QString current = QIcon::themeName();
  if (!current.isEmpty() && current != QLatin1String("hicolor")) return;
  for (const char* theme : {"Adwaita", "breeze", "oxygen", "gnome", "Tango"}) {
    for (const QString& dir : paths) {
      if (QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(theme) + QLatin1String("/index.theme"))) {
        QIcon::setThemeName(QLatin1String(theme));
        return;
      }
    }
  }
}

BrowserIcons::BrowserIcons() { UseInstalledIconTheme(); }

namespace {

// Qt 6 makes an icon for any name; only a name the theme has gives a picture.
QIcon Themed(const QString& name) { return QIcon::hasThemeIcon(name) ? QIcon::fromTheme(name) : QIcon(); }

}  // namespace

QIcon BrowserIcons::ByName(const std::string& iconName) {
  auto it = byName_.find(iconName);
  if (it != byName_.end()) return it->second;
  QIcon icon;
  if (iconName == kFolderIconName) {
    icon = Themed(QStringLiteral("folder"));
    if (icon.isNull()) icon = QFileIconProvider().icon(QAbstractFileIconProvider::Folder);
  } else if (iconName == kDriveIconName) {
    icon = Themed(QStringLiteral("drive-harddisk"));
    if (icon.isNull()) icon = QFileIconProvider().icon(QAbstractFileIconProvider::Drive);
  } else if (!iconName.empty()) {
    const QString name = QString::fromStdString(iconName);
    icon = Themed(name);
    // Themes draw few exact types ("image-png"): the type's generic icon ("image-x-generic"),
    // else a plain document, so that no file is shown without an icon.
    if (icon.isNull()) {
      static const QMimeDatabase db;
      QString mimeName = name;
      if (const qsizetype dash = mimeName.indexOf(QLatin1Char('-')); dash > 0) mimeName[dash] = QLatin1Char('/');
      const QMimeType type = db.mimeTypeForName(mimeName);
      if (type.isValid()) icon = Themed(type.genericIconName());
    }
    if (icon.isNull()) icon = Themed(QStringLiteral("application-x-generic"));
    if (icon.isNull()) icon = QFileIconProvider().icon(QAbstractFileIconProvider::File);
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
