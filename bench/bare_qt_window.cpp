// A bare Qt program for the shell's start-up comparison: shows one window and writes its
// picture to the file named by its argument once it is shown.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QWidget window;
  window.resize(800, 600);
  window.show();
  const QString path = QString::fromLocal8Bit(argv[1]);
  QTimer::singleShot(0, &window, [&] { window.grab().save(path, "PNG"); });
  return app.exec();
}
