// Test main for widget tests: a QApplication on the offscreen platform with a fixed font, the
// skin started, and the skin's caches emptied before the application ends. Each test starts as
// a mouse user's: the keyboard's focus frames show only once a test itself uses the keyboard.

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include "uikit/skin/ItemFocus.h"
#include "uikit/skin/ResourceManager.h"

namespace {
class FocusCuesReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { UiCtrl::ResetFocusCuesForTesting(); }
};
}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 10));
  UiCtrl::StartSkin();
  ::testing::UnitTest::GetInstance()->listeners().Append(new FocusCuesReset);
  const int result = RUN_ALL_TESTS();
  UiCtrl::ShutdownSkin();
  return result;
}
