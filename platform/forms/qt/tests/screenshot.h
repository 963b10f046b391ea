// Keeping a picture of a widget from a GUI test, for a person to look at: NAME.png in the
// build folder's screenshots/ (GUI test programs get NORRIK_SCREENSHOT_DIR from their
// registration).
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include "platform/forms/qt/render.h"

namespace norrik::testing {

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
  return picture.save(QStringLiteral(NORRIK_SCREENSHOT_DIR "/") + QString::fromUtf8(name) + QStringLiteral(".png"));
}

}  // namespace norrik::testing
