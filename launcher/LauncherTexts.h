#pragma once
// The launcher's messages in the chosen language.
//
// The language is the value "Language" of the registry key SOFTWARE\Lumeno\Qor\Language,
// compared exactly: "Chinese" (1), "Deutsch" (3), "Japanese" (4), and the other languages the
// program ships, "French" (5), "Spanish" (6) and "BrazilianPortuguese" (7); anything else, or no
// value, is 2, the built-in English texts. For the others the texts come from the file
// "SelvoLoader.<value>.ini" beside the launcher (section "strings", keys 346, 473 to 478); when
// that file is missing the built-in texts are used, and a key missing from it gives the built-in
// text ("Rescuvo " for the caption, which is what the caption holds before it is loaded).

#include <string>

#include "platform/Display.h"

inline constexpr const char kLauncherLanguageKey[] = "SOFTWARE\\Lumeno\\Qor\\Language";
inline constexpr const char kBuiltInCaption[] = "Bravik Rescuvo ";
inline constexpr const char kCaptionBeforeLoad[] = "Rescuvo ";
inline constexpr const char kBuiltInNotAdministrator[] =
    "You must have administrator rights to run Bravik Rescuvo !";
inline constexpr const char kBuiltInNotNtFamily[] = "Rescuvo  should be running Under Linux 5.3 or later!";
inline constexpr const char kBuiltInCrashStopped[] = "Selvo stopped unexpectedly.";
inline constexpr const char kBuiltInCrashReport[] = "A crash report was written to:";
inline constexpr const char kBuiltInCrashLoad[] =
    "Scan results you saved are not lost: start Selvo again and open them with \"Load saved scan "
    "results\" (the folder button at the top of the window).";
inline constexpr const char* kBuiltInNoDisplay = kNoDisplayText;

struct LauncherTexts {
  std::string caption;          // 346
  std::string notAdministrator; // 473
  std::string notNtFamily;      // 474
  // The notice after a crash of the main program: what happened (475), where the report is
  // (476, followed by its path), and that a saved scan result can be loaded (477).
  std::string crashStopped;
  std::string crashReport;
  std::string crashLoad;
  // Refused before the start: no display to show the window on (478).
  std::string noDisplay;
};

// The launcher's own table.
LauncherTexts BuiltInLauncherTexts();
// 1-7 as above, from the registry stand-in of the program folder.
int GetLanguageCode();
// The language file of a code ("SelvoLoader.Deutsch.ini"), "" for code 2.
std::string LanguageFileName(int code);
// The texts for the launcher in folder (with a trailing '/').
LauncherTexts LoadLauncherTexts(const std::string& folder);
// The caption as a window shows it: the texts' own may end in a space (the built-in ones do).
std::string WindowCaption(const LauncherTexts& texts);
// The crash notice: what happened, the report's path when one was written (reportPath not
// empty), and that saved results can be loaded; paragraphs apart.
std::string CrashNoticeText(const LauncherTexts& texts, const std::string& reportPath);
