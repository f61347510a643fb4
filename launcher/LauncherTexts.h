#pragma once
// The launcher's three messages in the chosen language.
//
// The language is the value "Language" of the registry key SOFTWARE\Lumeno\Qor\Language,
// compared exactly: "Chinese" (1), "Deutsch" (3), "Japanese" (4); anything else, or no value,
// is 2, the built-in English texts. For 1, 3 and 4 the texts come from the file
// "SelvoLoader.<value>.ini" beside the launcher (section "strings", keys 346, 473, 474); when
// that file is missing the built-in texts are used, and a key missing from it gives the built-in
// text ("Rescuvo " for the caption, which is what the caption holds before it is loaded).

#include <string>

inline constexpr const char kLauncherLanguageKey[] = "SOFTWARE\\Lumeno\\Qor\\Language";
inline constexpr const char kBuiltInCaption[] = "Bravik Rescuvo ";
inline constexpr const char kCaptionBeforeLoad[] = "Rescuvo ";
inline constexpr const char kBuiltInNotAdministrator[] =
    "You must have administrator rights to run Bravik Rescuvo !";
inline constexpr const char kBuiltInNotNtFamily[] = "Rescuvo  should be running Under Linux 5.3 or later!";

struct LauncherTexts {
  std::string caption;          // 346
  std::string notAdministrator; // 473
  std::string notNtFamily;      // 474
};

// 1-4 as above, from the registry stand-in of the program folder.
int GetLanguageCode();
// The language file of a code ("SelvoLoader.Deutsch.ini"), "" for code 2.
std::string LanguageFileName(int code);
// The texts for the launcher in folder (with a trailing '/').
LauncherTexts LoadLauncherTexts(const std::string& folder);
