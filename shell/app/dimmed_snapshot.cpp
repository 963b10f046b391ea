#include "shell/app/dimmed_snapshot.h"

#include <QPixmap>

QImage CaptureFormDimmed(QWidget& form) {
  QImage image = form.grab(form.rect()).toImage();
  // A high-density screen grabs more device pixels than the form has: keep one per pixel.
  if (image.size() != form.size()) image = image.scaled(form.size());
  DimImage(image);
  return image;
}

void DimImage(QImage& image) {
  if (image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
  const QRgb black = qRgb(0, 0, 0);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = (y + 1) % 2; x < image.width(); x += 2) row[x] = black;
  }
}
