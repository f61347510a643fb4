#pragma once
// The locale of the language the user chose, for the dates the windows show. Never the
// process's own: pkexec starts the program with the C locale whatever the desktop speaks.

#include <QLocale>
#include <QString>

namespace UiCtrl {

// Index as the language menu's (0 English ... 5 Portuguese of Brazil); any other reads as 0.
QLocale LocaleOfLanguage(int languageId);
// Of CurrentLanguageId().
QLocale CurrentUiLocale();

// Qt's own texts (its file dialogs' buttons, labels and column headers) in the language: Qt's
// translations of it are installed in place of the last language's; none for English. Called
// whenever the language file is chosen.
void FollowLanguageInQt(int languageId);

// A date and time in the locale's short form, with the year in full and the seconds, as a
// recovered file's date is read: "12/15/2026 11:49:34 PM", "15.12.2026 23:49:34".
QString DateTimeText(const QDateTime& when, const QLocale& locale);

}  // namespace UiCtrl
