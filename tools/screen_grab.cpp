// Saves the whole X screen as a PNG, for the README's picture of the running program.
//   g++ -std=c++20 -fPIC tools/screen_grab.cpp -o /tmp/screen_grab $(pkg-config --cflags --libs
//   Qt6Widgets); DISPLAY=:99 /tmp/screen_grab out.png
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    return 2;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr && screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
