// Dates and type names in the language the user chose, in a process whose locale is C (as
// pkexec starts the program): one table per language of what the list and the preview facts
// show for a file's date and for a few types, from the MIME database's own translations.

#include <QLocale>

#include <gtest/gtest.h>

#include <string>

#include "filesel/model/IconManager.h"
#include "filesel/views/FileListModel.h"
#include "filesel/views/FileTypeInfo.h"
#include "platform/Language.h"
#include "uikit/core/LanguageConfig.h"

namespace {

using FileSelCtrl::TypeNames;

// 2026-12-15 23:49:34 UTC as a FILETIME (the test runs with TZ=UTC).
constexpr uint64_t kFiletime = 116444736000000000ULL + 1797378574ULL * 10000000ULL;

struct Row {
  const char* tag;
  const char* date;
  const char* jpeg;
  const char* text;
  const char* unknown;
};

const Row kRows[] = {
    {"en", "12/15/2026 11:49:34 PM", "JPEG image", "plain text document", "unknown"},
    {"ja", "2026/12/15 23:49:34", "JPEG 画像", "平文テキストドキュメント", "不明"},
    {"de", "15.12.2026 23:49:34", "JPEG-Bild", "Einfaches Textdokument", "unbekannt"},
    {"fr", "15/12/2026 23:49:34", "image JPEG", "document texte brut", "inconnu"},
    {"es", "15/12/2026 23:49:34", "imagen JPEG", "documento de texto sencillo", "desconocido"},
    {"pt", "15/12/2026 23:49:34", "Imagem JPEG", "Documento de Texto", "Desconhecido"},
};

TEST(LanguageTexts, DatesAndTypeNamesFollowTheChosenLanguageNotTheProcessLocale) {
  ASSERT_EQ(QLocale::system().language(), QLocale::C) << "run under LC_ALL=C, as pkexec starts the program";
  TypeNames jpeg, text, unknown;
  std::string icon;
  FileSelCtrl::CQtFileTypeInfo info;
  ASSERT_TRUE(info.Describe("1.jpg", false, jpeg, icon));
  ASSERT_TRUE(info.Describe("1.txt", false, text, icon));
  ASSERT_TRUE(info.Describe("1.zzqq", false, unknown, icon));
  for (int language = 0; language < UiCtrl::kLanguageCount; ++language) {
    const Row& row = kRows[language];
    SCOPED_TRACE(row.tag);
    SetCurrentLanguageFile(language, UiCtrl::LanguageFileName(language));
    EXPECT_EQ(FileSelCtrl::FileDateText(kFiletime).toStdString(), row.date);
    EXPECT_EQ(jpeg[static_cast<size_t>(language)], row.jpeg);
    EXPECT_EQ(text[static_cast<size_t>(language)], row.text);
    EXPECT_EQ(unknown[static_cast<size_t>(language)], row.unknown);
  }
  ResetLanguageForTesting();
}

// A record made while one language was chosen names its type in every language: a switch of
// language renames the rows already listed.
TEST(LanguageTexts, ARecordKeepsEveryLanguagesName) {
  FileSelCtrl::CFileSelIconManager manager;
  manager.SetTypeInfo(&FileSelCtrl::QtFileTypeInfo());
  SetCurrentLanguageFile(2, "Deutsch.dat");
  const FileSelCtrl::IconRecord* record = manager.GetFileIcon("holiday.JPG");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->TypeName(2), "JPEG-Bild");
  EXPECT_EQ(record->TypeName(1), "JPEG 画像");
  EXPECT_EQ(record->TypeName(0), "JPEG image");
  EXPECT_EQ(record->TypeName(9), "JPEG image") << "an index past the table reads as English";
  ResetLanguageForTesting();
}

}  // namespace
