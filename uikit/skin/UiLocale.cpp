/*
 * Maps the program's language number to a Qt locale and to Qt's own translation file, and formats
 * dates with such a locale. The two switches use the same numbers, so a new language has to be
 * added to both.
 */
#include "uikit/skin/UiLocale.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

#include "platform/Language.h"
#include "platform/OwnLog.h"

namespace UiCtrl {

QLocale LocaleOfLanguage(int languageId) {
  switch (languageId) {
    case 1: return QLocale(QLocale::Japanese, QLocale::Japan);
    case 2: return QLocale(QLocale::German, QLocale::Germany);
    case 3: return QLocale(QLocale::French, QLocale::France);
    case 4: return QLocale(QLocale::Spanish, QLocale::Spain);
    case 5: return QLocale(QLocale::Portuguese, QLocale::Brazil);
    default: return QLocale(QLocale::English, QLocale::UnitedStates);
  }
}

void FollowLanguageInQt(int languageId) {
  // installTranslator does not take ownership, so the translator is kept here for as long as Qt
  // uses it and is removed from Qt before it is deleted.
  static std::unique_ptr<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (!QCoreApplication::instance()) return;
  const char* name = nullptr;
  switch (languageId) {
    case 1: name = "qtbase_ja"; break;
    case 2: name = "qtbase_de"; break;
    case 3: name = "qtbase_fr"; break;
    case 4: name = "qtbase_es"; break;
    case 5: name = "qtbase_pt_BR"; break;
    default: return;  // Qt's own texts are English
  }
  auto translator = std::make_unique<QTranslator>();
  // The previous translator is already gone at this point, so a failed load leaves Qt's texts in
  // English, not in the last language.
  if (!translator->load(QString::fromLatin1(name), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    WriteLog("Qt's translation %s is missing from %s: its dialogs stay English\r\n", name,
             QLibraryInfo::path(QLibraryInfo::TranslationsPath).toUtf8().constData());
    return;
  }
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
}

QLocale CurrentUiLocale() { return LocaleOfLanguage(CurrentLanguageId()); }

QString DateTimeText(const QDateTime& when, const QLocale& locale) {
  // The short forms drop the century and the seconds; a file's date keeps both.
  QString date = locale.dateFormat(QLocale::ShortFormat);
  // Turns "dd.MM.yy" into "dd.MM.yyyy". Without the test, a format that already has "yyyy" would
  // have each of its pairs doubled.
  if (!date.contains(QLatin1String("yyyy"))) date.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  QString time = locale.timeFormat(QLocale::ShortFormat);
  // Turns "HH:mm" into "HH:mm:ss". Lower-case mm is the minutes; the month is MM and is not
  // touched.
  if (!time.contains(QLatin1String("ss"))) time.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
  return locale.toString(when, date + QLatin1Char(' ') + time);
}

}  // namespace UiCtrl
