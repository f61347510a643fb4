#include "uikit/skin/UiLocale.h"

#include <QDateTime>

#include "platform/Language.h"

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

QLocale CurrentUiLocale() { return LocaleOfLanguage(CurrentLanguageId()); }

QString DateTimeText(const QDateTime& when, const QLocale& locale) {
  // The short forms drop the century and the seconds; a file's date keeps both.
  QString date = locale.dateFormat(QLocale::ShortFormat);
  if (!date.contains(QLatin1String("yyyy"))) date.replace(QLatin1String("yy"), QLatin1String("yyyy"));
  QString time = locale.timeFormat(QLocale::ShortFormat);
  if (!time.contains(QLatin1String("ss"))) time.replace(QLatin1String("mm"), QLatin1String("mm:ss"));
  return locale.toString(when, date + QLatin1Char(' ') + time);
}

}  // namespace UiCtrl
