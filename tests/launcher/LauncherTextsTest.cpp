// The launcher's messages by the registry's language value, and the language files it ships.

#include <gtest/gtest.h>

#include "launcher/LauncherTexts.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::ProgramDirOverride;
using testsupport::WriteFileText;

// Language file text for the table rows below. Key 346 fills the caption, and 473 to 478 fill the
// six messages in the order LauncherTexts lists them.
const char kDeutsch[] =
    "[strings]\n"
    "346=Bravik Rettung\n"
    "473=Sie brauchen Administratorrechte!\n"
    "474=Nur unter Linux 5.3 oder neuer!\n"
    "475=Selvo wurde beendet.\n"
    "476=Bericht:\n"
    "477=Gespeicherte Ergebnisse laden.\n"
    "478=Keine Anzeige.\n";

TEST(LauncherTexts, LanguageTable) {
  struct Row {
    const char* what;
    const char* registry;  // nullptr: no Registry.ini
    const char* deutschFile;  // nullptr: no language file
    // Filled by position: caption, notAdministrator, notNtFamily, crashStopped, crashReport,
    // crashLoad, noDisplay. Reordering those fields would silently shift every row's texts.
    LauncherTexts expected;
  };
  const LauncherTexts builtIn = BuiltInLauncherTexts();
  // The rows that expect builtIn despite a valid Deutsch file prove the file was not picked: with
  // Language=deutsch, a comparison ignoring case would give "Bravik Rettung" as the caption. The
  // last row spells out its fields because a missing 346 gives kCaptionBeforeLoad, while the other
  // gaps take their built-in texts.
  const Row rows[] = {
      {"Deutsch takes the file's texts", "[SOFTWARE\\Lumeno\\Qor\\Language]\nLanguage=Deutsch\n", kDeutsch,
       {"Bravik Rettung", "Sie brauchen Administratorrechte!", "Nur unter Linux 5.3 oder neuer!",
        "Selvo wurde beendet.", "Bericht:", "Gespeicherte Ergebnisse laden.", "Keine Anzeige."}},
      {"the key path in any case", "[software\\lumeno\\qor\\language]\nLanguage=Deutsch\n", kDeutsch,
       {"Bravik Rettung", "Sie brauchen Administratorrechte!", "Nur unter Linux 5.3 oder neuer!",
        "Selvo wurde beendet.", "Bericht:", "Gespeicherte Ergebnisse laden.", "Keine Anzeige."}},
      {"the value compares exactly", "[SOFTWARE\\Lumeno\\Qor\\Language]\nLanguage=deutsch\n", kDeutsch, builtIn},
      {"no value", "[SOFTWARE\\Lumeno\\Qor\\Language]\n", kDeutsch, builtIn},
      {"no registry", nullptr, kDeutsch, builtIn},
      {"the key without its last part is not the launcher's", "[SOFTWARE\\Lumeno\\Qor]\nLanguage=Deutsch\n",
       kDeutsch, builtIn},
      {"a value that is not a language never names a file",
       "[SOFTWARE\\Lumeno\\Qor\\Language]\nLanguage=../../etc/x\n", kDeutsch, builtIn},
      {"Deutsch without its file: the built-in table",
       "[SOFTWARE\\Lumeno\\Qor\\Language]\nLanguage=Deutsch\n", nullptr, builtIn},
      {"missing keys: built-in texts, and the caption before loading",
       "[SOFTWARE\\Lumeno\\Qor\\Language]\nLanguage=Deutsch\n", "[strings]\n473=Nur Admins\n",
       {kCaptionBeforeLoad, "Nur Admins", kBuiltInNotNtFamily, kBuiltInCrashStopped, kBuiltInCrashReport,
        kBuiltInCrashLoad, kBuiltInNoDisplay}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new folder for each row, so a Registry.ini or language file from the row before cannot
    // stand in for one this row leaves out.
    ProgramDirOverride dir;
    if (row.registry) WriteFileText(dir.file("Registry.ini"), row.registry);
    if (row.deutschFile) WriteFileText(dir.file("SelvoLoader.Deutsch.ini"), row.deutschFile);
    LauncherTexts texts = LoadLauncherTexts(dir.dir().dirWithSlash());
    // Compared field by field, so a failure names the message that differs.
    EXPECT_EQ(texts.caption, row.expected.caption);
    EXPECT_EQ(texts.notAdministrator, row.expected.notAdministrator);
    EXPECT_EQ(texts.notNtFamily, row.expected.notNtFamily);
    EXPECT_EQ(texts.crashStopped, row.expected.crashStopped);
    EXPECT_EQ(texts.crashReport, row.expected.crashReport);
    EXPECT_EQ(texts.crashLoad, row.expected.crashLoad);
    EXPECT_EQ(texts.noDisplay, row.expected.noDisplay);
  }
}

TEST(LauncherTexts, LanguageCodes) {
  const struct {
    const char* value;
    // Code 2 is both English and the fallback: an unknown, wrongly cased or empty value gets it,
    // and its file name is empty because those texts are built in.
    int code;
    const char* file;
  } rows[] = {{"Chinese", 1, "SelvoLoader.Chinese.ini"},
              {"Deutsch", 3, "SelvoLoader.Deutsch.ini"},
              {"Japanese", 4, "SelvoLoader.Japanese.ini"},
              {"French", 5, "SelvoLoader.French.ini"},
              {"Spanish", 6, "SelvoLoader.Spanish.ini"},
              {"BrazilianPortuguese", 7, "SelvoLoader.BrazilianPortuguese.ini"},
              {"chinese", 2, ""},
              {"English", 2, ""},
              {"", 2, ""}};
  for (const auto& row : rows) {
    ProgramDirOverride dir;
    // For the empty value this writes "Language=" with nothing after it, unlike the table's "no
    // value" row, where the key itself is absent.
    WriteFileText(dir.file("Registry.ini"),
                  std::string("[SOFTWARE\\Lumeno\\Qor\\Language]\nLanguage=") + row.value + "\n");
    EXPECT_EQ(GetLanguageCode(), row.code) << row.value;
    EXPECT_EQ(LanguageFileName(GetLanguageCode()), row.file) << row.value;
  }
}

// Every language the program ships but English (built in) has the launcher's file, with every
// message translated: a missing key would show English, or the bare caption, to that user.
TEST(LauncherTexts, ShippedFilesHoldEveryMessage) {
  // Serves as the detector: a key missing from a language file falls back to its built-in text, so
  // a match with English reveals the gap.
  const LauncherTexts english = BuiltInLauncherTexts();
  // Listed by hand, so a newly shipped language is checked only once it is added here.
  for (const char* language : {"Deutsch", "Japanese", "French", "Spanish", "BrazilianPortuguese"}) {
    SCOPED_TRACE(language);
    ProgramDirOverride dir;
    const std::string name = std::string("SelvoLoader.") + language + ".ini";
    // The folder and name are joined directly, so SELVO_LAUNCHER_LANG_DIR must end in a slash.
    WriteFileText(dir.file(name), testsupport::ReadFileText(std::string(SELVO_LAUNCHER_LANG_DIR) + name));
    WriteFileText(dir.file("Registry.ini"), std::string("[SOFTWARE\\Lumeno\\Qor\\Language]\nLanguage=") + language + "\n");
    const LauncherTexts t = LoadLauncherTexts(dir.dir().dirWithSlash());
    // The caption is the same in all these languages, so it is compared with a fixed text and left
    // out of the pairs below.
    EXPECT_EQ(t.caption, "Bravik Rescuvo");
    for (const auto& [text, englishText] :
         {std::pair{t.notAdministrator, english.notAdministrator}, std::pair{t.notNtFamily, english.notNtFamily},
          std::pair{t.crashStopped, english.crashStopped}, std::pair{t.crashReport, english.crashReport},
          std::pair{t.crashLoad, english.crashLoad}, std::pair{t.noDisplay, english.noDisplay}}) {
      // A key present but empty would differ from English and pass the next check alone.
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text, englishText);
    }
  }
}

}  // namespace
