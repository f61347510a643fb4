// Test main for widget tests: a QApplication on the offscreen platform with a fixed font, the
// skin started, and the skin's caches emptied before the application ends.

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

#include "uikit/skin/ResourceManager.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setFont(QFont("DejaVu Sans", 10));
  UiCtrl::StartSkin();
  const int result = RUN_ALL_TESTS();
  UiCtrl::ShutdownSkin();
  return result;
}
