// Keeping a picture of a widget from a GUI test, for a person to look at: NAME.png in the
// build folder's screenshots/ (GUI test programs get NORRIK_SCREENSHOT_DIR from their
// registration).
#pragma once

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "platform/forms/qt/render.h"

namespace norrik::testing {

// Keeps `image` as screenshots/`name`.png, making the folder when no test has yet; false when
// the file cannot be written.
inline bool SaveImage(const QImage& image, const char* name) {
  const QString folder = QStringLiteral(NORRIK_SCREENSHOT_DIR);
  if (!QDir().mkpath(folder)) return false;
  return image.save(folder + QStringLiteral("/") + QString::fromUtf8(name) + QStringLiteral(".png"), "PNG");
}

// Renders `widget` to screenshots/`name`.png; false when the file cannot be written.
inline bool SaveScreenshot(QWidget& widget, const char* name) {
  return norrik::forms::RenderToPng(
      widget, QStringLiteral(NORRIK_SCREENSHOT_DIR "/") + QString::fromUtf8(name) + QStringLiteral(".png"));
}

// Renders `window` with `dialog` over it, centred as a modal dialog stands over its owner, to
// screenshots/`name`.png; false when the file cannot be written.
inline bool SaveScreenshotOver(QWidget& window, QWidget& dialog, const char* name) {
  QPixmap picture = window.grab();
  const QPixmap top = dialog.grab();
  {
    QPainter p(&picture);
    p.drawPixmap((picture.width() - top.width()) / 2, (picture.height() - top.height()) / 2, top);
  }
  return SaveImage(picture.toImage(), name);
}

}  // namespace norrik::testing
