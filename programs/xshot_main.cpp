// selvo-xshot: saves what an X display shows as a PNG, for the end-to-end test's pictures.
//   selvo-xshot <file.png>        (the display is $DISPLAY)

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: selvo-xshot <file.png>\n", stderr);
    return 2;
  }
  // Only an X server has the whole screen to give: never the offscreen platform.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fputs("selvo-xshot: no screen\n", stderr);
    return 1;
  }
  const QPixmap shot = screen->grabWindow(0);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "selvo-xshot: cannot save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
