// The details view's size texts in a process started under a German locale (LC_ALL and LANG are
// de_DE.UTF-8, set by the test's entry): Qt has made that the C library's locale, where "%.2f"
// prints a decimal comma, yet the sizes read as in every other locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "filesel/views/DetailsView.h"
#include "tests/filesel/views/ViewTestKit.h"

namespace browsertest {
namespace {

using namespace FileSelCtrl;

TEST_F(ViewTest, DetailsSizeTextsUnderAGermanLocale) {
  const std::string numeric = std::setlocale(LC_NUMERIC, nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  if (numeric.rfind("de_DE", 0) != 0 || std::string(probe) != "1,50")
    GTEST_SKIP() << "de_DE.UTF-8 is not installed (C locale '" << numeric
                 << "'): run tools/install-deps as root to generate it";

  struct Case {
    const char* name;
    int64_t bytes;
    const char* text;
  } cases[] = {
      {"a.txt", 512, "0.50 KB"},        {"b.txt", 1536, "1.50 KB"},
      {"c.txt", 1048577, "1.00 MB"},    {"d.txt", 1073741825, "1.00 GB"},
      {"e.txt", 5LL << 40, "5120.00 GB"},
  };
  for (const Case& c : cases) engine_.File(root_, c.name, kJune2021, c.bytes);
  engine_.Folder(root_, "f");
  model_.setList(&M().FolderList());
  FileDetailsView view;
  view.setListModel(&model_);
  view.resize(700, 400);
  view.show();
  Show(Partition(root_));
  ASSERT_EQ(view.model()->rowCount(), 6);

  int seen = 0;
  for (int row = 0; row < view.model()->rowCount(); ++row) {
    const std::string name = view.model()->index(row, COL_NAME).data().toString().toStdString();
    const std::string size = view.model()->index(row, COL_SIZE).data().toString().toStdString();
    if (name == "f") {
      EXPECT_EQ(size, "") << "a folder has no size";
      continue;
    }
    for (const Case& c : cases)
      if (name == c.name) {
        EXPECT_EQ(size, c.text) << name;
        ++seen;
      }
  }
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace browsertest
